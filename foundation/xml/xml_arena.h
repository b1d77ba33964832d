// XSP_XMLArena: the memory of one document's tree. Elements, their names,
// attributes and values are carved out of a few large blocks and all given
// back at once when the document goes, instead of being allocated and freed
// one by one (a request's envelope used to cost some thirty allocations).
//
// Nothing is freed before the arena itself: a value that grows moves to a
// larger piece and leaves the old one unused, so growth doubles the space
// as it did with the allocator. Each thread keeps one spare block for its
// next document, so a request's document usually allocates nothing at all.
//
// An arena belongs to its document and, like it, to one thread at a time.
#pragma once

#include <cstddef>

class XSP_XMLArena {
 public:
  XSP_XMLArena() = default;
  ~XSP_XMLArena();
  XSP_XMLArena(const XSP_XMLArena&) = delete;
  XSP_XMLArena& operator=(const XSP_XMLArena&) = delete;

  // size bytes aligned for any object, or null without memory.
  void* allocate(size_t size);
  // A NUL-terminated copy of length bytes of text (of "" for null text),
  // or null without memory.
  char* copy(const char* text, size_t length);
  char* copy(const char* text);

 private:
  struct Block;
  void* ownBlock(size_t size);
  bool newBlock();

  Block* blocks_ = nullptr;  // the newest first; pieces come from the newest
  char* next_ = nullptr;     // free space of the newest block
  size_t left_ = 0;
};
