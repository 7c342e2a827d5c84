/*
 * Checks the page that is really built into the program. The embedded files have to unpack to
 * their recorded sizes, and the recorded script hash has to match the script that the document
 * names. The hash is worked out again here with Nettle, in the quoted form that a
 * Content-Security-Policy uses for its sources.
 */
#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <string>

#include "native/page/asset_table.h"

namespace vediz::page {
namespace {

std::string sha256_source_form(const std::string& bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  // 32 digest bytes become 44 characters, padding included. The raw encoder writes no terminating
  // zero, so the string has exactly this length.
  std::string encoded(BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE), '\0');
  base64_encode_raw(encoded.data(), sizeof digest, digest);
  return "'sha256-" + encoded + "'";
}

TEST(EmbeddedPage, EveryAssetDecompressesToItsRecordedSize) {
  ASSERT_FALSE(embedded_assets().empty());
  for (const auto& asset : embedded_assets()) {
    const auto plain = decompress_asset(asset);
    EXPECT_GT(asset.plain_size, 0u) << asset.path;
    EXPECT_EQ(plain.size(), asset.plain_size) << asset.path;
  }
}

TEST(EmbeddedPage, ScriptHashIsTheDigestOfTheDocumentsScript) {
  const auto document = decompress_asset(*find_asset(embedded_assets(), "/"));
  ASSERT_NE(document.find("id=\"root\""), std::string::npos);
  const auto scripts = std::count_if(embedded_assets().begin(), embedded_assets().end(),
                                     [](const auto& a) { return a.path.ends_with(".js"); });
  ASSERT_GE(scripts, 1);

  // Without this flag the loop would pass without comparing anything if no script's path appeared
  // in the document.
  bool matched = false;
  for (const auto& asset : embedded_assets()) {
    // Scripts that the document does not name are passed over, as the recorded hash is compared
    // only with the one it loads.
    if (asset.path.ends_with(".js") && document.find(asset.path) != std::string::npos) {
      EXPECT_EQ(sha256_source_form(decompress_asset(asset)), embedded_script_hash()) << asset.path;
      matched = true;
    }
  }
  EXPECT_TRUE(matched) << "no embedded script is named by the document";
}

TEST(EmbeddedPage, KnownDigestOfTheEmptyInput) {
  // Guards the encoder itself: the published SHA-256 of no bytes.
  EXPECT_EQ(sha256_source_form(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace vediz::page
