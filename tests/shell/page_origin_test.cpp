/*
 * Checks two functions that hold a URI against an origin: one returns the path within that origin
 * or nothing, the other says yes or no. Each table row runs as a test of its own against a fixed
 * origin, and its URI is printed when the row fails. Separate tests then change the origin, the
 * empty one included, to show that the argument decides.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "native/shell/webview2_page_origin.h"

namespace vediz::shell {
namespace {

// No path means the URI is refused, which differs from "/", the path of the bare origin.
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

// An empty text is a prefix of every URI, so a plain prefix comparison would accept this one. The
// suite above registers as Requests/PagePathOf, which leaves the bare name free for a plain TEST.
TEST(PagePathOf, AnEmptyOriginAcceptsNothing) {
  EXPECT_EQ(page_path_of("https://vediz.localhost/", ""), std::nullopt);
}

struct DocumentCase {
  const char* uri;
  bool app_page;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DocumentCase. The URI is read through the pointer and must not be null.
void PrintTo(const DocumentCase& document, std::ostream* out) {
  *out << (*document.uri != '\0' ? document.uri : "(empty)");
}

class IsAppPage : public testing::TestWithParam<DocumentCase> {};

// Top-level navigations the view lets through, and documents it delivers to: the app's pages
// only, whatever reached the view (a dropped file or link, a script, a redirect).
TEST_P(IsAppPage, OnlyTheAppsOwnPages) {
  EXPECT_EQ(is_app_page(GetParam().uri, "https://vediz.localhost"), GetParam().app_page)
      << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, IsAppPage,
    testing::Values(DocumentCase{"https://vediz.localhost/", true},
                    DocumentCase{"https://vediz.localhost/index.html?reload=1#logs", true},
                    DocumentCase{"https://vediz.localhost/settings", true},
                    DocumentCase{"https://docs.vediz.example/desktop/downloads", false},
                    DocumentCase{"file:///C:/Users/someone/Downloads/report.html", false},
                    DocumentCase{"about:blank", false},
                    DocumentCase{"data:text/html,<p>hello</p>", false},
                    DocumentCase{"javascript:alert(1)", false},
                    // A user name before "@" puts the real host after it.
                    DocumentCase{"https://vediz.localhost@evil.example/", false},
                    DocumentCase{"https://vediz.localhost.evil.example/", false},
                    DocumentCase{"https://vediz.localhost:444/", false},
                    DocumentCase{"http://vediz.localhost/", false}, DocumentCase{"", false}));

TEST(IsAppPage, TheDevelopmentServerIsTheOriginWhenItServesThePage) {
  EXPECT_TRUE(is_app_page("http://localhost:1420/src/main.tsx", "http://localhost:1420"));
  // The port is part of the origin, so 1421 is refused when the page comes from 1420.
  EXPECT_FALSE(is_app_page("http://localhost:1421/", "http://localhost:1420"));
  EXPECT_FALSE(is_app_page("https://vediz.localhost/", ""));
}

}  // namespace
}  // namespace vediz::shell
