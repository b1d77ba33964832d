/*
 * Keeps two tables of failed logons, one by client and one by user id, and turns repeated failures
 * into growing waits. The caller asks waitFor before a logon is checked, then reports the outcome
 * through recordFailure or recordSuccess. A failure runs through fail, which gets the key's entry
 * from touch; touch calls makeRoom before it adds a new key. Each table pairs a map with a
 * use-order list, and the two must change together under the one mutex.
 */
#include "request/logon_throttle.h"

#include <algorithm>
#include <chrono>

namespace {
// Look-ups and updates must cut keys alike, or a recorded failure would not be found again. Ids
// that share their first 64 bytes share one entry.
std::string heldKey(const std::string& key) { return key.substr(0, WSQL_LogonThrottle::kLongestKey); }
}  // namespace

// A capacity of at least one guarantees that a full table has a last key for makeRoom to drop.
WSQL_LogonThrottle::WSQL_LogonThrottle(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

WSQL_LogonThrottle::Entry& WSQL_LogonThrottle::touch(Table& table, const std::string& key, int64_t nowMs) {
  auto it = table.entries.find(key);
  if (it != table.entries.end()) {
    // splice moves the list node without invalidating iterators, so the stored age stays correct.
    table.order.splice(table.order.begin(), table.order, it->second.age);
    return it->second;
  }
  makeRoom(table, nowMs);
  table.order.push_front(key);
  Entry& entry = table.entries[key];
  entry.age = table.order.begin();
  return entry;
}

void WSQL_LogonThrottle::makeRoom(Table& table, int64_t nowMs) {
  if (table.entries.size() < capacity_) return;
  // From the least recently used end: the first key that is not waiting.
  for (auto it = table.order.end(); it != table.order.begin();) {
    --it;
    auto found = table.entries.find(*it);
    if (found->second.waitUntil <= nowMs) {
      table.entries.erase(found);
      table.order.erase(it);
      return;
    }
  }
  table.entries.erase(table.order.back());
  table.order.pop_back();
}

int64_t WSQL_LogonThrottle::remaining(Table& table, const std::string& key, int64_t nowMs) {
  auto it = table.entries.find(key);
  if (it == table.entries.end()) return 0;
  return std::max<int64_t>(0, it->second.waitUntil - nowMs);
}

int64_t WSQL_LogonThrottle::fail(Table& table, const std::string& key, int64_t nowMs) {
  Entry& e = touch(table, key, nowMs);
  if (e.lastFailure != 0 && nowMs - e.lastFailure > kForgetAfterMs) {
    // The list node stays where it is, so its iterator must survive the reset; later splices and
    // erases use it.
    auto age = e.age;
    e = Entry();
    e.age = age;
  }
  e.lastFailure = nowMs;
  e.recent[e.next] = nowMs;
  e.next = (e.next + 1) % kFailuresBeforeWait;
  if (e.failures < kFailuresBeforeWait) ++e.failures;
  // With the ring full, the slot after this failure's is the oldest of the
  // last kFailuresBeforeWait.
  int64_t oldest = e.recent[e.next];
  // Failures at 1000, 11000, 21000, 31000 and 41000 ms fill the ring. The oldest is 40000 ms back,
  // within 60000, so the fifth starts a wait.
  bool windowFull = e.failures == kFailuresBeforeWait && nowMs - oldest <= kFailureWindowMs;
  // Once a key has waited, every further failure waits again, longer.
  if (e.lastWait == 0 && !windowFull) return 0;
  // Successive waits last 15, 30, 60, 120 and 240 seconds, then 300, because 480 is capped.
  int64_t wait = e.lastWait == 0 ? kFirstWaitMs : std::min(e.lastWait * 2, kLongestWaitMs);
  e.lastWait = wait;
  e.waitUntil = nowMs + wait;
  return wait;
}

int64_t WSQL_LogonThrottle::waitFor(const std::string& client, const std::string& user, int64_t nowMs) {
  xsp::MutexLock lock(&mutex_);
  return std::max(remaining(clients_, heldKey(client), nowMs), remaining(users_, heldKey(user), nowMs));
}

int64_t WSQL_LogonThrottle::recordFailure(const std::string& client, const std::string& user, int64_t nowMs) {
  xsp::MutexLock lock(&mutex_);
  int64_t a = fail(clients_, heldKey(client), nowMs);
  int64_t b = fail(users_, heldKey(user), nowMs);
  return std::max(a, b);
}

void WSQL_LogonThrottle::recordSuccess(const std::string& user) {
  xsp::MutexLock lock(&mutex_);
  auto it = users_.entries.find(heldKey(user));
  if (it == users_.entries.end()) return;
  // The list node goes first, while the map entry that holds its iterator still exists.
  users_.order.erase(it->second.age);
  users_.entries.erase(it);
}

size_t WSQL_LogonThrottle::clientCount() {
  xsp::MutexLock lock(&mutex_);
  return clients_.entries.size();
}

size_t WSQL_LogonThrottle::userCount() {
  xsp::MutexLock lock(&mutex_);
  return users_.entries.size();
}

size_t WSQL_LogonThrottle::userKeyBytes() {
  xsp::MutexLock lock(&mutex_);
  size_t bytes = 0;
  for (const auto& entry : users_.entries) bytes += entry.first.size();
  return bytes;
}

WSQL_LogonThrottle& WSQL_GetLogonThrottle() {
  static WSQL_LogonThrottle* throttle = new WSQL_LogonThrottle();  // lives as long as the process
  return *throttle;
}

int64_t WSQL_ThrottleNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
