#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::page {

// The page's subscriptions to event channels, as the page made them through the built-in listen
// command. Lives on the UI thread only.
class EventListeners {
 public:
  // Returns the new listener's id, unique for the page's life. Which page callback a listener
  // feeds is the page's own bookkeeping.
  std::uint64_t listen(std::string channel);
  void unlisten(std::string_view channel, std::uint64_t id);
  std::vector<std::uint64_t> listeners_of(std::string_view channel) const;

 private:
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> by_channel_;
};

}  // namespace vediz::page
