// The hub tool's command line, read once. One table names every option:
// the commands that take it, what it takes, the environment variable it
// mirrors and its default; --help is printed from the same table.
#pragma once

#include <string>
#include <vector>

namespace xsphub {

struct Args {
  std::string command, store, hub, node, attr, addUser, validate, statement, file;
  std::string warehouse;  // --warehouse, else XSP_WAREHOUSE; "" for beside the store
  bool demo = false;
  bool validateGiven = false;
  std::vector<std::string> inputs;
  std::string busyMs;  // XSP_HUB_BUSY_MS, checked where a wait is set up
};

// One row: an option, or (option nullptr) a setting read from the
// environment only.
struct Option {
  const char* option;    // "--hub"
  const char* argument;  // "NAME"; nullptr for a switch
  std::vector<std::string> commands;  // the commands that take it
  const char* variable;  // the environment variable; nullptr: none
  std::string byDefault;  // as --help shows it; "" for none
  std::string meaning;
};

const std::vector<Option>& OptionTable();

// The --help text.
std::string HelpText();

// Parses "xsphub COMMAND STORE [options] [arguments]". validHubName judges
// the --hub name. false with a message for wrong usage.
bool ParseArgs(int argc, char** argv, bool (*validHubName)(const std::string&), Args* args, std::string* error);

// Fills what the command line left open from the environment: the
// attribute directories (QX_ATTRLIB, else ATTRLIB) and the wait on a locked
// database (XSP_HUB_BUSY_MS, else its default). An empty variable counts as
// unset.
void ReadEnvironment(Args* args);

}  // namespace xsphub
