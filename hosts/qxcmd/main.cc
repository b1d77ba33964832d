// qxcmd: the command-line host. Loads a command module, registers it, and
// runs one of its commands, sending each statement the command forms to a
// web-services gateway and handing the gateway's answer back.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_info.h"
#include "foundation/string_util.h"
#include "platform/file_system.h"
#include "platform/parse_number.h"
#include "hosts/qxcmd/command_runner.h"
#include "hosts/qxcmd/settings.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kHostError = 8;
// The gateway takes user ids and passwords of at most 16 characters.
constexpr size_t kMaxCredential = 16;

std::string programDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string p(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool exists(const std::string& path) { return xsp_fs::Exists(path.c_str()); }

// Reads the password from the terminal with echo off. False without one.
bool askPassword(const std::string& user, std::string* password) {
  FILE* tty = fopen("/dev/tty", "r+");
  if (!tty) return false;
  fprintf(tty, "Password for %s: ", user.c_str());
  fflush(tty);
  int fd = fileno(tty);
  termios saved{};
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  char line[512];
  bool got = fgets(line, sizeof line, tty) != nullptr;
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  fprintf(tty, "\n");
  fclose(tty);
  if (!got) return false;
  size_t len = strcspn(line, "\r\n");
  password->assign(line, len);
  memset(line, 0, sizeof line);
  return true;
}

int usage(const char* why) {
  fprintf(stderr, "qxcmd: %s\nTry 'qxcmd --help' for more information.\n", why);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string here = programDirectory();
  qxcmd::Settings settings;
  qxcmd::ReadEnvironment(here, &settings);
  std::string error;
  int i = qxcmd::ReadCommandLine(argc, argv, &settings, &error);
  if (i < 0) return usage(error.c_str());
  if (settings.help) {
    fputs(qxcmd::HelpText().c_str(), stdout);
    return 0;
  }
  int64_t mask = 0;
  if (XSP_ParseInteger(settings.trace.c_str(), 0, 0xFFFFFFFFll, 1, &mask) != 0)
    return usage(("--trace (XSP_TRACE) takes a trace mask, hex with 0x or decimal, of 32 bits, not " + settings.trace)
                     .c_str());
  setenv("XSP_TRACE", settings.trace.c_str(), 1);  // read by each trace layer on first use
  qxcmd::Credentials credentials;
  credentials.user = settings.user;
  credentials.hub = settings.hub;
  const std::string& modulePath = settings.module;
  // A day is more than any one statement needs; 0 waits without limit.
  int64_t timeout = 0;
  if (XSP_ParseInteger(settings.timeout.c_str(), 0, 86400, 0, &timeout) != 0)
    return usage(("--timeout (XSP_GATEWAY_TIMEOUT) takes a number of seconds from 0 to 86400, not " + settings.timeout)
                     .c_str());

  qxcmd::CommandModule module;
  if (settings.version) {
    printf("qxcmd (xsp) %s, revision %s\n", XSP_BUILD_VERSION, XSP_BUILD_REVISION);
    if (module.load(modulePath, &error)) {
      const MOD1_BuildInfo* info = module.buildInfo();
      if (info && info->infoCount >= 18)
        printf("%s: built %s %s, build %s (%s)\n", modulePath.c_str(), info->info[0], info->info[1],
               info->info[16], info->info[17]);
    } else {
      printf("command module not loaded: %s\n", error.c_str());
    }
    return 0;
  }
  if (i >= argc) return usage("no command given");
  const std::string commandName = argv[i];

  qxcmd::MessageCatalog catalog;
  std::string messages = settings.messages;
  const std::string defaultMessages = qxcmd::DefaultOf(&qxcmd::Settings::messages, here);
  if (messages.empty()) messages = defaultMessages;
#ifdef QXCMD_SOURCE_MESSAGES
  // Run from the build tree, the messages are found in the sources.
  if (messages == defaultMessages && !exists(messages)) messages = QXCMD_SOURCE_MESSAGES;
#endif
  if (!catalog.load(messages, &error)) fprintf(stderr, "qxcmd: %s\n", error.c_str());
  qxcmd::hostState().catalog = &catalog;

  if (!module.load(modulePath, &error)) {
    fprintf(stderr, "qxcmd: %s\n", error.c_str());
    return kHostError;
  }
  MOD1_CommandFunction command = module.find(commandName);
  if (!command) {
    std::string known;
    for (const std::string& c : module.commands()) known += " " + c;
    fprintf(stderr, "qxcmd: unknown command %s (the module offers:%s)\n", commandName.c_str(), known.c_str());
    return kUsageError;
  }

  // The gateway refuses longer values without saying why; say it here.
  if (credentials.user.size() > kMaxCredential)
    return usage("the user id is longer than 16 characters");
  if (!credentials.user.empty()) {
    const char* fromEnv = getenv("XSP_PASSWORD");
    if (fromEnv) {
      credentials.password = fromEnv;
    } else if (!askPassword(credentials.user, &credentials.password)) {
      // Sending the user id without its password would only be refused by
      // the hub, or run as nobody where the hub does not check.
      fprintf(stderr,
              "qxcmd: no password for %s: set XSP_PASSWORD or run qxcmd on a terminal to be asked; nothing was "
              "sent\n",
              credentials.user.c_str());
      return kUsageError;
    }
  }

  if (credentials.password.size() > kMaxCredential) {
    fprintf(stderr, "qxcmd: the password is longer than 16 characters\n");
    return kUsageError;
  }

  std::vector<std::string> args;
  args.push_back(argv[0]);
  args.push_back(commandName);
  for (int k = i + 1; k < argc; ++k) args.push_back(argv[k]);
  qxcmd::HttpGatewayExchange gateway(settings.gateway, static_cast<long>(timeout), settings.caFile);
  return qxcmd::runCommand(command, args, gateway, credentials);
}
