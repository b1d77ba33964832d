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
#include "platform/parse_number.h"
#include "hosts/qxcmd/command_runner.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kHostError = 8;
// The gateway takes user ids and passwords of at most 16 characters.
constexpr size_t kMaxCredential = 16;

const char kHelp[] =
    "Usage: qxcmd [options] COMMAND [command arguments]\n"
    "       qxcmd [options] deletesit -s NAME [-f]\n"
    "\n"
    "Runs a command of a command module against a web-services gateway. Each SQL\n"
    "statement the command forms is sent to the gateway as a QX_SQL SOAP request,\n"
    "and the gateway's answer is handed back to the command.\n"
    "\n"
    "Options (before COMMAND):\n"
    "  -g, --gateway URL      gateway to send the statements to (XSP_GATEWAY;\n"
    "                         default http://127.0.0.1:8480/)\n"
    "  -u, --user ID          user id for the hub (XSP_USER). The password is taken\n"
    "                         from XSP_PASSWORD, or asked for on the terminal\n"
    "                         without echo; it is never given on the command line.\n"
    "      --hub ALIAS        hub the gateway should use (XSP_HUB; default: the\n"
    "                         gateway's own choice)\n"
    "  -m, --module PATH      command module (XSP_CMD_MODULE; default\n"
    "                         ../lib/libdeletesit.so beside the qxcmd program)\n"
    "      --messages DIR     message files (XSP_MESSAGES; default\n"
    "                         ../share/messages beside the qxcmd program)\n"
    "      --timeout SECONDS  time allowed for each gateway request, 0 to 86400\n"
    "                         (XSP_GATEWAY_TIMEOUT; default 60; 0: no limit)\n"
    "      --trace MASK       trace classes of the host and the module, hex or\n"
    "                         decimal (XSP_TRACE; default 0x80: errors)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the versions of qxcmd and the module and exit\n"
    "\n"
    "deletesit deletes a situation definition from the hub:\n"
    "  -s, --situation NAME   the situation to delete\n"
    "  -f, --force            delete without asking for confirmation\n"
    "Without --force it asks for y or n on standard input; the end of input\n"
    "counts as n.\n"
    "\n"
    "Exit status: the command's return code (deletesit: 0 deleted or declined,\n"
    "1 no situation name, 2 not authorized, 4 the gateway or hub failed,\n"
    "9 no such situation); 8 when qxcmd could not run the command; 64 for\n"
    "wrong usage, also a user id without a password.\n";

std::string programDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string p(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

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
  std::string gatewayUrl = envOr("XSP_GATEWAY", "http://127.0.0.1:8480/");
  qxcmd::Credentials credentials;
  credentials.user = envOr("XSP_USER", "");
  credentials.hub = envOr("XSP_HUB", "");
  std::string modulePath = envOr("XSP_CMD_MODULE", here + "/../lib/libdeletesit.so");
  std::string messages = envOr("XSP_MESSAGES", "");
  std::string timeoutText = envOr("XSP_GATEWAY_TIMEOUT", "60");
  bool showVersion = false;

  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)option;
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      fputs(kHelp, stdout);
      return 0;
    } else if (a == "-V" || a == "--version") {
      showVersion = true;
    } else if (a == "-g" || a == "--gateway" || a == "-u" || a == "--user" || a == "--hub" || a == "-m" ||
               a == "--module" || a == "--messages" || a == "--timeout" || a == "--trace") {
      const char* v = value(a.c_str());
      if (!v) return usage(("option " + a + " needs a value").c_str());
      if (a == "-g" || a == "--gateway") gatewayUrl = v;
      else if (a == "-u" || a == "--user") credentials.user = v;
      else if (a == "--hub") credentials.hub = v;
      else if (a == "-m" || a == "--module") modulePath = v;
      else if (a == "--messages") messages = v;
      else if (a == "--trace") setenv("XSP_TRACE", v, 1);  // read by each trace layer on first use
      else timeoutText = v;
    } else if (a == "-p" || a == "--password" || a.rfind("--password=", 0) == 0) {
      return usage("the password is never given on the command line: set XSP_PASSWORD or answer the prompt");
    } else if (!a.empty() && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      break;
    }
  }
  // A day is more than any one statement needs; 0 waits without limit.
  int64_t timeout = 0;
  if (XSP_ParseInteger(timeoutText.c_str(), 0, 86400, 0, &timeout) != 0)
    return usage("the timeout must be a number of seconds from 0 to 86400");

  qxcmd::CommandModule module;
  std::string error;
  if (showVersion) {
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
  if (messages.empty()) {
    messages = here + "/../share/messages";
#ifdef QXCMD_SOURCE_MESSAGES
    if (!exists(messages)) messages = QXCMD_SOURCE_MESSAGES;
#endif
  }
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
  qxcmd::HttpGatewayExchange gateway(gatewayUrl, static_cast<long>(timeout));
  return qxcmd::runCommand(command, args, gateway, credentials);
}
