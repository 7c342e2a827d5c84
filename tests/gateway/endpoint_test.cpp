#include "native/gateway/endpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native/gateway/model_catalog.h"
#include "native/gateway/status_text.h"
#include "native/gateway/text_trim.h"

namespace vediz::gateway {
namespace {

constexpr std::string_view path = "/platform/v1/models";

TEST(Endpoint, KeepsSchemeUserHostAndPortAndReplacesTheRest) {
  const struct {
    std::string base;
    const char* endpoint;
  } cases[] = {
      {"https://gateway.vediz.example", "https://gateway.vediz.example/platform/v1/models"},
      {"https://gateway.vediz.example/api/v2/", "https://gateway.vediz.example/platform/v1/models"},
      {"https://h.example/base?token=1#frag", "https://h.example/platform/v1/models"},
      {"http://user:pw@127.0.0.1:8443/x/y?q#f", "http://user:pw@127.0.0.1:8443/platform/v1/models"},
      {"http://[::1]:8080", "http://[::1]:8080/platform/v1/models"},
      {" \t\u3000https://h.example/p\u00a0\n", "https://h.example/platform/v1/models"},
      // Parts the endpoint replaces anyway are no reason to refuse the base.
      {"https://h.example/my api/?q=a b#x y", "https://h.example/platform/v1/models"},
      {"https://h.example/<\"{}|>^`/%zz", "https://h.example/platform/v1/models"},
      {"https://h.example?a b", "https://h.example/platform/v1/models"},
      {"https://h.example#a b", "https://h.example/platform/v1/models"},
      {"https:h.example", "https://h.example/platform/v1/models"},
      {"HTTPS:/h.example:8443/x", "https://h.example:8443/platform/v1/models"},
      {"https:\\\\h.example\\x y", "https://h.example/platform/v1/models"},
      {"https://h.ex\tam\nple/x", "https://h.example/platform/v1/models"},
      // Hosts and ports are written in one plain form whatever spelling the base used.
      {"http://127.1:080", "http://127.0.0.1:80/platform/v1/models"},
      {"http://0x7f.0.0.01", "http://127.0.0.1/platform/v1/models"},
      {"http://1.2.3.256", "http://1.2.3.256/platform/v1/models"},
      {"http://[0:0::1]:8080", "http://[::1]:8080/platform/v1/models"},
      {"http://[::ffff:1.2.3.4]", "http://[::ffff:1.2.3.4]/platform/v1/models"},
      {"http://[fe80::1%25eth0]", "http://[fe80::1%25eth0]/platform/v1/models"},
      {"https://h%2Eexample", "https://h.example/platform/v1/models"},
      {"https://h.example:", "https://h.example/platform/v1/models"},
      {"https://@h.example", "https://@h.example/platform/v1/models"},
      {"file:///etc", "file:///platform/v1/models"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.base);
    const Result<std::string> endpoint = build_endpoint(test_case.base, path);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error();
    EXPECT_EQ(*endpoint, test_case.endpoint);
  }
}

TEST(Endpoint, FailsWithTheParsersMessage) {
  const struct {
    std::string base;
    const char* error;
  } cases[] = {
      {"", "relative URL without a base"},
      {" \u2003 ", "relative URL without a base"},
      {"gateway.vediz.example/api", "relative URL without a base"},
      {"//gateway.vediz.example", "relative URL without a base"},
      {"/platform", "relative URL without a base"},
      {"https://", "No host part in the URL"},
      {"https:", "No host part in the URL"},
      {"https:///?x", "No host part in the URL"},
      {"https://exa mple.com", "Bad hostname"},
      {"http://h.example:99999", "Port number was not a decimal number between 0 and 65535"},
      {"localhost:8080", "Unsupported URL scheme"},
      {std::string("https://h.example\0.evil", 23), "Malformed input to a URL function"},
      {"http://[::g]", "Bad IPv6 address"},
      {"http://[1::2::3]", "Bad IPv6 address"},
      {"http://[::1.2.3.4.5]", "Bad IPv6 address"},
      {"http://[::1", "Bad IPv6 address"},
      {"http://[::1]x", "Port number was not a decimal number between 0 and 65535"},
      {"http://h.example:+80", "Port number was not a decimal number between 0 and 65535"},
      {"http://h.example:1:2", "Port number was not a decimal number between 0 and 65535"},
      {"http://u@:80", "No host part in the URL"},
      {"http://a@b@h.example", "Bad hostname"},
      {"http://h%2Fx.example", "Bad hostname"},
      {"http://h%00.example", "Bad hostname"},
      {"http://u x@h.example", "Bad user"},
      {"http://u:p w@h.example", "Bad password"},
      // Only http and https are spoken, so no other scheme makes an endpoint.
      {"ftp://h.example/x", "Unsupported URL scheme"},
      {"file://h.example/x", "Bad file:// URL"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.base);
    const Result<std::string> endpoint = build_endpoint(test_case.base, path);
    ASSERT_FALSE(endpoint.ok()) << *endpoint;
    EXPECT_EQ(endpoint.error(), test_case.error);
  }
}

TEST(Endpoint, ErrorTextsLeaveThePasswordOut) {
  EXPECT_EQ(url_without_password("https://user:secret@h.example:8443/platform/v1/models"),
            "https://user@h.example:8443/platform/v1/models");
  EXPECT_EQ(url_without_password("https://h.example/x"), "https://h.example/x");
  EXPECT_EQ(url_without_password("http://user:@[::1]:8080/x"), "http://user@[::1]:8080/x");
  EXPECT_EQ(url_without_password("http://h.example/a:b@c"), "http://h.example/a:b@c");
}

TEST(CatalogBaseUrl, FallsBackToTheDeploymentGatewayWhenNoneIsGiven) {
  const std::string deployment_gateway = catalog_base_url(std::nullopt);
  EXPECT_EQ(deployment_gateway.rfind("https://", 0), 0u) << deployment_gateway;
  EXPECT_EQ(catalog_base_url(ModelCatalogRequest{}), deployment_gateway);
  EXPECT_EQ(catalog_base_url(ModelCatalogRequest{" \t\u3000"}), deployment_gateway);
  EXPECT_EQ(catalog_base_url(ModelCatalogRequest{" http://127.0.0.1:9/ "}), "http://127.0.0.1:9/");
}

TEST(StatusText, NamesTheCodeAndItsStandardReason) {
  EXPECT_EQ(status_failure_text("model catalog request failed with status ", 404),
            "model catalog request failed with status 404 Not Found");
  EXPECT_EQ(status_failure_text("desktop version check failed with status ", 426),
            "desktop version check failed with status 426 Upgrade Required");
  EXPECT_EQ(status_failure_text("desktop version check failed with status ", 599),
            "desktop version check failed with status 599 <unknown status code>");
  EXPECT_EQ(standard_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(standard_reason_phrase(308), "Permanent Redirect");
  EXPECT_EQ(standard_reason_phrase(306), "");
  EXPECT_FALSE(is_success_status(199));
  EXPECT_TRUE(is_success_status(204));
  EXPECT_FALSE(is_success_status(300));
}

TEST(TextTrim, CutsUnicodeWhiteSpaceButNotOtherText) {
  EXPECT_EQ(trim_white_space("\u3000\u2028 a b\u00a0\u205f\t"), "a b");
  EXPECT_EQ(trim_white_space("\u200bx\u200b"), "\u200bx\u200b");  // zero width space is not white
  EXPECT_EQ(trim_white_space("\xC2"), "\xC2");                    // a cut-off sequence is text
  EXPECT_EQ(trim_white_space("\xC0\xA0x"), "\xC0\xA0x");          // so is an overlong blank
  EXPECT_EQ(trim_white_space(" \u1680 "), "");
}

}  // namespace
}  // namespace vediz::gateway
