// WSQL_ResponseBuffer: the growable text buffer in which a request builds
// its answer. Growth doubles the capacity, so appending is amortised O(1).
//
// Two ways to write:
//   - append(data, count) copies bytes after the used part;
//   - operator char*() hands out the write position; the caller prints a
//     NUL-terminated text there (at most freeSpace() characters) and the
//     next getLength(), append() or operator char*() counts it in.
#pragma once

#include <cstdint>
#include <cstring>

class WSQL_ResponseBuffer {
 public:
  // Capacity of a buffer made with size 0.
  static const unsigned long kDefaultSize = 10240;

  // A buffer of size bytes (kDefaultSize for 0) holding the empty text; the
  // spare capacity is not cleared (the used part is always followed by a
  // terminator instead, so the buffer reads as a C string). When the memory
  // cannot be had, the buffer is empty with no capacity (getBuffer() null)
  // and the first append tries again.
  explicit WSQL_ResponseBuffer(unsigned long size);
  ~WSQL_ResponseBuffer();
  WSQL_ResponseBuffer(const WSQL_ResponseBuffer&) = delete;
  WSQL_ResponseBuffer& operator=(const WSQL_ResponseBuffer&) = delete;

  // Copies count bytes after the used part and terminates it. 1 when the
  // buffer could not grow: nothing is appended then.
  int append(const void* data, unsigned long count) {
    // The common case inline: room enough and nothing printed pending.
    if (!pending_ && buffer_ && count <= maxLength_ - length_) {
      memmove(buffer_ + length_, data, count);
      length_ += count;
      buffer_[length_] = '\0';
      return 0;
    }
    return appendGrowing(data, count);
  }
  // Puts count bytes (not from this buffer) before the used part, which
  // moves up; 1 when the buffer could not grow: nothing changes then.
  int prepend(const void* data, unsigned long count);
  // Room for count bytes after the used part, for a writer that puts its
  // bytes there itself and then counts them in with commit(); null when the
  // buffer cannot grow. Any other write in between takes the room back.
  char* tail(unsigned long count) {
    if (!pending_ && buffer_ && count <= maxLength_ - length_) return buffer_ + length_;
    if (reserve(count) != 0) return nullptr;
    return buffer_ + length_;
  }
  // Counts in count bytes written at tail(), at most the count it was given.
  void commit(unsigned long count) {
    length_ += count;
    buffer_[length_] = '\0';
  }
  // Grows the capacity to (maxLength + extra) * 2 bytes, keeping the used
  // bytes; 1 when the memory cannot be had (the buffer is unchanged).
  int reallocBuffer(unsigned long extra);
  // Makes sure at least count characters fit after the used part.
  // 1 when the buffer could not grow.
  int reserve(unsigned long count);
  // Appends printf-formatted text, growing as needed. 1 on failure.
  int appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The write position (see above); it always holds a terminator.
  operator char*();
  // Counts in the text printed at the write position.
  void recalc();

  unsigned long getLength();
  char* getBuffer() const { return buffer_; }
  unsigned long getMaxLength() const { return maxLength_; }
  unsigned long freeSpace();
  // Forgets the contents (the bytes are not erased: an answer handed on
  // from here may still be going out).
  void clear();
  // Gives the memory away (from malloc, the caller frees it), holding the
  // used bytes and their terminator; *length receives their count. The
  // buffer is left empty with no capacity, as one that could not get
  // memory: the next write allocates anew. Null (and 0) when it has none.
  char* release(unsigned long* length);

 private:
  int appendGrowing(const void* data, unsigned long count);

  char* buffer_;
  uint64_t length_;
  uint64_t maxLength_;  // capacity - 1
  bool pending_;
};
