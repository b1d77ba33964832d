// The sessions of clients logged in to the gateway's own pages, and the
// cookie that names one.
//
// A session is opened by a successful login and names the user and the hub
// the login was checked by. Its id (the cookie's value) and the
// anti-forgery token that its forms carry are 128 random bits each, written
// as 32 hexadecimal digits. A session ends XSP_SESSION_MINUTES after it was
// opened (1 to 1440, default 30).
//
// Clients are strangers: at most `most` sessions are held. A new one past
// that takes the place of an expired one, else of the one that would expire
// first.
//
// Thread-safe; times are milliseconds of a monotonic clock given by the
// caller, so that expiry can be tested without waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/mutex.h"

struct WSQL_AdminSession {
  std::string id;
  std::string token;
  std::string user;
  std::string hubAlias;
  int64_t expiresMs = 0;
};

class WSQL_AdminSessions {
 public:
  static constexpr size_t kMostSessions = 256;

  explicit WSQL_AdminSessions(size_t most = kMostSessions);

  // Opens a session for user at the hub of hubAlias, living lifetimeMs.
  // False when no random bytes could be had (nothing is opened then).
  bool open(const std::string& user, const std::string& hubAlias, int64_t nowMs, int64_t lifetimeMs,
            WSQL_AdminSession* session);
  // The live session of id; false for an unknown or expired one (an
  // expired one is forgotten here).
  bool find(const std::string& id, int64_t nowMs, WSQL_AdminSession* session);
  // Ends the session of id, if any.
  void close(const std::string& id);
  // Sessions held, for tests of the bound.
  size_t count();

 private:
  void makeRoom(int64_t nowMs) REQUIRES(mutex_);

  const size_t most_;
  xsp::Mutex mutex_;
  std::map<std::string, WSQL_AdminSession> sessions_ GUARDED_BY(mutex_);
};

// The gateway's sessions, shared by every hub.
WSQL_AdminSessions& WSQL_GetAdminSessions();
// The clock the gateway's sessions are used with.
int64_t WSQL_SessionNowMs();
// XSP_SESSION_MINUTES in milliseconds.
int64_t WSQL_SessionLifetimeMs();

// bytes random bytes from the kernel as 2*bytes lower-case hexadecimal
// digits; false when the kernel gives none.
bool WSQL_RandomHex(size_t bytes, std::string* hex);
// Compares two secrets in a time that does not depend on where they differ.
bool WSQL_SameSecret(const std::string& a, const std::string& b);

// The cookie that carries a session's id.
#define WSQL_SESSION_COOKIE "XSP_SESSION"
// The session id of a Cookie request header, or "" when it names none of
// the right form.
std::string WSQL_SessionIdOfCookies(const char* cookieHeader);
// The Set-Cookie value of a session living lifetimeMs: HttpOnly,
// SameSite=Strict, Path=/ and Max-Age, so that scripts cannot read it and
// other sites' pages do not send it.
std::string WSQL_SessionCookie(const std::string& id, int64_t lifetimeMs);
// The Set-Cookie value that makes the browser drop the session cookie: the
// same name, path and flags, empty and expired.
std::string WSQL_ExpiredSessionCookie();
