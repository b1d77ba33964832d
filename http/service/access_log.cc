#include "http/service/access_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "http/adapter/http_server.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/reload_hooks.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

constexpr int64_t kMaxSample = 1000000;
// The writer wakes at least this often, and at once past kFlushAt bytes.
constexpr auto kWriterPeriod = std::chrono::milliseconds(200);
constexpr size_t kFlushAt = 64 * 1024;
// Bytes waiting for the writer beyond which lines are dropped.
constexpr size_t kMaxPending = 8 * 1024 * 1024;
constexpr size_t kMaxLine = 2048;

// --- JSON text ---------------------------------------------------------------

// Length of the UTF-8 sequence that starts at s (1 to 4), or 0 when it is
// not a well-formed one.
size_t Utf8Length(const unsigned char* s) {
  unsigned char c = s[0];
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0))) return 0;  // overlong, surrogate
  if (n == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))) return 0;  // overlong, past U+10FFFF
  return n;
}

class Line {
 public:
  Line(char* out, size_t size) : out_(out), size_(size) {}
  void raw(const char* text) {
    while (*text) put(*text++);
  }
  // A JSON string: quotes, backslashes and control characters escaped,
  // bytes that are not UTF-8 written as U+FFFD.
  void text(const char* value) {
    put('"');
    const unsigned char* s = reinterpret_cast<const unsigned char*>(value ? value : "");
    while (*s) {
      unsigned char c = *s;
      if (c == '"' || c == '\\') {
        put('\\');
        put((char)c);
        ++s;
      } else if (c < 0x20 || c == 0x7F) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\u%04x", c);
        raw(escaped);
        ++s;
      } else if (c < 0x80) {
        put((char)c);
        ++s;
      } else if (size_t n = Utf8Length(s)) {
        for (size_t i = 0; i < n; ++i) put((char)s[i]);
        s += n;
      } else {
        raw("\\ufffd");
        ++s;
      }
    }
    put('"');
  }
  void field(const char* name, const char* value) {
    raw(first_ ? "{\"" : ",\"");
    first_ = false;
    raw(name);
    raw("\":");
    text(value);
  }
  void number(const char* name, uint64_t value) {
    char digits[24];
    snprintf(digits, sizeof digits, "%llu", (unsigned long long)value);
    raw(",\"");
    raw(name);
    raw("\":");
    raw(digits);
  }
  // The line ends with its closing brace even when it was cut short.
  size_t finish() {
    if (used_ + 2 > size_) used_ = size_ >= 2 ? size_ - 2 : 0;
    out_[used_++] = '}';
    out_[used_] = '\0';
    return used_;
  }

 private:
  // Room is kept for the closing brace and the terminator; past it the
  // value is cut (a JSON reader then sees a cut line, never two).
  void put(char c) {
    if (used_ + 3 < size_) out_[used_++] = c;
  }
  char* out_;
  size_t size_;
  size_t used_ = 0;
  bool first_ = true;
};

// The recorded error decides before the HTTP status: a SOAP fault is sent
// with 500 whether the client or the server was at fault.
const char* OutcomeOf(const WSQL_AccessRecord& r, int httpCode) {
  if (r.faulted || (r.errorFlags & WSQL_SERVER_ERROR)) return "server fault";
  if (r.errorFlags & WSQL_CLIENT_ERROR) return "client fault";
  if (httpCode >= 500) return "server fault";
  if (httpCode >= 400) return "client fault";
  return "success";
}

int HttpCodeOf(const WSQL_AccessRecord& r) {
  if (r.httpCode) return (int)r.httpCode;
  if (r.faulted && !r.facts->answered) return 500;
  return (int)HSV1_HttpCodeOf(r.facts->status);
}

// --- The writer --------------------------------------------------------------

struct Settings {
  std::string file;  // "" off, "-" stderr
  int64_t sample = 1;
  std::string error;  // what was wrong with them
};

