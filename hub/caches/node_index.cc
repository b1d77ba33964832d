/*
 * Hashes node names into a table probed slot by slot, letting find() run beside a single adder.
 * Release stores in add() and put() pair with the acquire loads in find(), so a pointer is seen
 * only after what it points to. Slots are never emptied and at least half stay free, which is what
 * ends every probe.
 */
#include "hub/caches/node_index.h"

#include <cstring>
#include <new>

#include "hub/caches/cache_objects.h"

namespace {
// Must be a power of two, because slots - 1 serves as the bit mask; doubling keeps it so.
constexpr size_t kFirstSlots = 64;
}

WSQL_NodeIndex::WSQL_NodeIndex() : table_(makeTable(kFirstSlots, nullptr)) {}

// Frees the current table and each one it replaced, but not the nodes. No reader may still be
// running.
WSQL_NodeIndex::~WSQL_NodeIndex() {
  Table* t = table_.load(std::memory_order_relaxed);
  while (t) {
    Table* older = t->older;
    delete[] t->slots;
    delete t;
    t = older;
  }
}

uint64_t WSQL_NodeIndex::hashOf(const char* name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h ^= *p;
    h *= 1099511628211ull;
  }
  return h;
}

WSQL_NodeIndex::Table* WSQL_NodeIndex::makeTable(size_t slots, Table* older) {
  auto* table = new (std::nothrow) Table{slots - 1, 0, older, nullptr};
  if (!table) return nullptr;
  table->slots = new (std::nothrow) std::atomic<Node*>[slots];
  if (!table->slots) {
    delete table;
    return nullptr;
  }
  for (size_t i = 0; i < slots; ++i) table->slots[i].store(nullptr, std::memory_order_relaxed);
  return table;
}

// Writes node into the first free slot of its probe sequence; the node is
// complete before the release store makes it visible.
void WSQL_NodeIndex::put(Table* table, Node* node) {
  // The mask wraps the probe: with 64 slots, 63 is followed by 0. Without a free slot this would
  // never end.
  for (size_t i = hashOf(node->getName()) & table->mask;; i = (i + 1) & table->mask) {
    if (!table->slots[i].load(std::memory_order_relaxed)) {
      table->slots[i].store(node, std::memory_order_release);
      ++table->used;
      return;
    }
  }
}

Node* WSQL_NodeIndex::find(const char* name) const {
  const Table* table = table_.load(std::memory_order_acquire);
  if (!table || !name) return nullptr;
  for (size_t i = hashOf(name) & table->mask;; i = (i + 1) & table->mask) {
    Node* node = table->slots[i].load(std::memory_order_acquire);
    // put() takes the first free slot, so the name cannot lie beyond an empty one.
    if (!node) return nullptr;
    if (std::strcmp(node->getName(), name) == 0) return node;
  }
}

bool WSQL_NodeIndex::add(Node* node) {
  Table* table = table_.load(std::memory_order_relaxed);
  if (!table || !node) return false;
  if (find(node->getName())) return true;
  // With 64 slots, the 32nd node still fits (64 > 64 is false); the 33rd makes 66 and doubles the
  // table first.
  if ((table->used + 1) * 2 > table->mask + 1) {
    // The bigger table is filled before it is published: a reader sees
    // either the old table or the new one complete.
    Table* bigger = makeTable((table->mask + 1) * 2, table);
    if (!bigger) return false;
    for (size_t i = 0; i <= table->mask; ++i)
      if (Node* kept = table->slots[i].load(std::memory_order_relaxed)) put(bigger, kept);
    table_.store(bigger, std::memory_order_release);
    table = bigger;
  }
  put(table, node);
  return true;
}
