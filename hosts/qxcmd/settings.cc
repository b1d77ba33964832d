#include "hosts/qxcmd/settings.h"

#include <cstdlib>

#include "hosts/help/help_text.h"
#include "platform/setting_defaults.h"

namespace qxcmd {

namespace {

std::string DefaultGateway() {
  return "http://" + std::string(xsp_defaults::kHttpAddress) + ":" + std::to_string(xsp_defaults::kHttpPort) + "/";
}

std::vector<Setting> MakeTable() {
  using S = Settings;
  using K = DefaultKind;
  return {
      {"-g", "--gateway", "URL", "XSP_GATEWAY", DefaultGateway(), K::kValue, "gateway to send the statements to",
       &S::gateway, nullptr},
      {"-u", "--user", "ID", "XSP_USER", "", K::kNone,
       "user id for the hub; its password is taken from XSP_PASSWORD, or asked for on the terminal without echo, "
       "and never given on the command line",
       &S::user, nullptr},
      {nullptr, "--hub", "ALIAS", "XSP_HUB", "the gateway's own choice", K::kRule, "hub the gateway should use",
       &S::hub, nullptr},
      {"-m", "--module", "PATH", "XSP_CMD_MODULE", "../lib/libdeletesit.so", K::kBesideProgram, "command module",
       &S::module, nullptr},
      {nullptr, "--messages", "DIR", "XSP_MESSAGES", "../share/messages", K::kBesideProgram, "message files",
       &S::messages, nullptr},
      {nullptr, "--timeout", "SECONDS", "XSP_GATEWAY_TIMEOUT", "60", K::kValue,
       "time allowed for each gateway request, 0 to 86400; 0: no limit", &S::timeout, nullptr},
      {nullptr, "--trace", "MASK", "XSP_TRACE", xsp_defaults::kTraceMaskText, K::kValue,
       "trace classes of the host and the module, hex or decimal; the default traces errors", &S::trace, nullptr},
      {"-h", "--help", nullptr, nullptr, "", K::kNone, "show this help and exit", nullptr, &S::help},
      {"-V", "--version", nullptr, nullptr, "", K::kNone, "show the versions of qxcmd and the module and exit",
       nullptr, &S::version},
  };
}

const char kHelpHead[] =
    "Usage: qxcmd [options] COMMAND [command arguments]\n"
    "       qxcmd [options] deletesit -s NAME [-f]\n"
    "\n"
    "Runs a command of a command module against a web-services gateway. Each SQL\n"
    "statement the command forms is sent to the gateway as a QX_SQL SOAP request,\n"
    "and the gateway's answer is handed back to the command.\n"
    "\n"
    "Options (before COMMAND):\n";

const char kHelpTail[] =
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

std::string ShownDefault(const Setting& s) {
  return s.kind == DefaultKind::kBesideProgram ? s.byDefault + " beside the qxcmd program" : s.byDefault;
}

std::string DefaultValue(const Setting& s, const std::string& programDirectory) {
  if (s.kind == DefaultKind::kValue) return s.byDefault;
  if (s.kind == DefaultKind::kBesideProgram) return programDirectory + "/" + s.byDefault;
  return "";
}

}  // namespace

const std::vector<Setting>& SettingTable() {
  static const std::vector<Setting> table = MakeTable();
  return table;
}

std::string OptionNames(const Setting& s) {
  return s.shortName ? std::string(s.shortName) + ", " + s.longName : std::string("    ") + s.longName;
}

std::string HelpText() {
  std::vector<xsp_help::Entry> entries;
  for (const Setting& s : SettingTable())
    entries.push_back({OptionNames(s), s.argument ? s.argument : "", s.meaning, s.variable ? s.variable : "",
                       ShownDefault(s)});
  return kHelpHead + xsp_help::Format(entries) + kHelpTail;
}

void ReadEnvironment(const std::string& programDirectory, Settings* settings) {
  for (const Setting& s : SettingTable()) {
    if (!s.text) continue;
    const char* v = s.variable ? getenv(s.variable) : nullptr;
    std::string& value = settings->*s.text;
    value = v && *v ? v : DefaultValue(s, programDirectory);
  }
}

std::string DefaultOf(std::string Settings::*text, const std::string& programDirectory) {
  for (const Setting& s : SettingTable())
    if (s.text == text) return DefaultValue(s, programDirectory);
  return "";
}

int ReadCommandLine(int argc, char** argv, Settings* settings, std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    const Setting* match = nullptr;
    for (const Setting& s : SettingTable())
      if (a == s.longName || (s.shortName && a == s.shortName)) match = &s;
    if (match && match->flag) {
      settings->*match->flag = true;
      if (match->flag == &Settings::help) return i;
    } else if (match) {
      if (i + 1 >= argc) {
        *error = "option " + a + " needs a value";
        return -1;
      }
      settings->*match->text = argv[++i];
    } else if (a == "-p" || a == "--password" || a.rfind("--password=", 0) == 0) {
      *error = "the password is never given on the command line: set XSP_PASSWORD or answer the prompt";
      return -1;
    } else if (!a.empty() && a[0] == '-') {
      *error = "unknown option " + a;
      return -1;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace qxcmd
