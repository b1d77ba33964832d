// The nodes of a hub's node cache by name, for look-ups that take no lock.
//
// Nearly every request looks up nodes the cache already holds ("*ALL_RVN"
// and the node lists of its statement); the cache list itself is searched
// under the hub's cache lock. The index answers those look-ups without
// any lock: nodes are only added, under the cache lock, and never removed
// while the hub lives, so a reader sees either a node in full or not yet.
//
// An open-addressing table of node pointers. A table that fills past half
// is replaced by one twice its size; the old one is kept until the index
// is destroyed, because a reader may still be probing it (all the tables
// together hold at most twice the slots of the last).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class Node;

class WSQL_NodeIndex {
 public:
  WSQL_NodeIndex();
  ~WSQL_NodeIndex();
  WSQL_NodeIndex(const WSQL_NodeIndex&) = delete;
  WSQL_NodeIndex& operator=(const WSQL_NodeIndex&) = delete;

  // The node named name, or null. Any thread, no lock.
  Node* find(const char* name) const;
  // Adds node under its name unless a node of that name is there already
  // (the first one added stays, as the first one in the cache list is the
  // one a search of the list finds). Under the hub's cache lock. False
  // without memory: the node is then only found through the list.
  bool add(Node* node);

 private:
  struct Table {
    size_t mask;  // slots - 1
    size_t used;  // written only by adders, under the cache lock
    Table* older;
    std::atomic<Node*>* slots;
  };

  static uint64_t hashOf(const char* name);
  static Table* makeTable(size_t slots, Table* older);
  static void put(Table* table, Node* node);

  std::atomic<Table*> table_;
};
