#pragma once

#include <cstdint>
#include <functional>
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

  // `wake_ui` is called, from the posting thread, when the queue turns non-empty; the UI thread
  // then calls take_all().
  explicit PageOutbox(std::function<void()> wake_ui);

  void post(Item item);
  std::vector<Item> take_all();

 private:
  std::function<void()> wake_ui_;
  std::mutex mutex_;
  std::vector<Item> items_;
};

}  // namespace vediz::shell
