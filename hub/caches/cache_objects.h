// Objects of a hub's caches: situations with their templates, templates
// with their managed objects and the managed systems those run on, nodes
// with their node lists, online status and installed applications.
//
// Texts copied from fixed-width columns lose their trailing blanks. Once an
// object is published in a cache its names never change; the parts that do
// change later (a node's online mark, refresh time, thru node and
// application list) are safe to read while a refresh writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/linked_list.h"
#include "platform/mutex.h"

class WSQL_Hub;

class Application {
 public:
  // Each text is cut to its field (8, 10, 2 and 16 characters); the name
  // also at its first blank.
  Application(const char* name, int nameLength, const char* version, int versionLength, const char* level,
              int levelLength, const char* timestamp, int timestampLength);
  virtual ~Application();
  const char* getApplName() const { return name_; }
  const char* getVersion() const { return version_; }
  const char* getLevel() const { return level_; }
  const char* getTimestamp() const { return timestamp_; }

 private:
  char name_[9];
  char version_[11];
  char level_[3];
  char timestamp_[17];
};

class Node {
 public:
  Node(const char* name, int length);
  explicit Node(const char* name);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const char* getName() const { return name_; }
  // A copy of the thru node (may change while others read it).
  std::string getThrunodeText() const;
  void setThrunode(const char* thrunode);
  // 'Y' when online, 'N' when known offline, 0 while unknown.
  char getOnline() const { return online_.load(std::memory_order_acquire); }
  // Copies one character.
  void setOnline(const char* online) { online_.store(online ? online[0] : 0, std::memory_order_release); }
  void getRefreshTime(timespec* out) const;
  void setRefreshTime(const timespec* when);
  // Members of a node list (not owned), or null for a plain node.
  LinkedList* getNodeList() const { return nodeList_; }
  // Takes the member list (the list is owned, the members are not). Set
  // before the node is published.
  void addNodeList(LinkedList* list);
  // The applications (owned with their objects), or null until read. The
  // list is complete when it is installed and never changes after, so it
  // needs no lock (lists made for it carry none).
  LinkedList* getApplList() const { return applications_.load(std::memory_order_acquire); }
  // Reads the node's applications from the hub once; 0 or the query status.
  // Defined with the cache logic (hub/cache_logic/), its only caller.
  int getNodeAppls(WSQL_Hub* hub);
  // The application of that name (case-sensitive), or null.
  Application* lookupNodeAppl(const char* name) const;
  // Installs an application list built elsewhere (kept when one is there);
  // nothing may change the list once it is installed.
  void setApplList(LinkedList* list);

 private:
  char name_[33];
  mutable xsp::Mutex mutex_;
  char thrunode_[33] GUARDED_BY(mutex_);
  std::atomic<char> online_;
  // The refresh time in nanoseconds since the epoch, one word so that
  // every request can read it without a lock.
  std::atomic<int64_t> refreshNanos_;
  LinkedList* nodeList_;
  std::atomic<LinkedList*> applications_;
};

class ManagedObj {
 public:
  // The node text is copied whole, the name trimmed.
  ManagedObj(const char* name, int nameLength, const char* node, int nodeLength);
  virtual ~ManagedObj();
  ManagedObj(const ManagedObj&) = delete;
  ManagedObj& operator=(const ManagedObj&) = delete;
  const char* getName() const { return name_; }
  // The row's NODE text: node names separated by ",".
  const char* getNode() const { return node_; }
  LinkedList* getMSList() { return &msList_; }
  // A node list adds its members not yet listed; a plain node itself.
  // The list holds nodes it does not own. 0, or kStatusNoMemory when the
  // list has no room (the members added before stay).
  int addMS(Node* node);

 private:
  char name_[56];
  char* node_;
  WSQL_Lock msLock_;
  LinkedList msList_;
};

class SitTemplate {
 public:
  SitTemplate(const char* name, int nameLength, const char* state, int stateLength);
  virtual ~SitTemplate();
  SitTemplate(const SitTemplate&) = delete;
  SitTemplate& operator=(const SitTemplate&) = delete;
  const char* getTemplate() const { return name_; }
  const char* getState() const { return state_; }
  LinkedList* getMOList() const { return moList_; }
  void setMOList(LinkedList* list);
  // Gives each managed object the nodes its node text names. 0, or
  // kStatusNoMemory when a node or a managed object's list has no room
  // (the lists are then incomplete and the template must not be cached).
  // Defined with the cache logic (hub/cache_logic/), its only caller.
  int buildMSLists(WSQL_Hub* hub);

 private:
  char name_[33];
  char state_[39];
  LinkedList* moList_;
};

class Situation {
 public:
  Situation(const char* name, LinkedList* templates);
  virtual ~Situation();
  Situation(const Situation&) = delete;
  Situation& operator=(const Situation&) = delete;
  const char* getSitName() const { return name_; }
  // Templates of the situation (the list is owned, the templates are not);
  // null when it has none.
  LinkedList* getTemplates() const { return templates_; }

 private:
  char name_[40];
  LinkedList* templates_;
};

// Destroy callbacks for lists that own their objects.
extern "C" void WSQL_DestroyManagedObj(void* object);
extern "C" void WSQL_DestroyApplication(void* object);
// Copies at most length bytes of text (stopping at a NUL) into out of size
// bytes, without trailing blanks; always terminated.
void WSQL_CopyTrimmed(char* out, size_t size, const char* text, int length);
