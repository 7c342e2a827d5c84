/*
 * Runs the data and cache folder functions over one table of XDG and home values and compares the
 * paths, or the lack of one, that they return.
 */
#include "native/shell/page_storage.h"

#include <gtest/gtest.h>

namespace vediz::shell {
namespace {

TEST(PageStorageFolders, FollowTheXdgVariablesElseTheHomeFolder) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> data;
    std::optional<std::string> cache;
  };
  // The same XDG value goes to both functions, so a usable one gives equal paths. An empty or
  // relative value counts as unset and the home folder takes over; with no home folder either,
  // there is no path.
  for (const auto& c : {
           Case{"/x/data", "/home/u", "/x/data/com.brindle.vediz", "/x/data/com.brindle.vediz"},
           Case{std::nullopt, "/home/u", "/home/u/.local/share/com.brindle.vediz",
                "/home/u/.cache/com.brindle.vediz"},
           Case{"", "/home/u", "/home/u/.local/share/com.brindle.vediz",
                "/home/u/.cache/com.brindle.vediz"},
           Case{"relative/data", "/home/u", "/home/u/.local/share/com.brindle.vediz",
                "/home/u/.cache/com.brindle.vediz"},
           Case{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
           Case{std::nullopt, "", std::nullopt, std::nullopt},
       }) {
    const auto data = page_data_folder(c.xdg, c.home, "com.brindle.vediz");
    const auto cache = page_cache_folder(c.xdg, c.home, "com.brindle.vediz");
    EXPECT_EQ(data ? std::optional(data->string()) : std::nullopt, c.data);
    EXPECT_EQ(cache ? std::optional(cache->string()) : std::nullopt, c.cache);
  }
}

}  // namespace
}  // namespace vediz::shell
