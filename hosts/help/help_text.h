// Lays out a host's --help from its table of settings: one entry a setting,
// the name and its argument in a column, then what it means, the variable
// it mirrors and its default, wrapped to 80 columns.
#pragma once

#include <string>
#include <vector>

namespace xsp_help {

struct Entry {
  std::string name;       // "--port", "-g, --gateway" or a variable
  std::string argument;   // "N"; "" for a switch
  std::string meaning;
  std::string variable;   // the environment variable it mirrors; "" for none
  std::string byDefault;  // "" for none
};

// A host's settings as --help lists them: those set by an option, and
// those read from the environment only.
struct Sections {
  std::vector<Entry> options, environment;
  // One setting: option nullptr when it is read from its variable only;
  // argument nullptr for a switch, variable nullptr for none.
  void Add(const char* option, const char* argument, const char* variable, const std::string& meaning,
           const std::string& byDefault);
};

// "  --port N              listening port (XSP_HTTP_PORT, default 8480)\n"
std::string Format(const std::vector<Entry>& entries);

}  // namespace xsp_help
