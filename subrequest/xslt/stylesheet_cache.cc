/*
 * Hands out parsed XSLT stylesheets from a map keyed by path, parsing a file only when no entry
 * matches its present version. XSP_CachedStylesheet stats the file, looks under the lock, parses
 * without it and locks again to store. Callers share ownership with the map, so an entry can be
 * dropped while its stylesheet is in use.
 */
#include "subrequest/xslt/stylesheet_cache.h"

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "platform/file_system.h"
#include "platform/mutex.h"

namespace {

// Nanoseconds and size help tell apart two writes within the same second.
struct FileVersion {
  long long seconds = 0;
  long long nanoseconds = 0;
  long long size = 0;
  bool operator==(const FileVersion& other) const {
    return seconds == other.seconds && nanoseconds == other.nanoseconds && size == other.size;
  }
};

struct CachedStylesheet {
  FileVersion version;
  XSP_Stylesheet stylesheet;
  uint64_t lastUse = 0;
};

xsp::Mutex cacheMutex;
std::map<std::string, CachedStylesheet> cache GUARDED_BY(cacheMutex);
uint64_t useCounter GUARDED_BY(cacheMutex) = 0;

bool VersionOf(const std::string& path, FileVersion* version) {
  struct stat st;
  if (xsp_fs::Current().Stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  version->seconds = static_cast<long long>(st.st_mtim.tv_sec);
  version->nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
  version->size = static_cast<long long>(st.st_size);
  return true;
}

XSP_Stylesheet Parse(const std::string& path) {
  std::string text;
  if (!xsp_fs::ReadWholeFile(path.c_str(), &text)) return nullptr;
  // Checked again on the bytes read, as the file may have grown since the stat; it also keeps the
  // cast to int below in range.
  if (static_cast<long long>(text.size()) > kMaxStylesheetBytes) return nullptr;
  // The real path is the document's base, so that document() and
  // xsl:import resolve relative names inside the file directory.
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return nullptr;
  xsltStylesheetPtr parsed = xsltParseStylesheetDoc(doc);
  if (parsed == nullptr) {
    // A failed parse leaves doc with the caller. On success the stylesheet owns it, and
    // xsltFreeStylesheet frees both.
    xmlFreeDoc(doc);
    return nullptr;
  }
  if (parsed->errors != 0) {
    xsltFreeStylesheet(parsed);
    return nullptr;
  }
  return XSP_Stylesheet(parsed, xsltFreeStylesheet);
}

// Leaves at least one free place: with 64 entries kept, the one with the lowest lastUse goes.
void MakeRoom() REQUIRES(cacheMutex) {
  while (cache.size() >= kMaxCachedStylesheets) {
    auto oldest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    cache.erase(oldest);
  }
}

}  // namespace

XSP_Stylesheet XSP_CachedStylesheet(const std::string& path) {
  // Taken before the file is read: if it changes in between, the entry holds the older version and
  // the next call parses again.
  FileVersion version;
  if (!VersionOf(path, &version) || version.size > kMaxStylesheetBytes) return nullptr;
  {
    xsp::MutexLock lock(&cacheMutex);
    auto found = cache.find(path);
    if (found != cache.end() && found->second.version == version) {
      found->second.lastUse = ++useCounter;
      return found->second.stylesheet;
    }
  }
  // Parsed outside the lock: a slow stylesheet holds up no other request.
  // Two threads may both parse a changed file; the later one is kept.
  XSP_Stylesheet parsed = Parse(path);
  if (parsed == nullptr) return nullptr;
  xsp::MutexLock lock(&cacheMutex);
  // Erased before MakeRoom, so that replacing a changed file in a full cache pushes out no other
  // entry.
  cache.erase(path);
  MakeRoom();
  CachedStylesheet& entry = cache[path];
  entry.version = version;
  entry.stylesheet = parsed;
  entry.lastUse = ++useCounter;
  return parsed;
}

void XSP_ClearStylesheetCache() {
  xsp::MutexLock lock(&cacheMutex);
  cache.clear();
}
