/*
 * Queues replies and emissions for one page under a mutex, with running byte counts beside the
 * queue. Posting adds to the counts and may discard the waiting emissions; taking a batch moves
 * items out and shifts their emission bytes from waiting to taken. Those taken bytes count against
 * the limit until the next take replaces them.
 */
#include "native/page/page_outbox.h"

#include <algorithm>
#include <utility>

namespace vediz::page {

PageOutbox::Emission::Emission(std::string channel, std::string payload)
    : text_(std::make_shared<const Text>(Text{std::move(channel), std::move(payload)})) {}

std::size_t PageOutbox::Emission::pinned_bytes() const {
  return sizeof(Text) + text_->channel.size() + text_->payload.size() + sizeof(Item);
}

std::size_t PageOutbox::Reply::pinned_bytes() const {
  // The size of the value's text: replies are few (one per call), so measuring them by making
  // that text costs little beside the call.
  const auto text_bytes =
      reply.ok()
          ? reply.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size()
          : reply.error().size();
  return text_bytes + sizeof(Item);
}

PageOutbox::PageOutbox(std::function<void()> wake_ui, std::size_t emission_bytes_limit)
    : wake_ui_(std::move(wake_ui)), emission_bytes_limit_(emission_bytes_limit) {}

void PageOutbox::post(Item item) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = items_.empty();
    if (const auto* emission = std::get_if<Emission>(&item)) {
      // Measured before the move below empties `item`.
      waiting_emission_bytes_ += emission->pinned_bytes();
    } else {
      waiting_reply_bytes_ += std::get<Reply>(item).pinned_bytes();
    }
    items_.push_back(std::move(item));
    // With a limit of 100, 60 taken and 50 waiting make 110, so the waiting emissions go and the
    // replies keep their order.
    if (taken_emission_bytes_ + waiting_emission_bytes_ > emission_bytes_limit_) {
      const auto kept = std::remove_if(items_.begin(), items_.end(), [](const Item& waiting) {
        return std::holds_alternative<Emission>(waiting);
      });
      dropped_emissions_ += static_cast<std::uint64_t>(items_.end() - kept);
      items_.erase(kept, items_.end());
      waiting_emission_bytes_ = 0;
    }
  }
  // One wake per batch: a flood of emissions costs one UI-thread turn, not one per line.
  if (was_empty) {
    // Called after the lock is released, so a wake that takes the batch at once cannot deadlock.
    // Items left behind by a bounded take bring no further wake.
    wake_ui_();
  }
}

PageOutbox::Batch PageOutbox::take_batch(std::size_t emission_bytes) {
  std::lock_guard lock(mutex_);
  // Resetting the count here reports each drop in one batch only.
  Batch batch{{}, std::exchange(dropped_emissions_, 0)};
  if (emission_bytes >= waiting_emission_bytes_) {
    taken_emission_bytes_ = std::exchange(waiting_emission_bytes_, 0);
    waiting_reply_bytes_ = 0;
    batch.items = std::exchange(items_, {});
    return batch;
  }
  taken_emission_bytes_ = 0;
  auto end = items_.begin();
  // With emissions of 40 bytes and a bound of 100, three are taken (120). Replies passed on the
  // way come along, later ones wait.
  while (end != items_.end() && taken_emission_bytes_ < emission_bytes) {
    if (const auto* emission = std::get_if<Emission>(&*end)) {
      taken_emission_bytes_ += emission->pinned_bytes();
    } else {
      waiting_reply_bytes_ -= std::get<Reply>(*end).pinned_bytes();
    }
    ++end;
  }
  waiting_emission_bytes_ -= taken_emission_bytes_;
  batch.items.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(end));
  items_.erase(items_.begin(), end);
  return batch;
}

std::size_t PageOutbox::waiting_reply_bytes() const {
  std::lock_guard lock(mutex_);
  return waiting_reply_bytes_;
}

}  // namespace vediz::page
