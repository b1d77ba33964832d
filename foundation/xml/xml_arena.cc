#include "foundation/xml/xml_arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// Under AddressSanitizer every piece is a block of its own, so that a write
// past a name or value is caught as it is with the allocator.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPieceBlocks = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPieceBlocks = true;
#else
constexpr bool kPieceBlocks = false;
#endif
#else
constexpr bool kPieceBlocks = false;
#endif
// A request's envelope fits in one block; larger documents take more.
constexpr size_t kBlockBytes = 4096;

size_t roundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

struct XSP_XMLArena::Block {
  Block* next;
  size_t bytes;  // the whole block, header included
};

namespace {

constexpr size_t kHeader = (sizeof(void*) + sizeof(size_t) + kAlign - 1) & ~(kAlign - 1);

enum class SpareState : uint8_t { kUnused, kOpen, kClosed };

// The thread's spare block. Trivially destructible, so that it stays usable
// during the thread's exit clean-ups; SpareRelease frees the block and
// closes it (documents destroyed after that free their blocks at once).
struct SpareBlock {
  void* block;
  SpareState state;
};
thread_local SpareBlock tSpare;

struct SpareRelease {
  bool armed = false;
  ~SpareRelease() {
    std::free(tSpare.block);
    tSpare.block = nullptr;
    tSpare.state = SpareState::kClosed;
  }
};
thread_local SpareRelease tSpareRelease;

void* takeBlock(size_t bytes) {
  if (bytes == kBlockBytes && tSpare.block) {
    void* block = tSpare.block;
    tSpare.block = nullptr;
    return block;
  }
  return std::malloc(bytes);
}

void giveBlock(void* block, size_t bytes) {
  if (bytes == kBlockBytes && !tSpare.block) {
    if (tSpare.state == SpareState::kUnused) {
      tSpareRelease.armed = true;  // freed at this thread's exit
      tSpare.state = SpareState::kOpen;
    }
    if (tSpare.state == SpareState::kOpen) {
      tSpare.block = block;
      return;
    }
  }
  std::free(block);
}

}  // namespace

XSP_XMLArena::~XSP_XMLArena() {
  while (Block* b = blocks_) {
    blocks_ = b->next;
    giveBlock(b, b->bytes);
  }
}

void* XSP_XMLArena::ownBlock(size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  const size_t bytes = kHeader + size;
  Block* b = static_cast<Block*>(takeBlock(bytes));
  if (!b) return nullptr;
  b->bytes = bytes;
  // Behind the newest block, which keeps serving small pieces.
  if (blocks_) {
    b->next = blocks_->next;
    blocks_->next = b;
  } else {
    b->next = nullptr;
    blocks_ = b;
  }
  return reinterpret_cast<char*>(b) + kHeader;
}

bool XSP_XMLArena::newBlock() {
  Block* b = static_cast<Block*>(takeBlock(kBlockBytes));
  if (!b) return false;
  b->bytes = kBlockBytes;
  b->next = blocks_;
  blocks_ = b;
  next_ = reinterpret_cast<char*>(b) + kHeader;
  left_ = kBlockBytes - kHeader;
  return true;
}

void* XSP_XMLArena::allocate(size_t size) {
  if (size == 0) size = 1;
  if (size > SIZE_MAX - kAlign) return nullptr;
  const size_t need = roundUp(size);
  if (need > left_) {
    // A piece larger than a quarter block gets a block of its own.
    if (kPieceBlocks || need > (kBlockBytes - kHeader) / 4) return ownBlock(kPieceBlocks ? size : need);
    if (!newBlock()) return nullptr;
  }
  char* piece = next_;
  next_ += need;
  left_ -= need;
  return piece;
}

char* XSP_XMLArena::copy(const char* text, size_t length) {
  if (!text) {
    text = "";
    length = 0;
  }
  if (length == SIZE_MAX) return nullptr;
  char* out = static_cast<char*>(allocate(length + 1));
  if (!out) return nullptr;
  if (length) std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

char* XSP_XMLArena::copy(const char* text) { return copy(text, text ? std::strlen(text) : 0); }
