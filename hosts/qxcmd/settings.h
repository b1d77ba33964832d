// What the command-line host is told, read once. One table names every
// option: its short and long names, the environment variable it mirrors and
// its default; --help is printed from the same table. The environment is
// read first and the options before the command replace what it says.
#pragma once

#include <string>
#include <vector>

namespace qxcmd {

struct Settings {
  std::string gateway, user, hub, module, messages, timeout, trace, caFile;
  bool help = false;
  bool version = false;
};

// How a row's default is taken.
enum class DefaultKind {
  kNone,           // no default
  kValue,          // byDefault is the value
  kBesideProgram,  // byDefault is a path from the program's directory
  kRule,           // byDefault names what the code decides
};

struct Setting {
  const char* shortName;  // "-g"; nullptr: none
  const char* longName;   // "--gateway"
  const char* argument;   // "URL"; nullptr for a switch
  const char* variable;   // nullptr: none
  std::string byDefault;
  DefaultKind kind;
  std::string meaning;
  std::string Settings::*text;  // nullptr for a switch
  bool Settings::*flag;
};

const std::vector<Setting>& SettingTable();

// The --help text.
std::string HelpText();

// Every setting from its variable, else from its default (a path beside
// the program is taken from programDirectory). An empty variable counts as
// unset.
void ReadEnvironment(const std::string& programDirectory, Settings* settings);

// The default value of the setting held in text.
std::string DefaultOf(std::string Settings::*text, const std::string& programDirectory);

// The options before the command. Returns the index of the command in
// argv (argc when none is given), or -1 with a message for wrong usage.
// Stops at --help, which needs nothing after it.
int ReadCommandLine(int argc, char** argv, Settings* settings, std::string* error);

// "-g, --gateway" as help and messages show a row.
std::string OptionNames(const Setting& setting);

}  // namespace qxcmd
