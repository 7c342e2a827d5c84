#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native/shell/webview2_page_origin.h"

namespace vediz::shell {
namespace {

struct OriginCase {
  const char* uri;
  std::optional<std::string> path;
};

class PagePathOf : public testing::TestWithParam<OriginCase> {};

TEST_P(PagePathOf, AcceptsOnlyTheOriginItself) {
  EXPECT_EQ(page_path_of(GetParam().uri, "https://vediz.localhost"), GetParam().path)
      << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PagePathOf,
    testing::Values(
        OriginCase{"https://vediz.localhost/", "/"}, OriginCase{"https://vediz.localhost", "/"},
        OriginCase{"https://vediz.localhost/assets/index-B0pzftPe.js", "/assets/index-B0pzftPe.js"},
        OriginCase{"https://vediz.localhost/index.html?v=2#top", "/index.html"},
        OriginCase{"https://vediz.localhost?x=1", "/"},
        OriginCase{"https://vediz.localhost#/settings", "/"},
        // Hosts that merely begin with the origin's text are other sites.
        OriginCase{"https://vediz.localhost.evil.example/", std::nullopt},
        OriginCase{"https://vediz.localhost:8443/", std::nullopt},
        OriginCase{"https://vediz.localhostx/", std::nullopt},
        OriginCase{"http://vediz.localhost/", std::nullopt},
        OriginCase{"https://other.localhost/", std::nullopt}, OriginCase{"", std::nullopt}));

TEST(PagePathOf, AnEmptyOriginAcceptsNothing) {
  EXPECT_EQ(page_path_of("https://vediz.localhost/", ""), std::nullopt);
}

}  // namespace
}  // namespace vediz::shell
