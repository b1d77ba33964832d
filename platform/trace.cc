#include "platform/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <mutex>

#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/parse_number.h"
#include "platform/setting_defaults.h"

std::atomic<unsigned> TRC1_generation{1};

namespace {

xsp::Mutex g_out_mutex;  // one message at a time, so lines never interleave
int g_fd GUARDED_BY(g_out_mutex) = -1;
TRC1_Sink g_sink GUARDED_BY(g_out_mutex) = nullptr;
void* g_sink_arg GUARDED_BY(g_out_mutex) = nullptr;

std::once_flag g_mask_once;
std::atomic<unsigned> g_mask{xsp_defaults::kTraceMask};

void WriteLocked(const char* line, size_t len) REQUIRES(g_out_mutex) {
  // A trace that cannot be written has nowhere to say so; the line is lost.
  (void)xsp_fs::WriteAll(g_fd, line, len);
}

void WriteLine(const char* line, size_t len);

// A mask that is not a number (hex with 0x, or decimal) that fits 32 bits
// is not guessed at: the default mask stays and the trace says why.
void LoadMaskFromEnvironment() {
  const char* text = getenv("XSP_TRACE");
  if (!text || !*text) return;
  int64_t mask = 0;
  if (XSP_ParseInteger(text, 0, 0xFFFFFFFFll, 1, &mask) == 0) {
    g_mask.store((unsigned)mask);
    return;
  }
  char line[256];
  int n = snprintf(line, sizeof line, "XSP_TRACE=%.100s is not a trace mask (hex with 0x, or decimal); tracing with %s\n",
                   text, xsp_defaults::kTraceMaskText);
  if (n > 0) WriteLine(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

void OpenOutputLocked() REQUIRES(g_out_mutex) {
  g_fd = STDERR_FILENO;
  const char* file = getenv("XSP_TRACE_FILE");
  if (!file || !*file) return;
  int fd = xsp_fs::Current().Open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    g_fd = fd;
    return;
  }
  char line[512];
  int n = snprintf(line, sizeof line, "XSP_TRACE_FILE %.300s cannot be opened (%s); tracing to stderr\n", file,
                   strerror(errno));
  if (n > 0) WriteLocked(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

void WriteLine(const char* line, size_t len) {
  xsp::MutexLock guard(&g_out_mutex);
  if (g_sink) {
    g_sink(line, g_sink_arg);
    return;
  }
  if (g_fd < 0) OpenOutputLocked();
  WriteLocked(line, len);
}

// "2026-12-22 15:04:05.123 [tid] function: "
size_t Prefix(char* buf, size_t cap, const TRC1_Point* p) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  long tid = (long)syscall(SYS_gettid);
  int n = snprintf(buf, cap, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] %s: ", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   (int)(tv.tv_usec / 1000), tid, p ? p->function : "?");
  return n < 0 ? 0 : ((size_t)n >= cap ? cap - 1 : (size_t)n);
}

void Emit(const TRC1_Point* p, const char* format, va_list ap) {
  char stack[1024];
  size_t pre = Prefix(stack, sizeof stack, p);
  va_list copy;
  va_copy(copy, ap);
  int need = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (need < 0) need = 0;
  size_t total = pre + (size_t)need + 2;
  char* buf = total <= sizeof stack ? stack : (char*)malloc(total);
  if (!buf) return;
  if (buf != stack) memcpy(buf, stack, pre);
  vsnprintf(buf + pre, (size_t)need + 1, format, ap);
  size_t len = pre + (size_t)need;
  // One message is one line: embedded newlines would break readers.
  for (size_t i = pre; i < len; ++i)
    if (buf[i] == '\n' || buf[i] == '\r') buf[i] = ' ';
  buf[len++] = '\n';
  buf[len] = '\0';
  WriteLine(buf, len);
  if (buf != stack) free(buf);
}

void EmitF(const TRC1_Point* p, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit(p, format, ap);
  va_end(ap);
}

}  // namespace

extern "C" unsigned TRC1_Sync(TRC1_Point* point) {
  std::call_once(g_mask_once, LoadMaskFromEnvironment);
  unsigned gen = TRC1_generation.load(std::memory_order_acquire);
  unsigned mask = g_mask.load();
  point->mask.store(mask, std::memory_order_relaxed);
  point->generation.store(gen, std::memory_order_relaxed);
  return mask;
}

extern "C" void TRC1_Printf(TRC1_Point* point, int line, const char* format, ...) {
  (void)line;
  va_list ap;
  va_start(ap, format);
  Emit(point, format, ap);
  va_end(ap);
}

extern "C" void TRC1_Event(TRC1_Point* point, int line, int kind, long result) {
  switch (kind) {
    case 0: EmitF(point, "Entry (line %d)", line); break;
    case 1: EmitF(point, "Exit (line %d) result=%ld", line, result); break;
    default: EmitF(point, "Exit (line %d)", line); break;
  }
}

extern "C" void TRC1_Dump(TRC1_Point* point, int line, const char* title, const void* data,
                          size_t length) {
  (void)line;
  const unsigned char* b = (const unsigned char*)data;
  EmitF(point, "%s (%zu bytes)", title ? title : "Dump", length);
  for (size_t off = 0; b && off < length; off += 16) {
    char hex[16 * 3 + 1] = {0};
    char asc[17] = {0};
    size_t n = length - off < 16 ? length - off : 16;
    for (size_t i = 0; i < n; ++i) {
      snprintf(hex + i * 3, 4, "%02x ", b[off + i]);
      asc[i] = isprint(b[off + i]) ? (char)b[off + i] : '.';
    }
    EmitF(point, "%08zx  %-48s %s", off, hex, asc);
  }
}

extern "C" void TRC1_SetMask(unsigned mask) {
  std::call_once(g_mask_once, LoadMaskFromEnvironment);
  g_mask.store(mask);
  TRC1_generation.fetch_add(1, std::memory_order_acq_rel);
}

extern "C" unsigned TRC1_GetMask(void) {
  std::call_once(g_mask_once, LoadMaskFromEnvironment);
  return g_mask.load();
}

extern "C" void TRC1_SetSink(TRC1_Sink sink, void* arg) {
  xsp::MutexLock guard(&g_out_mutex);
  g_sink = sink;
  g_sink_arg = arg;
}

extern "C" const char* TRC1_Shown(const char* name, const char* value) {
  if (name && strcasecmp(name, "password") == 0) return "xxxxxxx";
  return value;
}