Settings ReadSettings() {
  Settings s;
  s.file = OSL1_GetEnv("XSP_ACCESS_LOG", "");
  const char* sample = OSL1_GetEnv("XSP_ACCESS_LOG_SAMPLE", "1");
  if (XSP_ParseInteger(sample, 1, kMaxSample, 1, &s.sample) != 0) {
    s.error = std::string("XSP_ACCESS_LOG_SAMPLE takes a number from 1 to ") + std::to_string(kMaxSample) +
              ", not " + sample;
    s.sample = 1;
  }
  return s;
}

int OpenLog(const std::string& file) {
  if (file == "-") return STDERR_FILENO;
  return xsp_fs::Current().Open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

class AccessLog {
 public:
  explicit AccessLog(const Settings& settings) : file_(settings.file), sample_(settings.sample) {}

  bool Start() {
    fd_ = OpenLog(file_);
    if (fd_ < 0) {
      TRC_FUNC();
      TRC_PRINTF(TRC_ERROR, "XSP_ACCESS_LOG %.300s cannot be opened (%s); no access log", file_.c_str(),
                 strerror(errno));
      return false;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &AccessLog::Run, this) != 0) return false;
    pthread_detach(thread);
    XSP_AddReloadHook(&AccessLog::ReopenHook, this);
    return true;
  }

  // Sampled requests are counted so that one in sample_ of them is kept.
  bool Keeps(bool always) {
    if (always || sample_ == 1) return true;
    return seen_.fetch_add(1, std::memory_order_relaxed) % (uint64_t)sample_ == 0;
  }

  void Add(const char* line, size_t length) {
    xsp::MutexLock guard(&mutex_);
    if (pending_.size() + length + 1 > kMaxPending) {
      ++dropped_;
      return;
    }
    pending_.append(line, length);
    pending_ += '\n';
    ++handedOver_;
    if (pending_.size() >= kFlushAt) wake_.Signal();
  }

  void Flush() {
    xsp::MutexLock guard(&mutex_);
    uint64_t target = handedOver_;
    flushAsked_ = true;
    wake_.Signal();
    done_.WaitFor(&mutex_, std::chrono::seconds(5), [&] {
      mutex_.AssertHeld();
      return written_ >= target;
    });
  }

 private:
  static void ReopenHook(void* self) {
    AccessLog* log = static_cast<AccessLog*>(self);
    xsp::MutexLock guard(&log->mutex_);
    log->reopen_ = true;
    log->wake_.Signal();
  }

  static void* Run(void* self) {
    static_cast<AccessLog*>(self)->Write();
    return nullptr;
  }

  // The writer thread: takes what is pending, writes it without the lock,
  // and opens the file again when a reload asked for it.
  void Write() {
    std::string batch;
    for (;;) {
      bool reopen;
      uint64_t lines, dropped;
      {
        xsp::MutexLock guard(&mutex_);
        if (pending_.size() < kFlushAt && !reopen_ && !flushAsked_) wake_.WaitFor(&mutex_, kWriterPeriod);
        flushAsked_ = false;
        batch.swap(pending_);
        pending_.clear();
        reopen = reopen_;
        reopen_ = false;
        lines = handedOver_;
        dropped = dropped_;
        dropped_ = 0;
      }
      if (dropped) {
        char note[160];
        int n = snprintf(note, sizeof note, "{\"note\":\"%llu lines dropped: the log could not keep up\"}\n",
                         (unsigned long long)dropped);
        batch.append(note, (size_t)n);
      }
      // Lines that cannot be written (a full disk) are lost; the log
      // keeps trying with the next batch.
      if (!batch.empty() && fd_ >= 0) (void)xsp_fs::WriteAll(fd_, batch.data(), batch.size());
      batch.clear();
      if (reopen) Reopen();
      xsp::MutexLock guard(&mutex_);
      written_ = lines;
      done_.SignalAll();
    }
  }

  void Reopen() {
    if (file_ == "-") return;
    TRC_FUNC();
    int fd = OpenLog(file_);
    if (fd < 0) {
      // The old file stays in use rather than losing every later line.
      TRC_PRINTF(TRC_ERROR, "XSP_ACCESS_LOG %.300s cannot be opened again (%s); still writing the old file",
                 file_.c_str(), strerror(errno));
      return;
    }
    if (fd_ >= 0) xsp_fs::Current().Close(fd_);
    fd_ = fd;
  }

  const std::string file_;
  const int64_t sample_;
  std::atomic<uint64_t> seen_{0};
  int fd_ = -1;  // the writer's own once started

  xsp::Mutex mutex_;
  xsp::CondVar wake_, done_;
  std::string pending_ GUARDED_BY(mutex_);
  uint64_t handedOver_ GUARDED_BY(mutex_) = 0;
  uint64_t written_ GUARDED_BY(mutex_) = 0;
  uint64_t dropped_ GUARDED_BY(mutex_) = 0;
  bool reopen_ GUARDED_BY(mutex_) = false;
  bool flushAsked_ GUARDED_BY(mutex_) = false;
};

