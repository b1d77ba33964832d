// What the server host is told, read once. One table names every setting:
// its command-line option, the environment variable it mirrors and its
// default. The command line wins over the environment, the environment
// over the default, and --help is printed from the same table.
#pragma once

#include <string>
#include <vector>

namespace xspd {

struct Settings {
  // Handed to the gateway through their variables (HandToGateway).
  std::string port, address, fileDirectory, hubStore, trace, validate;
  std::string tlsCertificate, tlsKey;
  // START mode: the local hub served beside the hub list file.
  std::string localHub, node;
  bool demo = false;
  bool help = false;
  bool version = false;
  // Read by the host alone.
  std::string hubFile, shareDirectory, hubTool, stopTimeout, mallocArenas;
  // Read by the gateway.
  std::string httpPlain, metrics, readyDeadline;
  std::string attributeFiles;        // QX_ATTRLIB
  std::string legacyAttributeFiles;  // ATTRLIB
};

// One row of the table.
struct Setting {
  const char* option;    // "--port"; nullptr: read from the environment only
  const char* argument;  // what the option takes ("N"); nullptr for a switch
  const char* variable;  // the environment variable; nullptr: none
  std::string byDefault;  // as --help shows it; "" for none
  bool defaultIsValue;    // byDefault is the value taken; else it names a rule
  std::string meaning;
  std::string Settings::*text;  // where a value goes; nullptr for a switch
  bool Settings::*flag;         // where a switch goes
};

const std::vector<Setting>& SettingTable();

// The --help text: every row of the table with its variable and default.
std::string HelpText();

// Collects the options of argv with getopt_long ("--opt value",
// "--opt=value", -h, -V) into settings. false with a message for an
// unknown option, a missing value, a malformed one or an argument that is
// no option.
bool ReadCommandLine(int argc, char** argv, Settings* settings, std::string* error);

// Fills what the command line left open from the environment, else from
// the defaults. An empty variable counts as unset, as the gateway's
// settings do. Values are checked where they are used (CheckNumbers).
void ReadEnvironment(Settings* settings);

// Sets the variable of every setting that has an option, so that the
// gateway serves exactly what xspd resolved (and shows).
void HandToGateway(const Settings& settings);

// The values the environment gave that xspd itself reads (XSP_TRACE,
// XSP_VALIDATE): false with a message naming the variable.
bool CheckEnvironmentValues(const Settings& settings, std::string* error);

// The numbers xspd uses itself, each checked once. false with a message
// naming the variable.
bool CheckPort(const Settings& settings, unsigned* port, std::string* error);
bool CheckStopTimeout(const Settings& settings, int* seconds, std::string* error);
// XSP_MALLOC_ARENAS as a number, 0 when it is not set.
bool CheckMallocArenas(const Settings& settings, int* arenas, std::string* error);

}  // namespace xspd
