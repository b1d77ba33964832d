/*
 * Keeps a bounded set of names, with a queue beside it that tells which to forget first.
 */
#include "hub/caches/unknown_names.h"

#include "platform/osl.h"
#include "platform/setting_ranges.h"

WSQL_UnknownNames::WSQL_UnknownNames(size_t capacity) : capacity_(capacity) {}

void WSQL_UnknownNames::remember(const std::string& name) {
  // A repeated name is not queued again and keeps its old place, so set and queue hold the same
  // names.
  if (capacity_ == 0 || !names_.insert(name).second) return;
  order_.push_back(name);
  while (order_.size() > capacity_) {
    names_.erase(order_.front());
    order_.pop_front();
  }
}

size_t WSQL_UnknownNames::configuredCapacity() {
  return (size_t)xsp_ranges::GetInRange(xsp_ranges::kMaxUnknownNames, 1024);
}
