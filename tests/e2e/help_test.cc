// --help of each host, run as the real program, against the table that
// defines its settings: every option and variable of the table is listed
// with its default, the defaults are the known ones, and the programs take
// those defaults when nothing is set.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "hosts/qxcmd/settings.h"
#include "hosts/xspd/settings.h"
#include "hosts/xsphub/command_line.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// Runs of blanks and line breaks as one space.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The help entries by the name that opens them: a line "  NAME ..." and the
// deeper indented lines that continue it, squeezed to one line.
std::map<std::string, std::string> Entries(const std::string& help) {
  std::map<std::string, std::string> entries;
  std::istringstream in(help);
  std::string line, current;
  while (std::getline(in, line)) {
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
      current.clear();
    } else if (indent >= 2 && indent <= 6 && line[indent] != '(') {
      std::string name = line.substr(indent, line.find(' ', indent) - indent);
      if (name.size() == 3 && name[0] == '-' && name[2] == ',')  // "-g, --gateway"
        name = line.substr(indent + 4, line.find(' ', indent + 4) - indent - 4);
      current = name;
      entries[current] = Squeezed(line);
    } else if (!current.empty() && indent > 6) {
      entries[current] += " " + Squeezed(line);
    } else {
      current.clear();
    }
  }
  return entries;
}

void ExpectListed(const std::map<std::string, std::string>& entries, const std::string& name, const char* variable,
                  const std::string& byDefault) {
  SCOPED_TRACE(name);
  auto it = entries.find(name);
  ASSERT_NE(entries.end(), it) << "not in --help";
  if (variable) {
    EXPECT_TRUE(Contains(it->second, variable)) << it->second;
  }
  if (!byDefault.empty()) {
    EXPECT_TRUE(Contains(it->second, "default " + Squeezed(byDefault))) << it->second;
  }
}

// A listening socket on the gateway's default address and port, when this
// host has it free; the programs' defaults are seen by what comes to it.
struct DefaultPort {
  int fd = -1;
  DefaultPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8480);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~DefaultPort() {
    if (fd >= 0) close(fd);
  }
  // What the first client that connected has sent ("" for none).
  std::string FirstRequest() {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    int client = accept(fd, nullptr, nullptr);
    if (client < 0) return "";
    char buffer[256];
    ssize_t n = read(client, buffer, sizeof buffer);
    close(client);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }
};

// Unsets every variable that could stand in for a default.
std::vector<std::string> Unset(std::initializer_list<const char*> names) {
  std::vector<std::string> env;
  for (const char* n : names) env.push_back(std::string(n) + "=");
  return env;
}

TEST(HostHelp, XspdListsEveryOptionWithItsDefault) {
  RunResult help = RunProgram({XspdProgram(), "--help"}, {});
  ASSERT_EQ(0, help.exitCode) << help.err;
  auto entries = Entries(help.out);
  for (const xspd::Setting& s : xspd::SettingTable())
    ExpectListed(entries, s.option ? s.option : s.variable, s.option ? s.variable : nullptr, s.byDefault);

  const std::map<std::string, std::string> known = {
      {"--port", "8480"}, {"--address", "127.0.0.1"}, {"--dir", "HTML"}, {"--trace", "0x80"},
      {"XSP_STOP_TIMEOUT", "30"}, {"XSP_HUB_FILE", "xspxhubs.xml"}, {"--hub-store", "'hubs' beside the file directory"},
  };
  for (const auto& [name, value] : known) ExpectListed(entries, name, nullptr, value);

  // With nothing set, xspd looks for exactly those places and that port.
  TempDir work;
  const std::vector<std::string> nothingSet =
      Unset({"XSP_HTTP_PORT", "XSP_HTTP_ADDRESS", "XSP_DIRECTORY", "XSP_HUB_STORE", "XSP_HUB_FILE"});
  RunResult noFiles = RunProgram({"/bin/sh", "-c", "cd " + work.path() + " && exec " + XspdProgram()}, nothingSet);
  EXPECT_TRUE(Contains(noFiles.err, "the file directory HTML does not exist")) << noFiles.err;
  mkdir((work.path() + "/HTML").c_str(), 0755);
  RunResult noStore = RunProgram({"/bin/sh", "-c", "cd " + work.path() + " && exec " + XspdProgram()}, nothingSet);
  EXPECT_TRUE(Contains(noStore.err, "the hub store ./hubs does not exist")) << noStore.err;

  DefaultPort port;
  if (port.fd < 0) return;  // another program has it; nothing to learn here
  RunResult taken = RunProgram(
      {"/bin/sh", "-c", "cd " + work.path() + " && exec " + XspdProgram() + " --demo"}, nothingSet);
  EXPECT_TRUE(Contains(taken.err, "cannot listen on 127.0.0.1 port 8480")) << taken.err;
}

TEST(HostHelp, QxcmdListsEveryOptionWithItsDefault) {
  RunResult help = RunProgram({QxcmdProgram(), "--help"}, {});
  ASSERT_EQ(0, help.exitCode) << help.err;
  auto entries = Entries(help.out);
  for (const qxcmd::Setting& s : qxcmd::SettingTable()) {
    std::string shown = s.byDefault;
    if (s.kind == qxcmd::DefaultKind::kBesideProgram) shown += " beside the qxcmd program";
    ExpectListed(entries, s.longName, s.variable, shown);
  }
  const std::map<std::string, std::string> known = {
      {"--gateway", "http://127.0.0.1:8480/"}, {"--timeout", "60"}, {"--trace", "0"}};
  for (const auto& [name, value] : known) ExpectListed(entries, name, nullptr, value);

  // With no gateway named, the statement goes to the default one.
  DefaultPort port;
  if (port.fd < 0) return;
  RunResult run = RunProgram({QxcmdProgram(), "--timeout", "1", "deletesit", "-s", "S1", "-f"},
                             Unset({"XSP_GATEWAY", "XSP_USER", "XSP_HUB"}));
  EXPECT_NE(0, run.exitCode);
  std::string request = port.FirstRequest();
  EXPECT_EQ(0u, request.rfind("POST / HTTP/1.1", 0)) << request;
  EXPECT_TRUE(Contains(request, "Host: 127.0.0.1:8480")) << request;
}

TEST(HostHelp, XsphubListsEveryOptionWithItsDefault) {
  RunResult help = RunProgram({XsphubProgram(), "--help"}, {});
  ASSERT_EQ(0, help.exitCode) << help.err;
  auto entries = Entries(help.out);
  for (const xsphub::Option& o : xsphub::OptionTable())
    ExpectListed(entries, o.option ? o.option : o.variable, o.option ? o.variable : nullptr, o.byDefault);
  ExpectListed(entries, "XSP_HUB_BUSY_MS", nullptr, "5000");
  ExpectListed(entries, "--node", nullptr, "NAME");
}

}  // namespace
}  // namespace e2e
