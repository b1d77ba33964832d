// Names a hub was asked about and does not define: a node name that is no
// node list and not among the nodes of "*ALL_RVN", a situation without
// templates that have managed objects. Clients can send any number of such
// names, so the caches do not keep an object for them; this set remembers
// the names alone, so that the hub is not asked the same question again,
// and forgets the oldest once it holds its capacity. Nothing handed out by
// the caches points into it, so forgetting is always safe.
//
// Not guarded itself: the cache code uses it under the hub's cache lock.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

class WSQL_UnknownNames {
 public:
  // Capacity 0 remembers nothing.
  explicit WSQL_UnknownNames(size_t capacity);
  WSQL_UnknownNames(const WSQL_UnknownNames&) = delete;
  WSQL_UnknownNames& operator=(const WSQL_UnknownNames&) = delete;

  bool contains(const std::string& name) const { return names_.count(name) != 0; }
  // Adds name (once), forgetting the oldest names beyond the capacity.
  void remember(const std::string& name);
  size_t size() const { return names_.size(); }
  size_t capacity() const { return capacity_; }

  // XSP_MAX_UNKNOWN_NAMES: how many unknown names of each kind (nodes,
  // situations) one hub remembers; default 1024, from 0 to 1,000,000.
  static size_t configuredCapacity();

 private:
  size_t capacity_;
  std::unordered_set<std::string> names_;
  std::deque<std::string> order_;  // oldest first
};
