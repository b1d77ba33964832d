#include "subrequest/execute/contained_file.h"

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
    bool startsSegment = p == name || p[-1] == '/';
    bool endsSegment = p[2] == '\0' || p[2] == '/';
    if (startsSegment && endsSegment) return false;
  }
  return true;
}

// A symbolic link inside the directory may still lead out of it: the
// resolved file must lie under the resolved directory.
bool ResolvesInside(const char* directory, const char* file) {
  char dir[PATH_MAX];
  char real[PATH_MAX];
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  if (!fs.Realpath(directory, dir) || !fs.Realpath(file, real)) return false;
  size_t n = std::strlen(dir);
  if (std::strncmp(dir, real, n) != 0) return false;
  return real[n] == '/' || (n == 1 && dir[0] == '/');
}

}  // namespace

bool WSQL_ContainedFilePath(const char* directory, const char* name, std::string* path) {
  if (!directory || !*directory || !name || !IsPlainRelativeName(name)) return false;
  std::string candidate = directory;
  candidate += '/';
  candidate += name;
  if (candidate.size() >= PATH_MAX) return false;
  if (!ResolvesInside(directory, candidate.c_str())) return false;
  *path = candidate;
  return true;
}
