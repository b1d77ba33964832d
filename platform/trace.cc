/*
 * Turns trace calls into single lines and writes them to a sink, a file or stderr. An entry point
 * passes its arguments to Emit, which puts the Prefix before the text and hands the line to
 * WriteLine; there, one mutex guards the sink and the descriptor, and the output is opened on
 * first use. The mask is read from the environment once, and trace points keep copies of it that a
 * generation counter marks as outdated. A reload hook reopens the file.
 */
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
#include "platform/reload_hooks.h"
#include "platform/setting_defaults.h"

// Raised by TRC1_SetMask and stamped on a point by TRC1_Sync; a point with another number holds an
// outdated mask.
std::atomic<unsigned> TRC1_generation{1};

namespace {

xsp::Mutex g_out_mutex;  // one message at a time, so lines never interleave
// -1 means not opened yet; the next line written without a sink opens it.
int g_fd GUARDED_BY(g_out_mutex) = -1;
TRC1_Sink g_sink GUARDED_BY(g_out_mutex) = nullptr;
void* g_sink_arg GUARDED_BY(g_out_mutex) = nullptr;

std::once_flag g_mask_once;
std::atomic<unsigned> g_mask{xsp_defaults::kTraceMask};

// Only the pointer is kept, per thread, so the caller's string must live until the id is replaced
// or cleared.
thread_local const char* t_requestId = nullptr;

void ReopenHook(void*) { TRC1_ReopenOutput(); }

void WriteLocked(const char* line, size_t len) REQUIRES(g_out_mutex) {
  // A trace that cannot be written has nowhere to say so; the line is lost.
  (void)xsp_fs::WriteAll(g_fd, line, len);
}

void WriteLine(const char* line, size_t len);
size_t Prefix(char* buf, size_t cap, const TRC1_Point* p, unsigned classes);

// A mask that is not a number (hex with 0x, or decimal) that fits 32 bits
// is not guessed at: the default mask stays and the trace says why.
void LoadMaskFromEnvironment() {
  // The first trace point of the process passes here, without the output
  // lock held (the registry's lock is taken before that one).
  XSP_AddReloadHook(ReopenHook, nullptr);
  const char* text = getenv("XSP_TRACE");
  if (!text || !*text) return;
  int64_t mask = 0;
  if (XSP_ParseInteger(text, 0, 0xFFFFFFFFll, 1, &mask) == 0) {
    g_mask.store((unsigned)mask);
    return;
  }
  // Built by hand and not through a trace point: this runs inside call_once, and a point calling
  // TRC1_Sync would wait on the same flag forever.
  char line[512];
  size_t pre = Prefix(line, sizeof line, nullptr, TRC_ALWAYS);
  int n = snprintf(line + pre, sizeof line - pre,
                   "XSP_TRACE=%.100s is not a trace mask (hex with 0x, or decimal); tracing with %s\n", text,
                   xsp_defaults::kTraceMaskText);
  // snprintf returns the length it wanted, not what it wrote, so the length is held to what the
  // buffer can contain before its terminator.
  if (n > 0) WriteLine(line, pre + ((size_t)n < sizeof line - pre ? (size_t)n : sizeof line - pre - 1));
}

// The words the line's level is written with, all of one width.
const char* LevelOf(unsigned classes) {
  // The order decides for mixed classes: an error bit wins over all others, and a line with
  // nothing besides TRC_ALWAYS is a warning.
  if (classes & TRC_ERROR) return "ERROR";
  if ((classes & ~TRC_ALWAYS) == 0) return "WARN ";
  if (classes & TRC_FLOW) return "INFO ";
  return "DEBUG";
}

void OpenOutputLocked() REQUIRES(g_out_mutex) {
  // Set first, so each way out of this function leaves a usable descriptor.
  g_fd = STDERR_FILENO;
  const char* file = getenv("XSP_TRACE_FILE");
  if (!file || !*file) return;
  // Appends to an existing file, lets only the owner read a new one, and keeps the descriptor out
  // of programs started with exec.
  int fd = xsp_fs::Current().Open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    g_fd = fd;
    return;
  }
  // Saved at once, as the calls that build the prefix may change errno.
  int error = errno;
  char line[768];
  size_t pre = Prefix(line, sizeof line, nullptr, TRC_ERROR);
  int n = snprintf(line + pre, sizeof line - pre, "XSP_TRACE_FILE %.300s cannot be opened (%s); tracing to stderr\n",
                   file, strerror(error));
  // WriteLocked, since the caller holds the mutex and WriteLine would take it again.
  if (n > 0) WriteLocked(line, pre + ((size_t)n < sizeof line - pre ? (size_t)n : sizeof line - pre - 1));
}

void WriteLine(const char* line, size_t len) {
  xsp::MutexLock guard(&g_out_mutex);
  // A sink replaces the file and stderr altogether. It runs with the mutex held, so it must not
  // trace or change the sink itself.
  if (g_sink) {
    g_sink(line, g_sink_arg);
    return;
  }
  if (g_fd < 0) OpenOutputLocked();
  WriteLocked(line, len);
}

