/*
 * Builds, links and frees the cached objects. Constructors cut incoming text into fixed-size
 * members through WSQL_CopyTrimmed, so an overlong name is shortened, not rejected. Lists passed
 * to the setters and to Situation change owner: the object holding one deletes it. A node's later
 * changes go through its mutex or its atomics, while its member list is a plain pointer that must
 * be in place before other threads see the node.
 */
#include "hub/caches/cache_objects.h"

#include <cstdlib>
#include <cstring>

#include "foundation/string_util.h"
#include "platform/status.h"
#include "platform/trace.h"

// The cut comes first and the trim second, so a blank left at the end by the cut goes too:
// "ABCDEFG XY" into 9 bytes is cut to "ABCDEFG " and ends as "ABCDEFG". Null text or a length of
// zero or less gives an empty string.
void WSQL_CopyTrimmed(char* out, size_t size, const char* text, int length) {
  size_t n = 0;
  if (text && length > 0) {
    while (n < (size_t)length && n + 1 < size && text[n]) ++n;
  }
  if (n) std::memcpy(out, text, n);
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = '\0';
}

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
int textLength(const char* text) { return text ? (int)std::strlen(text) : 0; }
}  // namespace

extern "C" void WSQL_DestroyManagedObj(void* object) { delete static_cast<ManagedObj*>(object); }
extern "C" void WSQL_DestroyApplication(void* object) { delete static_cast<Application*>(object); }

// --- Application ---------------------------------------------------------

Application::Application(const char* name, int nameLength, const char* version, int versionLength,
                         const char* level, int levelLength, const char* timestamp, int timestampLength) {
  WSQL_CopyTrimmed(name_, sizeof name_, name, nameLength);
  // "XLZ AGENT " is first cut to "XLZ AGEN", then ends here as "XLZ".
  if (char* blank = std::strchr(name_, ' ')) *blank = '\0';
  WSQL_CopyTrimmed(version_, sizeof version_, version, versionLength);
  WSQL_CopyTrimmed(level_, sizeof level_, level, levelLength);
  WSQL_CopyTrimmed(timestamp_, sizeof timestamp_, timestamp, timestampLength);
}

Application::~Application() = default;

// --- Node ----------------------------------------------------------------

Node::Node(const char* name, int length) : online_(0), refreshNanos_(0), nodeList_(nullptr), applications_(nullptr) {
  WSQL_CopyTrimmed(name_, sizeof name_, name, length);
  thrunode_[0] = '\0';
}

Node::Node(const char* name) : Node(name, textLength(name)) {}

Node::~Node() {
  delete applications_.load();
  delete nodeList_;
}

std::string Node::getThrunodeText() const {
  xsp::MutexLock guard(&mutex_);
  return thrunode_;
}

void Node::setThrunode(const char* thrunode) {
  xsp::MutexLock guard(&mutex_);
  WSQL_CopyTrimmed(thrunode_, sizeof thrunode_, thrunode, textLength(thrunode));
}

// One load yields both parts, so seconds and nanoseconds come from the same store: 1500000000
// gives 1 s and 500000000 ns.
void Node::getRefreshTime(timespec* out) const {
  const int64_t nanos = refreshNanos_.load(std::memory_order_acquire);
  out->tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
  out->tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
}

void Node::setRefreshTime(const timespec* when) {
  refreshNanos_.store(static_cast<int64_t>(when->tv_sec) * kNanosPerSecond + when->tv_nsec, std::memory_order_release);
}

void Node::addNodeList(LinkedList* list) {
  // Passing the current list again must not free it. Replacing it frees the old one, and pointers
  // from getNodeList() to that one dangle.
  if (nodeList_ && nodeList_ != list) delete nodeList_;
  nodeList_ = list;
}

// The first list installed wins, since readers may already hold pointers into it. Ownership passes
// either way: a list that loses is deleted here, so callers must go on with getApplList() and not
// their own pointer.
void Node::setApplList(LinkedList* list) {
  LinkedList* expected = nullptr;
  if (!applications_.compare_exchange_strong(expected, list, std::memory_order_acq_rel)) delete list;
}

Application* Node::lookupNodeAppl(const char* name) const {
  TRC_FUNC();
  LinkedList* list = getApplList();
  if (!list) {
    TRC_PRINTF(TRC_DETAIL, "Appl list not initialized yet from Node: %.*s Appl %.*s Not Found", 32, name_, 8,
               name ? name : "");
    return nullptr;
  }
  // Stored names are at most 8 characters without blanks, so a longer or blank-padded name never
  // matches.
  auto* appl = name ? static_cast<Application*>(list->FindValue([name](void* v) {
    return std::strcmp(static_cast<Application*>(v)->getApplName(), name) == 0;
  }))
                    : nullptr;
  if (appl) {
    TRC_PRINTF(TRC_DETAIL, "Appl %.*s found at Node: %.*s", 8, name, 32, name_);
    return appl;
  }
  TRC_PRINTF(TRC_DETAIL, "Appl %.*s Not Found at Node: %.*s", 8, name ? name : "", 32, name_);
  return nullptr;
}

// --- ManagedObj ----------------------------------------------------------

ManagedObj::ManagedObj(const char* name, int nameLength, const char* node, int nodeLength)
    : node_(nullptr), msList_(&msLock_, nullptr) {
  WSQL_CopyTrimmed(name_, sizeof name_, name, nameLength);
  size_t n = 0;
  // The column text may lack a terminator, so the scan stops at nodeLength.
  if (node && nodeLength > 0) n = strnlen(node, (size_t)nodeLength);
  // The extra byte gives empty text a valid "" as well. If the allocation fails, getNode() returns
  // null.
  node_ = static_cast<char*>(std::malloc(n + 1));
  if (node_) {
    if (n) std::memcpy(node_, node, n);
    node_[n] = '\0';
  }
}

ManagedObj::~ManagedObj() { std::free(node_); }

int ManagedObj::addMS(Node* node) {
  if (!node) return kStatusOk;
  // A node list is replaced by its members, one level deep, and is not added itself. With members
  // A and B, a second call finds both listed and the count stays 2.
  if (LinkedList* members = node->getNodeList()) {
    LinkedListIter it(members);
    while (void* member = it.Next()) {
      if (msList_.OnList(member)) continue;
      if (msList_.AppendEntry(member) != kStatusOk) return kStatusNoMemory;
    }
    return kStatusOk;
  }
  return msList_.AppendEntry(node) == kStatusOk ? kStatusOk : kStatusNoMemory;
}

// --- SitTemplate ---------------------------------------------------------

SitTemplate::SitTemplate(const char* name, int nameLength, const char* state, int stateLength) : moList_(nullptr) {
  WSQL_CopyTrimmed(name_, sizeof name_, name, nameLength);
  WSQL_CopyTrimmed(state_, sizeof state_, state, stateLength);
}

SitTemplate::~SitTemplate() { delete moList_; }

void SitTemplate::setMOList(LinkedList* list) {
  // As with a node's member list, setting the same list again keeps it.
  if (moList_ && moList_ != list) delete moList_;
  moList_ = list;
}

// --- Situation -----------------------------------------------------------

Situation::Situation(const char* name, LinkedList* templates) : templates_(templates) {
  WSQL_CopyTrimmed(name_, sizeof name_, name, textLength(name));
}

Situation::~Situation() { delete templates_; }
