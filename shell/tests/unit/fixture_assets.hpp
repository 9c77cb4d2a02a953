#pragma once

#ifndef VORLANE_ASSETS_STORED
#include <brotli/encode.h>
#endif

#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "asset_set.hpp"

namespace vorlane::testing_support {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef VORLANE_ASSETS_STORED
// A build whose assets are stored as they are keeps a fixture's bytes as well.
inline std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& input) {
    return input;
}
#else
inline std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
    std::vector<std::uint8_t> output(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          input.size(), input.data(), &size, output.data());
    output.resize(size);
    return output;
}
#endif

// A small asset set built in memory, laid out like a generated one.
class FixtureAssets {
  public:
    FixtureAssets& add(std::string key, const std::vector<std::uint8_t>& content) {
        return add_raw(std::move(key), brotli(content));
    }
    FixtureAssets& add(std::string key, std::string_view content) {
        return add(std::move(key), bytes_of(content));
    }
    // Stores `stored` as the entry's compressed bytes, as they are.
    FixtureAssets& add_raw(std::string key, std::vector<std::uint8_t> stored) {
        keys_.push_back(std::move(key));
        data_.push_back(std::move(stored));
        entries_.clear();
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            entries_.push_back(AssetEntry{keys_[i], data_[i]});
        }
        return *this;
    }
    AssetSetView view() const { return AssetSetView(entries_); }

  private:
    std::deque<std::string> keys_;
    std::deque<std::vector<std::uint8_t>> data_;
    std::vector<AssetEntry> entries_;
};

}  // namespace vorlane::testing_support
