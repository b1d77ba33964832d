/*
 * Turns one table of option rows into the settings the host runs with, and into its help text.
 * ReadEnvironment walks the rows and gives each text setting its variable's value or its default;
 * ReadCommandLine then runs getopt_long over argv and overwrites what was given there, so calling
 * them the other way round would let the environment win. Rows reach into Settings through member
 * pointers, which keeps the storing generic: a row with a text pointer takes a value, a row with a
 * flag pointer is a switch. The table is built on first use and shared by reference.
 */
#include "hosts/qxcmd/settings.h"

#include <getopt.h>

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
  // Row order matters twice: help lists the rows in this order, and ReadCommandLine takes the
  // index getopt_long reports as a position in this table. A row sets exactly one of the two
  // member pointers at its end.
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
      {nullptr, "--messages", "DIR", "XSP_MESSAGES", "../share/xsp/messages", K::kBesideProgram, "message files",
       &S::messages, nullptr},
      {nullptr, "--timeout", "SECONDS", "XSP_GATEWAY_TIMEOUT", "60", K::kValue,
       "time allowed for each gateway request, 0 to 86400; 0: no limit", &S::timeout, nullptr},
      {nullptr, "--ca-file", "FILE", "XSP_CA_FILE", "the system's certificates", K::kRule,
       "PEM certificates an https gateway's certificate is checked against", &S::caFile, nullptr},
      {nullptr, "--trace", "MASK", "XSP_TRACE", "0", K::kValue,
       "trace classes of the host and the module, hex with 0x or decimal (0x80 traces errors); the default "
       "traces nothing",
       &S::trace, nullptr},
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
    "9 no such situation); 8 when qxcmd could not run the command; 2 for\n"
    "wrong usage (an unknown option, a bad value, a user id without a\n"
    "password) before anything is sent.\n";

// For --module this gives "../lib/libdeletesit.so beside the qxcmd program".
std::string ShownDefault(const Setting& s) {
  return s.kind == DefaultKind::kBesideProgram ? s.byDefault + " beside the qxcmd program" : s.byDefault;
}

std::string DefaultValue(const Setting& s, const std::string& programDirectory) {
  if (s.kind == DefaultKind::kValue) return s.byDefault;
  if (s.kind == DefaultKind::kBesideProgram) return programDirectory + "/" + s.byDefault;
  // The words of a kRule row, such as "the gateway's own choice", are for help only and must not
  // land in a setting, so such a setting stays empty.
  return "";
}

}  // namespace

const std::vector<Setting>& SettingTable() {
  static const std::vector<Setting> table = MakeTable();
  return table;
}

std::string OptionNames(const Setting& s) {
  // Four spaces take the place of "-g, ", so that long names line up in a column.
  return s.shortName ? std::string(s.shortName) + ", " + s.longName : std::string("    ") + s.longName;
}

std::string HelpText() {
  std::vector<xsp_help::Entry> entries;
  // A std::string cannot be made from a null pointer, so a missing argument or variable becomes an
  // empty string.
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
    // The assignment also happens when the default is empty, so nothing the setting held before
    // survives.
    value = v && *v ? v : DefaultValue(s, programDirectory);
  }
}

std::string DefaultOf(std::string Settings::*text, const std::string& programDirectory) {
  for (const Setting& s : SettingTable())
    if (s.text == text) return DefaultValue(s, programDirectory);
  return "";
}

int ReadCommandLine(int argc, char** argv, Settings* settings, std::string* error) {
  // getopt_long over the table; "+" stops at the command, whose own
  // options follow it.
  const std::vector<Setting>& table = SettingTable();
  std::vector<option> longOptions;
  // The ":" after "+" makes a missing value come back as ':' instead of '?', which keeps the two
  // errors below apart.
  std::string shortOptions = "+:";
  for (const Setting& s : table) {
    // The + 2 skips the "--", as getopt_long wants the bare name. With a null flag and 0 as the
    // value, a long option returns 0 and is known by index alone.
    longOptions.push_back({s.longName + 2, s.text ? required_argument : no_argument, nullptr, 0});
    if (s.shortName) shortOptions += std::string(1, s.shortName[1]) + (s.text ? ":" : "");
  }
  // The password has an option only to refuse it.
  longOptions.push_back({"password", optional_argument, nullptr, 0});
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // The optional value lets a bare -p through as 'p', so it gets the password message and not
  // "needs a value".
  shortOptions += "p::";
  // Zero makes glibc start its scan afresh, so the function can be called again in one process.
  optind = 0;
  opterr = 0;
  for (;;) {
    int index = -1;
    int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &index);
    if (c == -1) break;
    const char* offending = argv[optind - 1] ? argv[optind - 1] : "";
    // optopt holds the letter of an unknown short option and is 0 for an unknown long one, where
    // the argument just read is named.
    if (c == '?') {
      *error = std::string("unknown option ") + (optopt ? std::string("-") + char(optopt) : offending);
      return -1;
    }
    if (c == ':') {
      std::string name = optopt ? std::string("-") + char(optopt) : std::string(offending);
      *error = "option " + name.substr(0, name.find('=')) + " needs a value";
      return -1;
    }
    const Setting* match = nullptr;
    // The password entry sits one past the last row, so its index equals table.size() and leaves
    // match null, as does -p.
    if (index >= 0 && size_t(index) < table.size()) {
      match = &table[size_t(index)];
    } else if (index < 0 && c != 'p') {
      for (const Setting& s : table)
        if (s.shortName && s.shortName[1] == c) match = &s;
    }
    if (!match) {
      *error = "the password is never given on the command line: set XSP_PASSWORD or answer the prompt";
      return -1;
    }
    if (match->flag) {
      settings->*match->flag = true;
      if (match->flag == &Settings::help) return optind;
      continue;
    }
    // An empty value, as in --hub=, replaces what the environment said, while an empty variable
    // counts as unset.
    settings->*match->text = optarg ? optarg : "";
  }
  return optind;
}

}  // namespace qxcmd
