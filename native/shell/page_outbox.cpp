#include "native/shell/page_outbox.h"

#include <utility>

namespace vediz::shell {

PageOutbox::PageOutbox(std::function<void()> wake_ui) : wake_ui_(std::move(wake_ui)) {}

void PageOutbox::post(Item item) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = items_.empty();
    items_.push_back(std::move(item));
  }
  // One wake per batch: a flood of emissions costs one UI-thread turn, not one per line.
  if (was_empty) {
    wake_ui_();
  }
}

std::vector<PageOutbox::Item> PageOutbox::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(items_, {});
}

}  // namespace vediz::shell
