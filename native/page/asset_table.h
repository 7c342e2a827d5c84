#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vediz::page {

// One file of the built page, stored Brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string_view path;  // request path, e.g. "/index.html"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t plain_size;
};

// The page as built into this executable (generated at build time from the page's output).
std::span<const EmbeddedAsset> embedded_assets();

// "'sha256-" + base64 of the SHA-256 of the uncompressed page script + "'".
std::string_view embedded_script_hash();

// The file the table serves for a request path of the page's origin: the path as given, then
// with ".html", then with "/index.html", else the document, so the page's own router sees
// unknown paths. Null only for a table without "/index.html".
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The uncompressed bytes; empty when the stored bytes are not a complete Brotli stream of the
// recorded size.
std::string decompress_asset(const EmbeddedAsset& asset);

// The media type a file is served with, from its extension, else from its first bytes.
std::string_view media_type_for(std::string_view path, std::string_view content);

}  // namespace vediz::page
