/*
 * Holds file texts in one map by path, guarded by one mutex. A find compares the caller's fresh
 * stat result with the kept identity and hands out a copy, so no caller depends on an entry that
 * another thread may drop. A shared counter, raised on each hit and each store, orders the entries
 * by last use for eviction.
 */
#include "subrequest/meta/file_text_cache.h"

#include <cstdint>
#include <map>

#include "platform/mutex.h"

namespace {

// The change time is compared too, so a rewrite of equal size whose modification time was set back
// still shows.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedSeconds = 0, modifiedNanoseconds = 0;
  long long changedSeconds = 0, changedNanoseconds = 0;
  explicit Identity(const struct stat& st)
      : device(st.st_dev),
        inode(st.st_ino),
        size(st.st_size),
        modifiedSeconds(st.st_mtim.tv_sec),
        modifiedNanoseconds(st.st_mtim.tv_nsec),
        changedSeconds(st.st_ctim.tv_sec),
        changedNanoseconds(st.st_ctim.tv_nsec) {}
  Identity() = default;
  bool operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds && changedSeconds == o.changedSeconds &&
           changedNanoseconds == o.changedNanoseconds;
  }
};

struct Kept {
  Identity identity;
  std::string text;
  uint64_t lastUse = 0;
};

xsp::Mutex textsMutex;
std::map<std::string, Kept> texts GUARDED_BY(textsMutex);
uint64_t useCounter GUARDED_BY(textsMutex) = 0;

}  // namespace

bool WSQL_FindFileText(const std::string& path, const struct stat& st, std::string* text) {
  xsp::MutexLock lock(&textsMutex);
  auto found = texts.find(path);
  // An outdated entry stays in the map until it is replaced or evicted.
  if (found == texts.end() || !(found->second.identity == Identity(st))) return false;
  found->second.lastUse = ++useCounter;
  *text = found->second.text;
  return true;
}

void WSQL_KeepFileText(const std::string& path, const struct stat& st, const char* text, size_t length) {
  if (length > kMaxCachedFileTextBytes) return;
  xsp::MutexLock lock(&textsMutex);
  // Erased before making room: replacing one of 64 texts leaves 63, so no other text is pushed
  // out.
  texts.erase(path);
  while (texts.size() >= kMaxCachedFileTexts) {
    auto oldest = texts.begin();
    for (auto it = texts.begin(); it != texts.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    texts.erase(oldest);
  }
  Kept& kept = texts[path];
  kept.identity = Identity(st);
  kept.text.assign(text, length);
  kept.lastUse = ++useCounter;
}

void WSQL_ClearFileTexts() {
  xsp::MutexLock lock(&textsMutex);
  texts.clear();
}
