/*
 * Runs the platform's secret calls and the profile key calls built on them where no Secret Service
 * can answer, and checks that they report this as an error. The calls sit in a table as functions
 * that return the error text, and one loop applies the same checks to every row. An environment
 * variable set by the test run must confirm the setup first, because the calls would otherwise
 * save and delete real items.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/secret_store.h"
#include "native/provider_process/profile_keys.h"

namespace vediz {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The error text of a call, or nothing when it succeeded.
template <typename T>
std::optional<std::string> failure_of(const Result<T>& result) {
  if (result.ok()) {
    return std::nullopt;
  }
  return result.error();
}

struct StoreCall {
  const char* name;
  std::function<std::optional<std::string>()> call;
};

TEST(NoSecretService, EveryCallFailsSayingSo) {
  const char* expected = std::getenv("NO_SECRET_SERVICE_EXPECTED");
  ASSERT_TRUE(expected != nullptr && std::string(expected) == "1")
      << "run through CTest, which takes the secret service away first";

  const std::string prefix = "secret service unavailable: ";
  // The lambdas run in the loop below and not while the table is built, so a failure is reported
  // under the name of its call. The last row clears the keys: that must fail too, although there
  // is nothing to delete.
  const std::vector<StoreCall> calls = {
      {"load_secret", [] { return failure_of(platform::load_secret("org.example.t", "i")); }},
      {"save_secret",
       [] { return failure_of(platform::save_secret("org.example.t", "i", "l", "vdz-k")); }},
      {"delete_secret", [] { return failure_of(platform::delete_secret("org.example.t", "i")); }},
      {"load_profile_keys",
       [] {
         return failure_of(
             provider_process::load_profile_keys(provider_process::system_key_store()));
       }},
      {"save_profile_keys",
       [] {
         return failure_of(provider_process::save_profile_keys(provider_process::system_key_store(),
                                                               {"vdz-k", "runtime-k"}));
       }},
      {"clear_profile_keys",
       [] {
         return failure_of(
             provider_process::save_profile_keys(provider_process::system_key_store(), {}));
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto failure = call();
    // Fatal, because the checks below dereference the text.
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(*failure, StartsWith(prefix));
    // A text longer than the prefix means that a reason follows it.
    EXPECT_THAT(*failure, SizeIs(::testing::Gt(prefix.size())));
    // The save calls pass this key in, so an error that quoted its input would show up here.
    EXPECT_THAT(*failure, Not(HasSubstr("vdz-k")));
    std::cout << name << ": " << *failure << '\n';
  }
}

}  // namespace
}  // namespace vediz
