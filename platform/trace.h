// Trace layer (TRC1): static trace points, a process-wide class mask and
// whole-line output to stderr or XSP_TRACE_FILE.
//
// Every line has one fixed form:
//   2026-12-24T05:16:58.123Z ERROR [4711] req=abc-123 function: message
// the UTC time to the millisecond, the level (ERROR, WARN, INFO or DEBUG,
// from the message's class), the thread id, the id of the request the
// thread is serving ("-" outside a request) and the tracing function.
//
// Every function that traces opens its point with TRC_FUNC(); the point
// caches the mask together with the generation it was read at, so the hot
// path is one load and one compare. Changing the mask (TRC1_SetMask) bumps
// the generation, and each point refreshes itself on its next use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Message classes (bits of the mask).
enum : unsigned {
  TRC_DETAIL = 0x01,
  TRC_DUMP = 0x04,
  TRC_CATALOG = 0x08,
  TRC_FLOW = 0x10,
  TRC_EVENTS = 0x40,
  TRC_ERROR = 0x80,
  TRC_ALWAYS = 0x80000000u,  // written whatever the mask says
};

struct TRC1_Point {
  const char* function;
  int functionLength;
  const char* file;
  int line;
  std::atomic<unsigned> mask;
  std::atomic<unsigned> generation;  // 0: never synchronised
};

extern "C" {
// Current mask for a point: the cached one when its generation is current,
// else a fresh one from TRC1_Sync.
unsigned TRC1_Sync(TRC1_Point* point);
void TRC1_Printf(TRC1_Point* point, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with the message's classes, which give the line its level.
void TRC1_Log(TRC1_Point* point, unsigned classes, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void TRC1_Event(TRC1_Point* point, int line, int kind, long result);
void TRC1_Dump(TRC1_Point* point, int line, const char* title, const void* data, size_t length);

// The mask is read from XSP_TRACE (hex with 0x, or decimal; default 0x80)
// on first use; a value that is not such a number of 32 bits leaves the
// default in place and is named in the trace. Setting it by hand (tests,
// --trace) overrides that. Lines go to XSP_TRACE_FILE, opened for appending
// on the first line; when it cannot be opened they go to stderr, and the
// first of them says why.
void TRC1_SetMask(unsigned mask);
unsigned TRC1_GetMask(void);
// Closes the trace file and opens it again by its name (after the file
// was rotated away); nothing when the lines go to stderr. Runs as a
// reload hook (platform/reload_hooks.h) once the trace is in use.
void TRC1_ReopenOutput(void);
// The request id shown in the lines this thread writes; null for none.
// The caller keeps the text alive until it sets null again.
void TRC1_SetRequestId(const char* requestId);
const char* TRC1_GetRequestId(void);
// A test or host may take every line instead of the file; null restores.
typedef void (*TRC1_Sink)(const char* line, void* arg);
void TRC1_SetSink(TRC1_Sink sink, void* arg);

// Value to show for an item or element: "xxxxxxx" when its name is
// "password" (any case), else the value itself.
const char* TRC1_Shown(const char* name, const char* value);
}

extern std::atomic<unsigned> TRC1_generation;

inline unsigned TRC1_MaskOf(TRC1_Point* p) {
  unsigned gen = TRC1_generation.load(std::memory_order_acquire);
  if (p->generation.load(std::memory_order_relaxed) == gen) return p->mask.load(std::memory_order_relaxed);
  return TRC1_Sync(p);
}

// Emits the exit event of a function when it leaves scope.
class TRC1_Scope {
 public:
  TRC1_Scope(TRC1_Point* p, unsigned mask) : point_(p), mask_(mask) {
    if (mask_ & TRC_EVENTS) TRC1_Event(point_, point_->line, 0, 0);
  }
  ~TRC1_Scope() {
    if (mask_ & TRC_EVENTS) TRC1_Event(point_, point_->line, 2, 0);
  }
  TRC1_Scope(const TRC1_Scope&) = delete;
  TRC1_Scope& operator=(const TRC1_Scope&) = delete;

 private:
  TRC1_Point* point_;
  unsigned mask_;
};

// Opens the function's trace point. Use once at the top of a function.
#define TRC_FUNC()                                                                     \
  static TRC1_Point trc1_point_{__func__, (int)sizeof(__func__) - 1, __FILE__, __LINE__, \
                                {0}, {0}};                                            \
  const unsigned trc1_mask_ = TRC1_MaskOf(&trc1_point_);                               \
  TRC1_Scope trc1_scope_(&trc1_point_, trc1_mask_)

// True when any of the classes is on for this function.
#define TRC_ON(cls) ((trc1_mask_ & (cls)) != 0)
// True when all of the classes are on (messages that need two classes).
#define TRC_ALL(cls) ((trc1_mask_ & (cls)) == (cls))

#define TRC_PRINTF(cls, ...)                                                 \
  do {                                                                       \
    if (((cls) & TRC_ALWAYS) || TRC_ON(cls)) TRC1_Log(&trc1_point_, (cls), __LINE__, __VA_ARGS__); \
  } while (0)

#define TRC_DUMP_BYTES(cls, title, data, len)                                \
  do {                                                                       \
    if (TRC_ON(cls)) TRC1_Dump(&trc1_point_, __LINE__, title, data, len);    \
  } while (0)
