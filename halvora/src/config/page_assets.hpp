#pragma once
// The page's files as the program carries them: brotli streams in read-only data, looked up by
// their URL path and decompressed on every request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvora::config {

struct PageAsset {
  std::string_view key;  // URL path, beginning with "/"
  const std::uint8_t* data;
  std::size_t size;
};

struct PageAssetSet {
  std::span<const PageAsset> assets;                 // sorted by key, byte order
  std::span<const std::string_view> script_digests;  // 'sha256-...' of each script asset
};

// The table generated from the page build; empty when the program was built without the page.
const PageAssetSet& embedded_page_assets();

// The decompressed file under exactly that key, or nothing when the key is absent or its
// stream does not decode completely.
std::optional<std::string> look_up_asset(const PageAssetSet& set, std::string_view key);

// The asset key of a request path: the query and fragment dropped, "/" read as the document.
std::string asset_key_for_request(std::string_view path);

// The content type implied by the key's extension.
std::string_view content_type_for(std::string_view key);

}  // namespace halvora::config
