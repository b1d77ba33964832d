/*
 * Keeps the logged-in sessions in one map under one mutex, found by their id. A login calls open,
 * which draws the id and the token, and sends the id with WSQL_SessionCookie; a later request's id
 * is read by WSQL_SessionIdOfCookies and looked up with find, which hands out a copy. Times given
 * to open and find must come from the same clock, as expiry is a plain comparison.
 */
#include "http/admin/admin_sessions.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/trace.h"

// At least 1: with 0, the second loop of makeRoom would go on with an empty map and erase its end.
WSQL_AdminSessions::WSQL_AdminSessions(size_t most) : most_(most ? most : 1) {}

bool WSQL_AdminSessions::open(const std::string& user, const std::string& hubAlias, int64_t nowMs,
                              int64_t lifetimeMs, WSQL_AdminSession* session) {
  WSQL_AdminSession made;
  // Both are drawn before anything is stored, so a failure leaves the map and the caller's session
  // as they were.
  if (!WSQL_RandomHex(16, &made.id) || !WSQL_RandomHex(16, &made.token)) return false;
  made.user = user;
  made.hubAlias = hubAlias;
  made.expiresMs = nowMs + lifetimeMs;
  xsp::MutexLock hold(&mutex_);
  makeRoom(nowMs);
  sessions_[made.id] = made;
  *session = made;
  return true;
}

bool WSQL_AdminSessions::find(const std::string& id, int64_t nowMs, WSQL_AdminSession* session) {
  xsp::MutexLock hold(&mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  // A session opened at 1000 for 500 ms is found at 1499 and gone at 1500. Finding it does not
  // prolong it.
  if (it->second.expiresMs <= nowMs) {
    sessions_.erase(it);
    return false;
  }
  *session = it->second;
  return true;
}

void WSQL_AdminSessions::close(const std::string& id) {
  xsp::MutexLock hold(&mutex_);
  sessions_.erase(id);
}

size_t WSQL_AdminSessions::count() {
  xsp::MutexLock hold(&mutex_);
  return sessions_.size();
}

void WSQL_AdminSessions::makeRoom(int64_t nowMs) {
  // Below the bound nothing is swept; expired sessions then stay until find meets them, close ends
  // them or the map fills.
  if (sessions_.size() < most_) return;
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.expiresMs <= nowMs ? sessions_.erase(it) : std::next(it);
  while (sessions_.size() >= most_) {
    auto first = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.expiresMs < first->second.expiresMs) first = it;
    sessions_.erase(first);
  }
}

WSQL_AdminSessions& WSQL_GetAdminSessions() {
  static WSQL_AdminSessions sessions;
  return sessions;
}

int64_t WSQL_SessionNowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int64_t WSQL_SessionLifetimeMs() {
  TRC_FUNC();
  int minutes = 30;
  const char* text = OSL1_GetEnv("XSP_SESSION_MINUTES", nullptr);
  if (text && XSP_ParseInt(text, 1, 1440, &minutes) != 0) {
    TRC_PRINTF(TRC_ERROR, "XSP_SESSION_MINUTES '%.32s' is not a number from 1 to 1440; 30 is used", text);
    minutes = 30;
  }
  return (int64_t)minutes * 60 * 1000;
}

bool WSQL_RandomHex(size_t bytes, std::string* hex) {
  unsigned char random[64];
  if (bytes > sizeof random) return false;
  size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so it is asked again
  // for the rest.
  while (got < bytes) {
    ssize_t n = getrandom(random + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += (size_t)n;
  }
  static const char kDigits[] = "0123456789abcdef";
  hex->clear();
  for (size_t i = 0; i < bytes; ++i) {
    *hex += kDigits[random[i] >> 4];
    *hex += kDigits[random[i] & 15];
  }
  memset(random, 0, sizeof random);
  return true;
}

bool WSQL_SameSecret(const std::string& a, const std::string& b) {
  // Two empty strings do not match, so a secret that was never set cannot be met with an empty
  // one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= (unsigned char)(a[i] ^ b[i]);
  return differ == 0;
}

namespace {

// Takes the form WSQL_RandomHex(16) writes; capital digits are refused.
bool IsSessionId(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string WSQL_SessionIdOfCookies(const char* cookieHeader) {
  if (!cookieHeader) return std::string();
  const std::string header = cookieHeader;
  const std::string name = WSQL_SESSION_COOKIE "=";
  size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    // A value of the wrong form is passed over, so a later cookie of the same name can still be
    // taken; the first well-formed one wins.
    if (header.compare(at, name.size(), name) == 0) {
      std::string value = header.substr(at + name.size(), end - at - name.size());
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (IsSessionId(value)) return value;
    }
    at = end + 1;
  }
  return std::string();
}

std::string WSQL_ExpiredSessionCookie() {
  return WSQL_SESSION_COOKIE "=; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict";
}

// Max-Age is in seconds: 1800000 ms become 1800.
std::string WSQL_SessionCookie(const std::string& id, int64_t lifetimeMs) {
  return std::string(WSQL_SESSION_COOKIE "=") + id + "; Path=/; Max-Age=" + std::to_string(lifetimeMs / 1000) +
         "; HttpOnly; SameSite=Strict";
}
