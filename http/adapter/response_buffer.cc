#include "http/adapter/response_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/status.h"
#include "platform/trace.h"

WSQL_ResponseBuffer::WSQL_ResponseBuffer(unsigned long size)
    : buffer_(nullptr), length_(0), maxLength_(0), pending_(false) {
  if (size == 0) size = kDefaultSize;
  // Clearing the whole capacity would cost more than the answer's writing
  // for small answers; the terminator after the used part is what readers need.
  buffer_ = static_cast<char*>(malloc(size));
  if (buffer_) {
    maxLength_ = size - 1;
    buffer_[0] = '\0';
  }
}

WSQL_ResponseBuffer::~WSQL_ResponseBuffer() { free(buffer_); }

int WSQL_ResponseBuffer::reallocBuffer(unsigned long extra) {
  TRC_FUNC();
  uint64_t base = maxLength_ + extra;
  if (base < maxLength_ || base > UINT64_MAX / 2 || base == 0) {
    TRC_PRINTF(TRC_ERROR, "Response buffer cannot grow by %lu bytes", extra);
    return kStatusNoBuffer;
  }
  uint64_t capacity = base * 2;
  char* grown = static_cast<char*>(realloc(buffer_, (size_t)capacity));
  if (!grown) {
    TRC_PRINTF(TRC_ERROR, "Unable to grow response buffer to %llu bytes", (unsigned long long)capacity);
    return kStatusNoBuffer;
  }
  // The old capacity keeps its bytes, the terminator after the used part
  // (or after text printed at the write position) among them.
  if (!buffer_) grown[0] = '\0';
  buffer_ = grown;
  maxLength_ = capacity - 1;
  return 0;
}

int WSQL_ResponseBuffer::reserve(unsigned long count) {
  if (pending_) recalc();
  if (buffer_ && count <= maxLength_ - length_) return 0;
  return reallocBuffer(count);
}

int WSQL_ResponseBuffer::appendGrowing(const void* data, unsigned long count) {
  // Text printed at the write position is counted in first, so that it is
  // kept rather than overwritten.
  if (pending_) recalc();
  if (count == 0) return 0;
  const char* from = static_cast<const char*>(data);
  if (!buffer_ || count > maxLength_ - length_) {
    // Bytes taken from this buffer itself move with it.
    bool inside = buffer_ && from >= buffer_ && from < buffer_ + maxLength_ + 1;
    size_t offset = inside ? (size_t)(from - buffer_) : 0;
    if (reallocBuffer(count) != 0) return kStatusNoBuffer;
    if (inside) from = buffer_ + offset;
  }
  memmove(buffer_ + length_, from, count);
  length_ += count;
  buffer_[length_] = '\0';
  return 0;
}

int WSQL_ResponseBuffer::prepend(const void* data, unsigned long count) {
  if (reserve(count) != 0) return kStatusNoBuffer;
  if (count == 0) return 0;
  // The terminator moves up with the used part.
  memmove(buffer_ + count, buffer_, length_ + 1);
  memcpy(buffer_, data, count);
  length_ += count;
  return 0;
}

int WSQL_ResponseBuffer::appendFormat(const char* format, ...) {
  if (pending_) recalc();
  for (int attempt = 0; attempt < 2; ++attempt) {
    unsigned long room = buffer_ ? (unsigned long)(maxLength_ - length_) : 0;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer_ ? buffer_ + length_ : nullptr, buffer_ ? room + 1 : 0, format, args);
    va_end(args);
    if (n < 0) return kStatusNoBuffer;
    if ((unsigned long)n <= room && buffer_) {
      length_ += (unsigned long)n;
      return 0;
    }
    // What was cut short stays out of the text.
    if (buffer_) buffer_[length_] = '\0';
    if (reallocBuffer((unsigned long)n) != 0) return kStatusNoBuffer;
  }
  return kStatusNoBuffer;
}

WSQL_ResponseBuffer::operator char*() {
  if (pending_) recalc();
  pending_ = true;
  if (!buffer_) return nullptr;
  // Stale bytes after clear() must not be counted in by the next recalc.
  buffer_[length_] = '\0';
  return buffer_ + length_;
}

void WSQL_ResponseBuffer::recalc() {
  pending_ = false;
  if (!buffer_) return;
  // Bounded by the capacity: a writer that left no terminator cannot make
  // the count run past the array.
  length_ += strnlen(buffer_ + length_, (size_t)(maxLength_ - length_));
  buffer_[length_] = '\0';
}

unsigned long WSQL_ResponseBuffer::getLength() {
  if (pending_) recalc();
  return (unsigned long)length_;
}

unsigned long WSQL_ResponseBuffer::freeSpace() { return (unsigned long)(maxLength_ - getLength()); }

void WSQL_ResponseBuffer::clear() {
  length_ = 0;
  pending_ = false;
}

char* WSQL_ResponseBuffer::release(unsigned long* length) {
  if (pending_) recalc();
  char* memory = buffer_;
  if (length) *length = memory ? (unsigned long)length_ : 0;
  buffer_ = nullptr;
  length_ = 0;
  maxLength_ = 0;
  return memory;
}
