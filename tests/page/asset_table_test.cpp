/*
 * Checks how files embedded in the program are found for a request path, unpacked and given a
 * media type. PageTable compresses a few small files with Brotli and lays them out as the table of
 * assets that the lookup and the decompression take, so the tests do not depend on the real page.
 * Its entries point into the PageTable's own storage, so that object has to outlive any entry or
 * span taken from it.
 */
#include "native/page/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vediz::page {
namespace {

// A page of a few files, compressed the way the build tool stores them.
class PageTable {
 public:
  void add(std::string path, std::string plain) {
    auto& stored = storage_.emplace_back();
    stored.path = std::move(path);
    // Room for the worst case. The encoder puts the real length into `size`, and the buffer is cut
    // to that afterwards.
    stored.compressed.resize(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t size = stored.compressed.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                          stored.compressed.data());
    stored.compressed.resize(size);
    table_.push_back({stored.path, stored.compressed.data(), size, plain.size()});
  }
  // Adding another file can move the entries, so a span is good only until the next call of add.
  std::span<const EmbeddedAsset> table() const { return table_; }

 private:
  struct Stored {
    std::string path;
    std::vector<unsigned char> compressed;
  };
  std::deque<Stored> storage_;  // keeps addresses stable for the table's views
  std::vector<EmbeddedAsset> table_;
};

// Has both `/docs` and `/docs/index.html`, to show which one a request for `/docs` gets. Returning
// it by value is fine for the entries' pointers, since moving a deque leaves its elements where
// they are.
PageTable sample_page() {
  PageTable page;
  page.add("/index.html", "<!doctype html><div id=\"root\"></div>");
  page.add("/assets/index-abc.js", "console.log('page')");
  page.add("/about.html", "<p>about</p>");
  page.add("/docs/index.html", "<p>docs</p>");
  page.add("/docs", "a file named like a folder");
  return page;
}

struct LookupCase {
  const char* request;
  const char* served;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheFileTheRulesPick) {
  const auto page = sample_page();
  const auto* asset = find_asset(page.table(), GetParam().request);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->path, GetParam().served);
}

// An exact name wins, then the name with `.html` added, and a path that matches nothing gets the
// document. A slash at the end is ignored, so `/docs/` gives the file `/docs` and not the index
// below it. Case counts: `/ASSETS/INDEX-ABC.JS` is not the script and falls back to `/index.html`.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                      LookupCase{"/index.html", "/index.html"},
                      LookupCase{"/assets/index-abc.js", "/assets/index-abc.js"},
                      LookupCase{"/assets/index-abc.js/", "/assets/index-abc.js"},
                      LookupCase{"/about", "/about.html"}, LookupCase{"/about/", "/about.html"},
                      LookupCase{"/docs", "/docs"}, LookupCase{"/docs/", "/docs"},
                      LookupCase{"/docs/index", "/docs/index.html"},
                      LookupCase{"/providers/settings", "/index.html"},
                      LookupCase{"/assets/missing.js", "/index.html"},
                      LookupCase{"/ASSETS/INDEX-ABC.JS", "/index.html"}));

// The fallback needs an `/index.html` in the table; without one an unknown path gives null, while
// exact names are still found.
TEST(AssetLookupWithoutDocument, FindsNothingForUnknownPaths) {
  PageTable page;
  page.add("/app.js", "1");
  EXPECT_EQ(find_asset(page.table(), "/other"), nullptr);
  ASSERT_NE(find_asset(page.table(), "/app.js"), nullptr);
}

TEST(AssetDecompression, GivesBackThePlainBytes) {
  PageTable page;
  // 100,000 equal bytes shrink to a tiny stream, so the result is far longer than its input.
  const std::string plain(100'000, 'x');
  page.add("/big.txt", plain);
  EXPECT_EQ(decompress_asset(page.table()[0]), plain);
}

TEST(AssetDecompression, RejectsAStreamOfAnotherSizeThanRecorded) {
  PageTable page;
  page.add("/a.txt", "twelve bytes");
  // The names say how the real text compares with the recorded size. It has 12 bytes, so 11 and 13
  // miss by one on either side, and the third entry loses the last byte of its stream. All three
  // are copies, so the table keeps its correct sizes.
  auto longer = page.table()[0];
  longer.plain_size = 11;
  auto shorter = page.table()[0];
  shorter.plain_size = 13;
  auto cut = page.table()[0];
  cut.compressed_size -= 1;
  EXPECT_EQ(decompress_asset(longer), "");
  EXPECT_EQ(decompress_asset(shorter), "");
  EXPECT_EQ(decompress_asset(cut), "");
}

TEST(MediaTypes, FollowTheExtensionThenTheContent) {
  struct Case {
    const char* path;
    const char* content;
    const char* type;
  };
  // A known extension decides even if the content looks like markup, as for the script starting
  // with `<`. In `/v1.2/notes` the dot belongs to a folder, so the content decides, with leading
  // spaces skipped. With neither to go by, `/blob` gets the general binary type.
  for (const auto& c : {
           Case{"/index.html", "", "text/html"},
           Case{"/assets/index-abc.js", "<", "text/javascript"},
           Case{"/assets/index-abc.css", "", "text/css"},
           Case{"/icon.svg", "<svg/>", "image/svg+xml"},
           Case{"/font.woff2", "", "font/woff2"},
           Case{"/v1.2/notes", "  <!doctype html>", "text/html"},
           Case{"/blob", "\x89PNG", "application/octet-stream"},
       }) {
    EXPECT_EQ(media_type_for(c.path, c.content), c.type) << c.path;
  }
}

}  // namespace
}  // namespace vediz::page
