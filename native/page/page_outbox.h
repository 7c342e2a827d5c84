#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "native/commands/dispatch.h"

namespace vediz::page {

// What the page is owed: command replies and channel emissions, collected from any thread and
// handed to the UI thread in one queue, so each thread's items reach the page in the order that
// thread posted them.
class PageOutbox {
 public:
  struct Reply {
    std::uint64_t call_id;
    commands::CommandReply reply;

    // What the reply holds: its value's or error's text, and its place in the queue.
    std::size_t pinned_bytes() const;
  };
  // One event for a channel's listeners. Its text is made once and never changed, so copies of
  // it, one in each page's outbox, share it instead of each holding its own.
  class Emission {
   public:
    Emission(std::string channel, std::string payload);

    const std::string& channel() const { return text_->channel; }
    const std::string& payload() const { return text_->payload; }  // serialised JSON
    // What a page keeps alive by holding this emission: the shared text in full, since the
    // other pages may let go of it first, and the holder's own reference to it.
    std::size_t pinned_bytes() const;

   private:
    struct Text {
      std::string channel;
      std::string payload;
    };
    std::shared_ptr<const Text> text_;
  };
  using Item = std::variant<Reply, Emission>;

  struct Batch {
    std::vector<Item> items;
    // Emissions thrown away since the last batch because the reader fell behind.
    std::uint64_t dropped_emissions = 0;
  };

  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  // `wake_ui` is called, from the posting thread, when the queue turns non-empty; the UI thread
  // then calls take_batch(). When the emissions the reader holds exceed `emission_bytes_limit`,
  // every waiting emission is dropped (replies never are) and counted, so a reader that stalls
  // costs bounded memory and learns what it missed from the next batch. The reader holds what
  // waits and the last batch it took: it takes the next one only once that one is delivered.
  explicit PageOutbox(std::function<void()> wake_ui, std::size_t emission_bytes_limit = unbounded);

  void post(Item item);
  // Takes what waits, oldest first, up to the first emission that brings the emissions taken to
  // `emission_bytes`: a reader that delivers in smaller batches lets go of each one sooner.
  Batch take_batch(std::size_t emission_bytes = unbounded);
  // What the replies not yet taken hold: a reader that sends calls and never takes their answers
  // makes this grow, which its owner may bound.
  std::size_t waiting_reply_bytes() const;

 private:
  std::function<void()> wake_ui_;
  const std::size_t emission_bytes_limit_;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::size_t waiting_emission_bytes_ = 0;
  std::size_t taken_emission_bytes_ = 0;
  std::size_t waiting_reply_bytes_ = 0;
  std::uint64_t dropped_emissions_ = 0;
};

}  // namespace vediz::page
