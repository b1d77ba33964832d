/*
 * Decides whether a name given by a client may be opened, in two stages: the text of the name is
 * checked first, then the place it resolves to. The second stage is needed because a
 * harmless-looking name can still pass through a link that leads out of the directory.
 */
#include "subrequest/meta/contained_file.h"

#include <climits>
#include <cstring>

#include "platform/file_system.h"

namespace {

bool IsPlainRelativeName(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0 || length > kMaxContainedName || name[0] == '/') return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  // A ".." segment anywhere: at the start, between slashes, at the end.
  for (const char* p = name; (p = std::strstr(p, "..")) != nullptr; p += 2) {
    // p[-1] is read only when p is past the start. A name such as "a..b" passes, since its dots
    // are not a whole segment.
    bool startsSegment = p == name || p[-1] == '/';
    bool endsSegment = p[2] == '\0' || p[2] == '/';
    if (startsSegment && endsSegment) return false;
  }
  return true;
}

}  // namespace

bool WSQL_ContainedFilePath(const char* directory, const char* name, std::string* path) {
  if (!directory || !*directory || !name || !IsPlainRelativeName(name)) return false;
  std::string candidate = directory;
  candidate += '/';
  candidate += name;
  if (candidate.size() >= PATH_MAX) return false;
  if (!xsp_fs::ResolvesInside(directory, candidate.c_str())) return false;
  *path = candidate;
  return true;
}