// The process's log, made on first use and kept to the end (its writer
// thread runs until then); null when there is none.
std::once_flag g_once;
AccessLog* g_log = nullptr;

AccessLog* TheLog() {
  std::call_once(g_once, [] {
    Settings settings = ReadSettings();
    if (settings.file.empty()) return;
    AccessLog* log = new AccessLog(settings);
    if (log->Start())
      g_log = log;
    else
      delete log;
  });
  return g_log;
}

bool AlwaysWritten(const WSQL_AccessRecord& r) {
  if (r.facts->changesData || strcmp(r.facts->method, "QX_SQL") == 0) return true;
  return strcmp(OutcomeOf(r, HttpCodeOf(r)), "success") != 0;
}

}  // namespace

void WSQL_FormatAccessLine(const WSQL_AccessRecord& r, int64_t unixMillis, char* out, size_t size,
                           size_t* length) {
  time_t seconds = (time_t)(unixMillis / 1000);
  struct tm tm;
  gmtime_r(&seconds, &tm);
  char when[80];  // room for every int the fields could hold, as -Wformat-truncation asks
  snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(unixMillis % 1000));
  int code = HttpCodeOf(r);
  Line line(out, size);
  line.field("time", when);
  line.field("id", r.facts->requestId);
  line.field("client", r.client);
  line.field("user", r.facts->user);
  line.field("service", r.service);
  line.field("http", r.httpMethod);
  line.field("path", r.path);
  line.field("method", r.facts->method);
  line.field("hub", r.facts->hub);
  line.number("status", (uint64_t)code);
  line.field("outcome", OutcomeOf(r, code));
  line.number("rows", r.facts->rows);
  line.number("bytes", r.facts->bytes);
  line.number("duration_us", r.durationMicros);
  *length = line.finish();
}

void WSQL_AccessLogRequest(const WSQL_AccessRecord& record) {
  AccessLog* log = TheLog();
  if (!log || !log->Keeps(AlwaysWritten(record))) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  char line[kMaxLine];
  size_t length = 0;
  WSQL_FormatAccessLine(record, (int64_t)now.tv_sec * 1000 + now.tv_usec / 1000, line, sizeof line, &length);
  log->Add(line, length);
}

extern "C" int WSQL_CheckAccessLogSettings(char* message, size_t size) {
  Settings s = ReadSettings();
  if (s.error.empty() && !s.file.empty() && s.file != "-") {
    int fd = OpenLog(s.file);
    if (fd < 0)
      s.error = "XSP_ACCESS_LOG " + s.file + " cannot be opened for appending: " + strerror(errno);
    else
      xsp_fs::Current().Close(fd);
  }
  if (s.error.empty()) return kStatusOk;
  if (message && size) snprintf(message, size, "%s", s.error.c_str());
  return kStatusBadParameter;
}

extern "C" void WSQL_FlushAccessLog(void) {
  if (AccessLog* log = TheLog()) log->Flush();
}
