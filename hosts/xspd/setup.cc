#include "hosts/xspd/setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_system.h"

extern char** environ;

namespace xspd {

const char kDemoHub[] = "HUB_DEMO";

namespace {

std::string Parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool Exists(const std::string& path) { return xsp_fs::Exists(path.c_str()); }

// mkdir -p, mode 0755.
bool MakeDirectories(const std::string& path, std::string* error) {
  if (path.empty() || IsDirectory(path)) return true;
  std::string parent = Parent(path);
  if (parent != path && !MakeDirectories(parent, error)) return false;
  if (xsp_fs::Current().Mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create directory " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// Writes a new file through a temporary name, so that a file is either
// absent or complete.
bool WriteNewFile(const std::string& path, const std::string& content, std::string* error) {
  std::string temp = path + ".tmp";
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  int fd = fs.Open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = "cannot write " + temp + ": " + strerror(errno);
    return false;
  }
  bool ok = xsp_fs::WriteAll(fd, content.data(), content.size()) && fs.Fsync(fd) == 0;
  int saved = errno;
  fs.Close(fd);
  if (!ok || fs.Rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    fs.Unlink(temp.c_str());
    *error = "cannot write " + path + ": " + strerror(saved);
    return false;
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string* out, std::string* error) {
  if (xsp_fs::ReadWholeFile(path.c_str(), out)) return true;
  *error = "cannot read " + path + ": " + strerror(errno);
  return false;
}

// Copies the regular files of from/ into to/, keeping files already there.
bool CopyPages(const std::string& from, const std::string& to, std::string* error) {
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  std::vector<std::string> names;
  if (fs.ListDirectory(from.c_str(), &names) != 0) {
    *error = "cannot read the shipped pages in " + from + ": " + strerror(errno);
    return false;
  }
  bool ok = true;
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    std::string source = from + "/" + name, target = to + "/" + name;
    struct stat st;
    if (fs.Stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || Exists(target)) continue;
    std::string content;
    if (!ReadWhole(source, &content, error) || !WriteNewFile(target, content, error)) {
      ok = false;
      break;
    }
  }
  return ok;
}

// The local hub of START mode is served under /soap, and no two hubs may
// share a service: beside it the demo hub has a service of its own.
std::string DemoHubList(bool localHubServed) {
  // One element a line, as the gateway's hub list editors expect.
  return std::string("<ENTERPRISE>\n\n<HUB>\n<RVN_Name>") + kDemoHub + "</RVN_Name>\n<Service_Name>" +
         (localHubServed ? "demo" : "soap") + "</Service_Name>\n<Alias>" + kDemoHub +
         "</Alias>\n</HUB>\n\n</ENTERPRISE>\n";
}

// A hub store on a PostgreSQL server rather than a directory.
bool IsServerStore(const std::string& store) {
  return store.compare(0, 13, "postgresql://") == 0 || store.compare(0, 11, "postgres://") == 0;
}

// Runs the hub tool without a shell; its output goes to ours.
bool CreateDemoHub(const Settings& settings, const std::string& share, std::string* error) {
  const std::string& store = settings.hubStore;
  std::string tool = settings.hubTool.empty() ? ProgramDirectory() + "/xsphub" : settings.hubTool;
  if (!xsp_fs::CanRun(tool.c_str())) {
    *error = "cannot run the hub tool " + tool + " to create the demo hub: " + strerror(errno);
    return false;
  }
  std::vector<std::string> args = {tool, "init", store, "--hub", kDemoHub, "--demo"};
  if (!settings.attributeFiles.empty()) {
    args.push_back("--attr");
    args.push_back(settings.attributeFiles);
  } else if (!share.empty() && IsDirectory(share + "/attr")) {
    args.push_back("--attr");
    args.push_back(share + "/attr");
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *error = "cannot run " + tool + ": " + strerror(rc);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "lost the hub tool: " + std::string(strerror(errno));
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "the hub tool could not create the demo hub in " + (IsServerStore(store) ? "the PostgreSQL store" : store);
    return false;
  }
  return true;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st;
  return xsp_fs::Current().Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramDirectory() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  return Parent(std::string(exe, size_t(n)));
}

std::string FindShareDirectory(const std::string& configured) {
  if (!configured.empty()) return IsDirectory(configured) ? configured : "";
  std::string base = ProgramDirectory();
  for (const std::string& candidate : {base + "/../share", base + "/../../share", base + "/../share/xsp"})
    if (IsDirectory(candidate + "/html") || IsDirectory(candidate + "/attr")) return candidate;
  return "";
}

// " does not exist" or " is not a directory", for a path that is no
// directory.
static std::string WhyNotADirectory(const std::string& path) {
  return xsp_fs::Exists(path.c_str()) ? " is not a directory" : " does not exist";
}

bool PrepareDirectories(Settings* settings, std::string* error) {
  std::string share = FindShareDirectory(settings->shareDirectory);
  if (settings->attributeFiles.empty() && settings->legacyAttributeFiles.empty() && !share.empty() &&
      IsDirectory(share + "/attr")) {
    settings->attributeFiles = share + "/attr";
    setenv("QX_ATTRLIB", settings->attributeFiles.c_str(), 1);
  }
  if (settings->demo && !PrepareDemo(*settings, share, error)) return false;
  if (!IsDirectory(settings->fileDirectory)) {
    *error = "the file directory " + settings->fileDirectory + WhyNotADirectory(settings->fileDirectory) +
             " (give --dir, or --demo to create one)";
    return false;
  }
  if (!IsServerStore(settings->hubStore) && !IsDirectory(settings->hubStore)) {
    *error = "the hub store " + settings->hubStore + WhyNotADirectory(settings->hubStore) +
             " (give --hub-store, or --demo to create one)";
    return false;
  }
  return true;
}

bool PrepareDemo(const Settings& settings, const std::string& share, std::string* error) {
  const std::string& fileDirectory = settings.fileDirectory;
  if (IsServerStore(settings.hubStore)) {
    // Gateways side by side share the store: the first one makes the demo
    // hub, the tool refuses to make it again for the others.
    std::string ignored;
    CreateDemoHub(settings, share, &ignored);
  } else {
    if (!MakeDirectories(settings.hubStore, error)) return false;
    std::string hubFile = settings.hubStore + "/" + kDemoHub + ".db";
    if (!Exists(hubFile) && !CreateDemoHub(settings, share, error)) return false;
  }

  if (!MakeDirectories(fileDirectory, error)) return false;
  if (share.empty() || !IsDirectory(share + "/html")) {
    *error = "cannot find the shipped pages (share/html); set XSP_SHARE_DIR";
    return false;
  }
  if (!CopyPages(share + "/html", fileDirectory, error)) return false;
  std::string list = fileDirectory + "/" + settings.hubFile;
  if (!Exists(list) && !WriteNewFile(list, DemoHubList(!settings.localHub.empty()), error)) return false;
  return true;
}

bool CheckListenable(const std::string& address, unsigned port, std::string* error) {
  // Resolved as the server resolves it: a numeric address or a host name,
  // the first IPv4 or IPv6 answer.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int gai = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  const addrinfo* use = nullptr;
  for (const addrinfo* ai = gai == 0 ? found : nullptr; ai && !use; ai = ai->ai_next)
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) use = ai;
  if (!use) {
    *error = "cannot listen on " + address + ": " + (gai != 0 ? gai_strerror(gai) : "no IPv4 or IPv6 address");
    if (found) freeaddrinfo(found);
    return false;
  }
  int fd = socket(use->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open a socket: ") + strerror(errno);
    freeaddrinfo(found);
    return false;
  }
  // The server reuses addresses in TIME_WAIT too; a live listener still
  // makes bind fail. Port 0 only checks that the address is this host's.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = bind(fd, use->ai_addr, use->ai_addrlen) == 0;
  if (!ok)
    *error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + strerror(errno) +
             (errno == EADDRINUSE ? " (the port is taken)" : "");
  close(fd);
  freeaddrinfo(found);
  return ok;
}

}  // namespace xspd
