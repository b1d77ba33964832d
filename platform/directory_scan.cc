/*
 * Reads the whole listing into memory when a scan is opened, then hands it out one entry at a
 * time. plxOpenDir resolves the list and fills a plxDir, plxReadDir moves its position forward,
 * and plxQueryDirEntry goes from an entry back to its directory. Names and entries handed out
 * point into the plxDir, so they are valid only until plxCloseDir.
 */
#include "platform/directory_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/trace.h"

struct plxDir;

struct plxDirEntry {
  const plxDir* owner;
  // An index still holds when directories grows and moves its strings; a pointer would not.
  size_t directory;  // index into owner->directories
  std::string name;
};

struct plxDir {
  std::vector<std::string> directories;
  std::vector<plxDirEntry> entries;
  size_t next = 0;
};

namespace {

bool isVariableName(const char* s) {
  if (!*s || !(isalpha((unsigned char)*s) || *s == '_')) return false;
  for (; *s; ++s)
    if (!(isalnum((unsigned char)*s) || *s == '_')) return false;
  return true;
}

// Adds the regular files of one directory, sorted by name; false when the
// directory cannot be read.
bool listDirectory(plxDir* d, const std::string& path) {
  TRC_FUNC();
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  std::vector<std::string> listed;
  if (fs.ListDirectory(path.c_str(), &listed) != 0) {
    int err = errno;
    TRC_PRINTF(TRC_ERROR, "Unable to open %s, errno=%d", path.c_str(), err);
    return false;
  }
  std::vector<std::string> names;
  for (std::string& name : listed) {
    std::string full = path + "/" + name;
    struct stat st;
    // An entry that cannot be examined is skipped and does not fail the directory.
    if (fs.Stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  // Added before the entries, so that size() - 1 is this directory's index. A directory without
  // regular files still counts as read.
  d->directories.push_back(path);
  for (std::string& n : names) d->entries.push_back(plxDirEntry{d, d->directories.size() - 1, std::move(n)});
  return true;
}

}  // namespace

extern "C" int plxOpenDir(const char* directories, char mode, plxDir** handle) {
  if (!handle) return kStatusBadParameter;
  *handle = nullptr;
  if (!directories || (mode != 'R' && mode != 'r')) return kStatusBadParameter;
  const char* list = directories;
  if (isVariableName(directories)) {
    const char* value = getenv(directories);
    // With an unset or empty variable the text itself stays the list, so a relative name such as
    // attrs is tried as a directory.
    if (value && *value) list = value;
  }
  plxDir* d = new (std::nothrow) plxDir();
  if (!d) return kStatusNoMemory;
  bool any = false;
  try {
    const char* p = list;
    for (;;) {
      const char* colon = strchr(p, ':');
      // "/a::/b" gives "/a", "" and "/b"; the last has no colon after it and ends the loop.
      std::string path = colon ? std::string(p, colon - p) : std::string(p);
      // An empty element of the list names no directory.
      if (!path.empty() && listDirectory(d, path)) any = true;
      if (!colon) break;
      p = colon + 1;
    }
  } catch (const std::bad_alloc&) {
    // The exception must not cross the C interface; the caller's handle is still null here.
    delete d;
    return kStatusNoMemory;
  }
  if (!any) {
    delete d;
    return kStatusNotFound;
  }
  *handle = d;
  return 0;
}

extern "C" int plxReadDir(plxDir* handle, const char** name, plxDirEntry** entry) {
  if (!handle || !name || !entry) return kStatusBadParameter;
  if (handle->next >= handle->entries.size()) return kStatusNotFound;
  plxDirEntry* e = &handle->entries[handle->next++];
  *name = e->name.c_str();
  *entry = e;
  return 0;
}

extern "C" int plxQueryDirEntry(plxDirEntry* entry, char* directory, size_t size) {
  if (!entry || !directory || size == 0) return kStatusBadParameter;
  const std::string& path = entry->owner->directories[entry->directory];
  // The terminator needs room too: a path of 4 characters takes a size of at least 5.
  if (path.size() >= size) {
    directory[0] = '\0';
    return kStatusBadParameter;
  }
  memcpy(directory, path.c_str(), path.size() + 1);
  return 0;
}

extern "C" void plxCloseDir(plxDir* handle) { delete handle; }
