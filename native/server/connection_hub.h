#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "native/page/page_outbox.h"

namespace vediz::server {

// Every open page's outbox, so one emission reaches every page. Emissions come from agent
// threads; each outbox bounds what a slow page can hold up, so a broadcast never waits on one.
// The pages share one copy of each emission's text.
class ConnectionHub {
 public:
  std::uint64_t add(std::shared_ptr<page::PageOutbox> outbox);
  void remove(std::uint64_t connection);
  void broadcast(std::string_view channel, std::string payload);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<page::PageOutbox>> outboxes_;
};

// The log stream is visible while any page says it can be seen; a page that goes away counts
// as hidden. Each call returns the new overall state when it changed.
class LogVisibility {
 public:
  std::optional<bool> set(std::uint64_t connection, bool visible);
  std::optional<bool> remove(std::uint64_t connection);

 private:
  std::optional<bool> changed(bool before);

  std::set<std::uint64_t> visible_;
};

}  // namespace vediz::server
