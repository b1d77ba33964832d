// Failed logons counted per client address and per user id, so that
// passwords cannot be guessed at the speed of the hub's logon check.
//
// After kFailuresBeforeWait failures within any kFailureWindowMs, that client
// (or user id) waits: every logon it attempts is answered "wait" without
// being checked. The first wait is kFirstWaitMs; each failure after a
// wait, while the key is still remembered, starts a wait twice as long,
// up to kLongestWaitMs. A key with no failure for kForgetAfterMs starts
// afresh; a successful logon forgets the user id's failures.
//
// Clients are strangers: each table holds at most `capacity` keys. When
// one is full the least recently used key that is not waiting is dropped
// (the oldest key when all of them wait), so an attacker cannot end a
// wait by flooding the table with new names. A key is held by at most its
// first kLongestKey bytes: user ids come from the client, and no real user
// id or client address is that long.
//
// Thread-safe; times are milliseconds of a monotonic clock given by the
// caller, so the policy can be tested without waiting.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"

class WSQL_LogonThrottle {
 public:
  static constexpr int kFailuresBeforeWait = 5;
  static constexpr int64_t kFailureWindowMs = 60 * 1000;
  static constexpr int64_t kFirstWaitMs = 15 * 1000;
  static constexpr int64_t kLongestWaitMs = 5 * 60 * 1000;
  static constexpr int64_t kForgetAfterMs = 10 * 60 * 1000;
  static constexpr size_t kDefaultCapacity = 4096;
  static constexpr size_t kLongestKey = 64;

  explicit WSQL_LogonThrottle(size_t capacity = kDefaultCapacity);

  // Milliseconds the client or the user id must still wait (the longer of
  // the two), 0 when a logon may be checked.
  int64_t waitFor(const std::string& client, const std::string& user, int64_t nowMs);
  // Counts a refused logon for both keys. Returns the wait it starts (the
  // longer of the two), 0 when it starts none.
  int64_t recordFailure(const std::string& client, const std::string& user, int64_t nowMs);
  // Forgets the user id's failures (the client's are left to time).
  void recordSuccess(const std::string& user);

  // Keys held, for tests of the bound.
  size_t clientCount();
  size_t userCount();
  // Bytes of the user ids held.
  size_t userKeyBytes();

 private:
  struct Entry {
    // Times of the latest failures (a ring of kFailuresBeforeWait), and how
    // many of its slots are used since the last wait.
    std::array<int64_t, kFailuresBeforeWait> recent{};
    int failures = 0;
    int next = 0;
    int64_t lastFailure = 0;
    int64_t waitUntil = 0;
    int64_t lastWait = 0;      // length of the last wait, 0 before the first
    std::list<std::string>::iterator age;  // place in the table's use order
  };
  struct Table {
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;  // most recently used first
  };

  int64_t remaining(Table& table, const std::string& key, int64_t nowMs) REQUIRES(mutex_);
  int64_t fail(Table& table, const std::string& key, int64_t nowMs) REQUIRES(mutex_);
  Entry& touch(Table& table, const std::string& key, int64_t nowMs) REQUIRES(mutex_);
  void makeRoom(Table& table, int64_t nowMs) REQUIRES(mutex_);

  const size_t capacity_;
  xsp::Mutex mutex_;
  Table clients_ GUARDED_BY(mutex_);
  Table users_ GUARDED_BY(mutex_);
};

// The gateway's throttle, shared by every hub.
WSQL_LogonThrottle& WSQL_GetLogonThrottle();
// The monotonic clock the gateway's throttle is used with.
int64_t WSQL_ThrottleNowMs();
