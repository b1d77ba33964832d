#include "foundation/xml/expat_memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Each block starts with a header that says its size class (0: a block of
// malloc's own); the header keeps the caller's part aligned as malloc's.
constexpr size_t kHeader = alignof(std::max_align_t);
constexpr size_t kClassSizes[] = {32, 64, 128};
constexpr unsigned kClasses = sizeof kClassSizes / sizeof kClassSizes[0];
// Blocks kept per class: a document of many distinct names gives the rest
// back to malloc.
constexpr unsigned kMostKept = 128;

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, so that it has no destructor of its own to run before the
// thread's parser is freed: XSP_ReleaseExpatMemory empties it.
struct KeptBlocks {
  FreeBlock* head[kClasses];
  unsigned count[kClasses];
};
thread_local KeptBlocks tKept;

unsigned ClassOf(size_t size) {
  for (unsigned c = 0; c < kClasses; ++c)
    if (size <= kClassSizes[c]) return c + 1;
  return 0;
}

size_t& ClassField(void* block) { return *static_cast<size_t*>(block); }

void* Allocate(size_t size) {
  const unsigned cls = ClassOf(size);
  if (cls) {
    KeptBlocks& kept = tKept;
    if (FreeBlock* block = kept.head[cls - 1]) {
      kept.head[cls - 1] = block->next;
      --kept.count[cls - 1];
      ClassField(block) = cls;
      return reinterpret_cast<char*>(block) + kHeader;
    }
    size = kClassSizes[cls - 1];
  }
  void* block = std::malloc(size + kHeader);
  if (!block) return nullptr;
  ClassField(block) = cls;
  return static_cast<char*>(block) + kHeader;
}

void Free(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  const size_t cls = ClassField(block);
  KeptBlocks& kept = tKept;
  if (cls && kept.count[cls - 1] < kMostKept) {
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = kept.head[cls - 1];
    kept.head[cls - 1] = freed;
    ++kept.count[cls - 1];
    return;
  }
  std::free(block);
}

void* Reallocate(void* p, size_t size) {
  if (!p) return Allocate(size);
  void* block = static_cast<char*>(p) - kHeader;
  const size_t cls = ClassField(block);
  if (!cls) {
    void* grown = std::realloc(block, size + kHeader);
    return grown ? static_cast<char*>(grown) + kHeader : nullptr;
  }
  if (size <= kClassSizes[cls - 1]) return p;
  void* moved = Allocate(size);
  if (!moved) return nullptr;
  std::memcpy(moved, p, kClassSizes[cls - 1]);
  Free(p);
  return moved;
}

const XML_Memory_Handling_Suite kSuite = {Allocate, Reallocate, Free};

}  // namespace

const XML_Memory_Handling_Suite* XSP_ExpatMemory() { return &kSuite; }

void XSP_ReleaseExpatMemory() {
  KeptBlocks& kept = tKept;
  for (unsigned c = 0; c < kClasses; ++c) {
    while (FreeBlock* block = kept.head[c]) {
      kept.head[c] = block->next;
      std::free(block);
    }
    kept.count[c] = 0;
  }
}
