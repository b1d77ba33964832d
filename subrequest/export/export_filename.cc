/*
 * Turns the name a client gave into the path an export writes, or into a reason for refusing it.
 * WSQL_ExportPlacesFromSettings gathers the directories and the kept files; WSQL_BuildExportName
 * expands the date variable and then takes one of two routes. A name with a slash must pass
 * DirectoryAllowed, while a plain one is put in the export directory. On either route
 * ReachesKeptFile is the last check, comparing resolved directories so that a linked directory
 * does not hide a match.
 */
#include "subrequest/export/export_filename.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"
#include "platform/trace.h"

namespace {

// Empty items are dropped, so "/a::/b:" gives "/a" and "/b", and an empty list gives none.
std::vector<std::string> SplitPaths(const std::string& list) {
  std::vector<std::string> paths;
  size_t at = 0;
  while (at <= list.size()) {
    size_t colon = list.find(':', at);
    std::string item = list.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (!item.empty()) paths.push_back(item);
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return paths;
}

bool Resolve(const std::string& path, std::string* resolved) {
  char buffer[PATH_MAX];
  if (!xsp_fs::Current().Realpath(path.c_str(), buffer)) return false;
  *resolved = buffer;
  return true;
}

void SplitPath(const std::string& path, std::string* parent, std::string* leaf) {
  size_t slash = path.rfind('/');
  *parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file path names, its directory's links followed ("" when that
// directory cannot be resolved): two names of one file give one text.
std::string FileIdentity(const std::string& path) {
  std::string parent, leaf, where;
  SplitPath(path, &parent, &leaf);
  // Just the directory is resolved, so the file need not exist yet.
  if (!Resolve(parent, &where)) return std::string();
  return where + (where == "/" ? "" : "/") + leaf;
}

bool ReachesKeptFile(const std::string& path, const std::vector<std::string>& kept) {
  const std::string file = FileIdentity(path);
  // An empty identity must not be compared: a kept file whose directory cannot be resolved also
  // gives "", and the two would match.
  if (file.empty()) return false;
  for (const std::string& name : kept)
    if (FileIdentity(name) == file) return true;
  return false;
}

// True when the directory that will hold path lies inside one of allowed,
// links followed. The file itself may not exist yet.
bool DirectoryAllowed(const std::string& path, const std::vector<std::string>& allowed) {
  std::string parent, leaf;
  SplitPath(path, &parent, &leaf);
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  std::string where;
  if (!Resolve(parent, &where)) return false;
  for (const std::string& directory : allowed) {
    std::string root;
    if (!Resolve(directory, &root)) continue;
    // The character after the prefix must be a slash: with root "/data/exp", "/data/exp/x" passes
    // but "/data/export" has an 'o' at index 9 and fails. A root of "/" already ends in the slash,
    // so it skips that test.
    if (where == root || (where.compare(0, root.size(), root) == 0 && (root == "/" || where[root.size()] == '/')))
      return true;
  }
  return false;
}

}  // namespace

WSQL_ExportPlaces WSQL_ExportPlacesFromSettings(const char* fileDirectory) {
  const std::string files = fileDirectory ? fileDirectory : "";
  WSQL_ExportPlaces places;
  places.exportDirectory = OSL1_GetEnv("XSP_EXPORT_DIRECTORY", files.c_str());
  const char* dirs = OSL1_GetEnv("XSP_EXPORT_DIRS", nullptr);
  // An empty setting counts as unset. With no file directory either, the list is empty and names
  // that hold a path are refused.
  places.allowedDirs = SplitPaths(dirs && *dirs ? dirs : files);
  if (!files.empty()) {
    const std::string hubFile = files + "/" + OSL1_GetEnv("XSP_HUB_FILE", xsp_defaults::kHubFile);
    const std::string editorFile = files + "/_" + OSL1_GetEnv("XSP_HUB_FILE", xsp_defaults::kHubFile);
    places.keptFiles = {hubFile, editorFile, editorFile + "~"};
  }
  return places;
}

// Sets *built before each return, refusals included, so the caller can show the name in its fault.
WSQL_ExportNameResult WSQL_BuildExportName(const char* filename, const dateTimeVariableParms& dateTime,
                                           const WSQL_ExportPlaces& places, std::string* built) {
  TRC_FUNC();
  // The expansion is never longer than the name it expands.
  std::vector<char> expanded(std::strlen(filename) + 1, '\0');
  insertDateTimeValue(filename, expanded.data(), &dateTime);
  std::string name(expanded.data());

  if (std::strchr(filename, '/')) {
    *built = name;
    if (built->size() > kMaxExportName) return kExportNameTooLong;
    if (!DirectoryAllowed(name, places.allowedDirs) || ReachesKeptFile(name, places.keptFiles))
      return kExportNameNotAllowed;
    return kExportNameOk;
  }
  // A plain "." also ends here, as a name not written rather than one not allowed.
  if (name.size() <= 1) {
    *built = name;
    return kExportNameNotWritten;
  }
  if (name == "..") {
    *built = name;
    return kExportNameNotAllowed;
  }
  // Short names go to the export directory as well, never to wherever the
  // process happens to run.
  std::string directory = places.exportDirectory;
  if (directory.empty()) {
    *built = name;
  } else {
    *built = directory + (directory.back() == '/' ? "" : "/") + name;
  }
  if (name.size() <= 2) TRC_PRINTF(TRC_FLOW, "QX_Export filename \"%s\"", built->c_str());
  // The limit covers directory and name together: a directory of 20 characters plus the slash
  // leaves 239 for the name.
  if (built->size() > kMaxExportName) return kExportNameTooLong;
  return ReachesKeptFile(*built, places.keptFiles) ? kExportNameNotAllowed : kExportNameOk;
}
