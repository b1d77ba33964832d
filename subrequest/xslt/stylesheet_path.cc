/*
 * Turns a stylesheet name given by a client into a real path. The text of the name is checked
 * first, then the joined path is tested against the directory, and only then is it resolved.
 */
#include "subrequest/xslt/stylesheet_path.h"

#include <climits>
#include <cstring>

#include "platform/file_system.h"

namespace {

bool RealPath(const char* path, std::string* out) {
  char buffer[PATH_MAX];
  if (xsp_fs::Current().Realpath(path, buffer) == nullptr) return false;
  out->assign(buffer);
  return true;
}

// Compares whole segments, so "sub/.." and "a/../b" are caught while "a..b" passes.
bool HasDotDotSegment(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool XSP_PathInsideDirectory(const char* directory, const char* path) {
  if (directory == nullptr || path == nullptr || *path == '\0') return false;
  return xsp_fs::ResolvesInside(directory, path);
}

bool XSP_ResolveStylesheetName(const char* directory, const char* name, std::string* resolved) {
  if (directory == nullptr || name == nullptr) return false;
  std::string text(name);
  if (text.empty() || text[0] == '/' || text.find('\\') != std::string::npos ||
      HasDotDotSegment(text) || text.size() >= PATH_MAX) {
    return false;
  }
  std::string joined = std::string(directory) + "/" + text;
  // The text checks cannot tell where a symbolic link leads, so the joined path needs a test of
  // its own.
  if (!XSP_PathInsideDirectory(directory, joined.c_str())) return false;
  // The output is assigned only on success.
  return RealPath(joined.c_str(), resolved);
}
