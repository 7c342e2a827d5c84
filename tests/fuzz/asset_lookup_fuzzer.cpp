// Looks arbitrary request paths up in a table shaped like the embedded page's. Whatever the path,
// the lookup yields one of the table's own entries; a path that is no key of the table (one
// with "..", a NUL, a backslash or a percent-escape, for instance) gets the page document, never
// a file the path seems to point at.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native/page/asset_table.h"

namespace {

using vediz::page::EmbeddedAsset;

constexpr unsigned char stored_bytes[] = {0x0b, 0x00, 0x80, 0x03};

constexpr std::array<EmbeddedAsset, 6> table{{
    {"/index.html", stored_bytes, sizeof stored_bytes, 0},
    {"/assets/index-B0pzftPe.js", stored_bytes, sizeof stored_bytes, 0},
    {"/assets/index-axwnjJZ4.css", stored_bytes, sizeof stored_bytes, 0},
    {"/assets/icon.svg", stored_bytes, sizeof stored_bytes, 0},
    {"/guide/index.html", stored_bytes, sizeof stored_bytes, 0},
    {"/about.html", stored_bytes, sizeof stored_bytes, 0},
}};

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool looks_like_an_escape(std::string_view path) {
  return path.find("..") != std::string_view::npos || path.find('\0') != std::string_view::npos ||
         path.find('\\') != std::string_view::npos || path.find('%') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const EmbeddedAsset* found = vediz::page::find_asset(table, path);

  // One of the table's entries, by address: never a neighbour, never a copy.
  require(found != nullptr && found >= table.data() && found < table.data() + table.size());
  const EmbeddedAsset& document = table[0];

  // The request path with one trailing "/" removed; empty stands for the document.
  std::string key(path);
  if (!key.empty() && key.back() == '/') {
    key.pop_back();
  }
  const bool named =
      found->path == key || found->path == key + ".html" || found->path == key + "/index.html";
  require(named || found == &document);
  if (looks_like_an_escape(path)) {
    require(found == &document);
  }
  require(!vediz::page::media_type_for(found->path, {}).empty());
  return 0;
}
