/*
 * Pins the version check's wire format without a network: which reply bodies are parsed or
 * refused, how the payload is written out again, and the exact request body. Replies carry
 * snake_case members inside "data", while the result uses camelCase names. Many cases start from
 * envelope(), a valid reply into which they splice members or in which they swap one value.
 */
#include <gtest/gtest.h>

#include <string>

#include "native/gateway/desktop_version_check.h"
#include "native/gateway/version_check_body.h"

namespace vediz::gateway {
namespace {

// A complete payload body; `extra_payload` is spliced in after the seven members.
std::string envelope(const std::string& extra_payload = "",
                     const std::string& extra_envelope = "") {
  // extra_envelope lands after the payload's closing brace, beside "data". Both extras must bring
  // their own leading comma. The spaces in " 0.6.2 " are there to show that parsing does not trim.
  return R"({"data": {"component": "desktop", "current_version": " 0.6.2 ", "minimum_version": "0.6.0",
    "min_provider_version": "0.5.9", "upgrade_required": true, "force_upgrade": false,
    "download_url": "https://docs.vediz.example/d")" +
         extra_payload + "}" + extra_envelope + "}";
}

TEST(VersionCheckBody, PassesThePayloadOnUnchangedUnderTheResultNames) {
  const Result<DesktopVersionCheckPayload> payload = parse_version_check_body(envelope());
  ASSERT_TRUE(payload.ok()) << payload.error();
  // Comparing the dumped text pins the member order too; sorted keys would put downloadUrl before
  // minimumVersion.
  EXPECT_EQ(payload_json(*payload).dump(),
            R"({"component":"desktop","currentVersion":" 0.6.2 ","minimumVersion":"0.6.0",)"
            R"("minProviderVersion":"0.5.9","upgradeRequired":true,"forceUpgrade":false,)"
            R"("downloadUrl":"https://docs.vediz.example/d"})");
}

TEST(VersionCheckBody, IgnoresOtherMembersEvenRepeatedOnes) {
  // On the wire "forceUpgrade" is just an unknown name, so its true must not override the false of
  // "force_upgrade".
  const std::string body = envelope(R"(, "notes": 1, "notes": [{"a": {}}], "forceUpgrade": true)",
                                    R"(, "request_id": "r", "request_id": null)");
  // A newline after the envelope is accepted, whereas the stray brace in the refusal cases is not.
  const Result<DesktopVersionCheckPayload> payload = parse_version_check_body(body + "\n");
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_FALSE(payload->force_upgrade);
}

TEST(VersionCheckBody, RefusesAnythingButTheCompleteEnvelope) {
  // Each replace swaps the first match, with a length that counts the quotes: "0.6.0" takes 7
  // characters and is first found as minimum_version. The position from one envelope() call fits
  // the other, as both return the same text.
  const struct {
    const char* label;
    std::string body;
  } cases[] = {
      {"min_provider_version missing",
       R"({"data": {"component": "desktop", "current_version": "0.6.2", "minimum_version": "0.6.0",
          "upgrade_required": false, "force_upgrade": false, "download_url": "u"}})"},
      {"camelCase member names",
       R"({"data": {"component": "desktop", "currentVersion": "0.6.2", "minimumVersion": "0.6.0",
          "minProviderVersion": "0.6.0", "upgradeRequired": false, "forceUpgrade": false,
          "downloadUrl": "u"}})"},
      {"a payload member repeated", envelope(R"(, "force_upgrade": false)")},
      {"data repeated", envelope("", R"(, "data": {})")},
      {"data missing", R"({"payload": {}})"},
      {"data null", R"({"data": null})"},
      {"data an array", R"({"data": []})"},
      {"a flag given as text", envelope().replace(envelope().find("true"), 4, "\"true\"")},
      {"a text member null", envelope().replace(envelope().find("\"desktop\""), 9, "null")},
      {"a text member a number", envelope().replace(envelope().find("\"0.6.0\""), 7, "6")},
      {"trailing text", envelope() + " }"},
      {"a bare payload", R"({"component": "desktop"})"},
      {"an array", "[]"},
      {"empty body", ""},
      {"not JSON", "<html></html>"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<DesktopVersionCheckPayload> payload = parse_version_check_body(test_case.body);
    // An accepted body has no error to compare, so the test ends here, and the trace names the
    // case.
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(payload.error(), "error decoding response body");
  }
}

TEST(VersionCheckRequestBody, SendsTheVersionExactlyAsGiven) {
  EXPECT_EQ(version_check_request_body(" 0.6.2 "), R"({"desktop_version":" 0.6.2 "})");
  EXPECT_EQ(version_check_request_body("0.6.2\"\n版本"),
            "{\"desktop_version\":\"0.6.2\\\"\\n版本\"}");
}

}  // namespace
}  // namespace vediz::gateway
