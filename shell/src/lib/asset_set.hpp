#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorlane {

// One embedded file: its key ("/" + path relative to the page directory, with
// forward slashes) and its bytes compressed whole with Brotli (stored as they
// are in a build with VORLANE_ASSETS_STORED).
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

// A read-only view of a static table of entries. Copying the view copies two
// words; the table itself lives in the program's read-only data.
class AssetSetView {
  public:
    constexpr AssetSetView() = default;
    constexpr explicit AssetSetView(std::span<const AssetEntry> entries) : entries_(entries) {}

    std::span<const AssetEntry> entries() const { return entries_; }

    // Exact, case-sensitive lookup; null when absent.
    const AssetEntry* find(std::string_view key) const;

    // The entry's bytes, decompressed afresh on every call. Nothing when the
    // key is absent or its bytes are not a complete, valid Brotli stream.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  private:
    std::span<const AssetEntry> entries_;
};

// An entry's bytes as the page sees them: its Brotli stream decompressed, or,
// in a build whose assets are stored as they are (VORLANE_ASSETS_STORED), a
// copy. Nothing when a stream is invalid.
std::optional<std::vector<std::uint8_t>> asset_bytes(std::span<const std::uint8_t> entry);

#ifndef VORLANE_ASSETS_STORED
// Decompresses one whole Brotli stream; nothing when it is invalid,
// truncated, or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input);
#endif

// The page's asset set. Declared here and defined by the generated asset
// library that is linked into the executable (see vorlane_embed_assets), so a
// test executable can carry a fixture page with the same shell.
AssetSetView bundled_asset_set();

}  // namespace vorlane
