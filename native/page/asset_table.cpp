/*
 * Finds the embedded file for a request path, unpacks it and names its media type. The table is
 * searched linearly and lookups return pointers into it, so a result is valid as long as the table
 * is.
 */
#include "native/page/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace vediz::page {

namespace {

const EmbeddedAsset* find_exact(std::span<const EmbeddedAsset> table, std::string_view path) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto& asset) { return asset.path == path; });
  return found == table.end() ? nullptr : &*found;
}

// A dot before the last slash belongs to a folder: "/v1.2/page" has no extension, while
// "/v1.2/page.js" has "js".
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return path.substr(dot + 1);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> media_types_by_extension{{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain"},
}};

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  std::string key(path);
  // One trailing slash is dropped, so "/docs/" tries "/docs", "/docs.html" and "/docs/index.html",
  // and "/" becomes empty and then "/index.html".
  if (!key.empty() && key.back() == '/') {
    key.pop_back();
  }
  if (key.empty()) {
    key = "/index.html";
  }
  for (const auto& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const auto* asset = find_exact(table, candidate)) {
      return asset;
    }
  }
  return find_exact(table, "/index.html");
}

std::string decompress_asset(const EmbeddedAsset& asset) {
  std::string plain(asset.plain_size, '\0');
  std::size_t decoded_size = plain.size();
  // The buffer holds exactly the recorded size, so a longer stream fails instead of growing it.
  const auto result =
      BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded_size,
                              reinterpret_cast<std::uint8_t*>(plain.data()));
  // The decoder writes the real length into decoded_size, so a stream shorter than recorded is
  // refused too, instead of leaving zero bytes at the end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) {
    return {};
  }
  return plain;
}

std::string_view media_type_for(std::string_view path, std::string_view content) {
  const auto extension = extension_of(path);
  // The comparison is case-sensitive, so "PNG" is not found and falls through to the content
  // check.
  for (const auto& [known, type] : media_types_by_extension) {
    if (extension == known) {
      return type;
    }
  }
  // Leading blanks are skipped, so a path without a known extension whose content starts with
  // "\n<!doctype" counts as HTML.
  const auto start = content.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && content[start] == '<') {
    return "text/html";
  }
  return "application/octet-stream";
}

}  // namespace vediz::page