// "2026-12-22T15:04:05.123Z ERROR [tid] req=ID function: "
size_t Prefix(char* buf, size_t cap, const TRC1_Point* p, unsigned classes) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  gmtime_r(&tv.tv_sec, &tm);
  long tid = (long)syscall(SYS_gettid);
  const char* requestId = t_requestId && *t_requestId ? t_requestId : "-";
  int n = snprintf(buf, cap, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s [%ld] req=%s %s: ", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000),
                   LevelOf(classes), tid, requestId, p ? p->function : "trace");
  // Answers the characters really in the buffer, so callers can append at that offset even after a
  // cut.
  return n < 0 ? 0 : ((size_t)n >= cap ? cap - 1 : (size_t)n);
}

void Emit(const TRC1_Point* p, unsigned classes, const char* format, va_list ap) {
  char stack[1024];
  size_t pre = Prefix(stack, sizeof stack, p, classes);
  // Measuring uses up an argument list, and ap is still needed for the real formatting.
  va_list copy;
  va_copy(copy, ap);
  int need = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (need < 0) need = 0;
  // Two more for the newline and the terminator. With a prefix of 60, a text of 962 makes 1024 and
  // stays on the stack; 963 goes to the heap.
  size_t total = pre + (size_t)need + 2;
  char* buf = total <= sizeof stack ? stack : (char*)malloc(total);
  // Without memory the message is dropped; tracing never fails its caller.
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

void EmitF(const TRC1_Point* p, unsigned classes, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit(p, classes, format, ap);
  va_end(ap);
}

}  // namespace

extern "C" unsigned TRC1_Sync(TRC1_Point* point) {
  std::call_once(g_mask_once, LoadMaskFromEnvironment);
  // Read before the mask, while TRC1_SetMask stores the mask before raising the generation. A
  // change in between leaves a new mask with an old number, which merely syncs again; the other
  // order could keep an old mask under the new number.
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
  Emit(point, TRC_FLOW, format, ap);
  va_end(ap);
}

extern "C" void TRC1_Log(TRC1_Point* point, unsigned classes, int line, const char* format, ...) {
  (void)line;
  va_list ap;
  va_start(ap, format);
  Emit(point, classes, format, ap);
  va_end(ap);
}

// Kind 0 is an entry, 1 an exit with a result, and any other an exit without one.
extern "C" void TRC1_Event(TRC1_Point* point, int line, int kind, long result) {
  switch (kind) {
    case 0: EmitF(point, TRC_EVENTS, "Entry (line %d)", line); break;
    case 1: EmitF(point, TRC_EVENTS, "Exit (line %d) result=%ld", line, result); break;
    default: EmitF(point, TRC_EVENTS, "Exit (line %d)", line); break;
  }
}

// Writes a title line, then one line for every 16 bytes: 20 bytes give rows at 00000000 and
// 00000010, the second with 4 bytes. Null data gives the title line only. Rows are separate
// messages, so other threads' lines may fall between them.
extern "C" void TRC1_Dump(TRC1_Point* point, int line, const char* title, const void* data,
                          size_t length) {
  (void)line;
  const unsigned char* b = (const unsigned char*)data;
  EmitF(point, TRC_DUMP, "%s (%zu bytes)", title ? title : "Dump", length);
  for (size_t off = 0; b && off < length; off += 16) {
    char hex[16 * 3 + 1] = {0};
    char asc[17] = {0};
    size_t n = length - off < 16 ? length - off : 16;
    for (size_t i = 0; i < n; ++i) {
      // Four is two digits, a blank and the terminator, which the next byte overwrites; the last
      // one lands in the array's 49th place.
      snprintf(hex + i * 3, 4, "%02x ", b[off + i]);
      asc[i] = isprint(b[off + i]) ? (char)b[off + i] : '.';
    }
    EmitF(point, TRC_DUMP, "%08zx  %-48s %s", off, hex, asc);
  }
}

extern "C" void TRC1_SetMask(unsigned mask) {
  // Loads the environment first, so that a later first use cannot overwrite the mask set here.
  std::call_once(g_mask_once, LoadMaskFromEnvironment);
  g_mask.store(mask);
  TRC1_generation.fetch_add(1, std::memory_order_acq_rel);
}

extern "C" unsigned TRC1_GetMask(void) {
  std::call_once(g_mask_once, LoadMaskFromEnvironment);
  return g_mask.load();
}

extern "C" void TRC1_ReopenOutput(void) {
  xsp::MutexLock guard(&g_out_mutex);
  // An output not opened yet needs nothing, and stderr is never closed, even where it stands in
  // for a file.
  if (g_fd < 0 || g_fd == STDERR_FILENO) return;
  xsp_fs::Current().Close(g_fd);
  g_fd = -1;
  // Opened again at once, so that a file that can no longer be opened is
  // reported now and the lines go on to stderr.
  OpenOutputLocked();
}

extern "C" void TRC1_SetRequestId(const char* requestId) { t_requestId = requestId; }

extern "C" const char* TRC1_GetRequestId(void) { return t_requestId; }

extern "C" void TRC1_SetSink(TRC1_Sink sink, void* arg) {
  // Lines reach the sink under this mutex, so once this returns the old sink is no longer running
  // and its argument may be released. A null sink returns to the file or stderr.
  xsp::MutexLock guard(&g_out_mutex);
  g_sink = sink;
  g_sink_arg = arg;
}

extern "C" const char* TRC1_Shown(const char* name, const char* value) {
  // The name matches in any letter case, and the fixed text does not give away the value's length.
  if (name && strcasecmp(name, "password") == 0) return "xxxxxxx";
  return value;
}
