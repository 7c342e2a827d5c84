#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "native/commands/dispatch.h"

namespace vediz::shell {

// What the page is owed: command replies and channel emissions, collected from any thread and
// handed to the UI thread in one queue, so each thread's items reach the page in the order that
// thread posted them.
class PageOutbox {
 public:
  struct Reply {
    std::uint64_t call_id;
    commands::CommandReply reply;
  };
  struct Emission {
    std::string channel;
    std::string payload;  // serialised JSON
  };
  using Item = std::variant<Reply, Emission>;

  struct Batch {
    std::vector<Item> items;
    // Emissions thrown away since the last batch because the reader fell behind.
    std::uint64_t dropped_emissions = 0;
  };

  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  // `wake_ui` is called, from the posting thread, when the queue turns non-empty; the UI thread
  // then calls take_batch(). When the emissions waiting exceed `emission_bytes_limit`, every
  // waiting emission is dropped (replies never are) and counted, so a reader that stalls costs
  // bounded memory and learns what it missed from the next batch.
  explicit PageOutbox(std::function<void()> wake_ui, std::size_t emission_bytes_limit = unbounded);

  void post(Item item);
  Batch take_batch();
  std::size_t waiting_replies() const;

 private:
  std::function<void()> wake_ui_;
  const std::size_t emission_bytes_limit_;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::size_t emission_bytes_ = 0;
  std::size_t waiting_replies_ = 0;
  std::uint64_t dropped_emissions_ = 0;
};

}  // namespace vediz::shell
