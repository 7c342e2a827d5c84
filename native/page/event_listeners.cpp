/*
 * Keeps the listener ids of each channel in the order they were made. Ids come from one counter
 * shared by the channels.
 */
#include "native/page/event_listeners.h"

#include <algorithm>

namespace vediz::page {

std::uint64_t EventListeners::listen(std::string channel) {
  const auto id = next_id_++;
  by_channel_[std::move(channel)].push_back(id);
  return id;
}

void EventListeners::unlisten(std::string_view channel, std::uint64_t id) {
  const auto found = by_channel_.find(channel);
  if (found == by_channel_.end()) {
    return;
  }
  // A channel left without listeners stays in the map, and listeners_of answers for it as for an
  // unknown one.
  std::erase_if(found->second, [id](std::uint64_t listener) { return listener == id; });
}

std::vector<std::uint64_t> EventListeners::listeners_of(std::string_view channel) const {
  const auto found = by_channel_.find(channel);
  return found == by_channel_.end() ? std::vector<std::uint64_t>{} : found->second;
}

}  // namespace vediz::page
