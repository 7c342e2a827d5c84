/*
 * Keeps the connected pages' outboxes under one mutex and hands each broadcast to all of them;
 * beside it, a set of connection ids tells when the log stream turns visible or hidden.
 * LogVisibility takes no lock, so its callers must keep its calls from overlapping.
 */
#include "native/server/connection_hub.h"

namespace vediz::server {

std::uint64_t ConnectionHub::add(std::shared_ptr<page::PageOutbox> outbox) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  outboxes_.emplace(id, std::move(outbox));
  return id;
}

void ConnectionHub::remove(std::uint64_t connection) {
  std::lock_guard lock(mutex_);
  outboxes_.erase(connection);
}

void ConnectionHub::broadcast(std::string_view channel, std::string payload) {
  // Built before the lock, so copying the channel name does not hold up other threads.
  const page::PageOutbox::Emission emission(std::string(channel), std::move(payload));
  std::lock_guard lock(mutex_);
  for (const auto& [id, outbox] : outboxes_) {
    outbox->post(emission);
  }
}

std::size_t ConnectionHub::size() const {
  std::lock_guard lock(mutex_);
  return outboxes_.size();
}

// `before` must be read ahead of the edit to the set. When a second page turns visible, both
// states are true and the result is empty.
std::optional<bool> LogVisibility::changed(bool before) {
  const bool now = !visible_.empty();
  return now == before ? std::nullopt : std::optional<bool>(now);
}

std::optional<bool> LogVisibility::set(std::uint64_t connection, bool visible) {
  const bool before = !visible_.empty();
  if (visible) {
    visible_.insert(connection);
  } else {
    visible_.erase(connection);
  }
  return changed(before);
}

std::optional<bool> LogVisibility::remove(std::uint64_t connection) {
  return set(connection, false);
}

}  // namespace vediz::server
