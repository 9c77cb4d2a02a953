#include "asset_set.hpp"

#ifndef VORLANE_ASSETS_STORED
#include <brotli/decode.h>
#endif

#include <array>
#include <memory>

namespace vorlane {

const AssetEntry* AssetSetView::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetSetView::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return asset_bytes(entry->compressed);
}

#ifdef VORLANE_ASSETS_STORED

// This build's asset sets carry their files as they are (the build machine's
// toolchain for it has no Brotli decoder), so an entry is its own bytes.
std::optional<std::vector<std::uint8_t>> asset_bytes(std::span<const std::uint8_t> stored) {
    return std::vector<std::uint8_t>(stored.begin(), stored.end());
}

#else

std::optional<std::vector<std::uint8_t>> asset_bytes(std::span<const std::uint8_t> compressed) {
    return brotli_decompress(compressed);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input) {
    struct DecoderDeleter {
        void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
    };
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }

    std::vector<std::uint8_t> output;
    std::array<std::uint8_t, 16384> chunk{};
    const std::uint8_t* next_in = input.data();
    std::size_t available_in = input.size();
    while (true) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        output.insert(output.end(), chunk.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not what
                // the build tool wrote: treat it as corrupt.
                if (available_in != 0) {
                    return std::nullopt;
                }
                return output;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

#endif

}  // namespace vorlane
