// Loading a command module and running one of its commands by the host's
// call protocol: call the command, send the statement it formed to the
// gateway, hand the answer back on the next call, until it says it is done.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "command/command_host.h"
#include "hosts/qxcmd/gateway_exchange.h"
#include "hosts/qxcmd/message_catalog.h"

namespace qxcmd {

// What the calls a module makes into the host (getUserAuthorization,
// displayMsg, plxRegisterModule) work with. One per process.
struct HostState {
  FILE* out = stdout;  // information messages and prompts
  FILE* err = stderr;  // error messages and diagnostics
  const MessageCatalog* catalog = nullptr;
  unsigned char authorized = 1;
  const MOD1_ModuleData* registered = nullptr;
};
HostState& hostState();

// Shows a message: errors (an identifier ending in E) on err, the others on
// out; prompts without a line end.
void showMessage(const std::string& id, const std::vector<std::string>& inserts,
                 const std::string& file = std::string());

class CommandModule {
 public:
  CommandModule() = default;
  ~CommandModule();
  CommandModule(const CommandModule&) = delete;
  CommandModule& operator=(const CommandModule&) = delete;

  // Loads the library and registers it through its module entry.
  bool load(const std::string& path, std::string* error);
  // The named command (case-insensitive), or null.
  MOD1_CommandFunction find(const std::string& command) const;
  std::vector<std::string> commands() const;
  // The module's build identification, or null when it has none.
  const MOD1_BuildInfo* buildInfo() const;

 private:
  void* handle_ = nullptr;
  const MOD1_ModuleData* module_ = nullptr;
};

// The response text a command gets for the gateway's answer. A success
// envelope goes through as it came. A SOAP fault (the gateway sends those
// with HTTP 200) or an HTTP error status becomes "500 Request Failure",
// with the HTTP status when it was another one and the fault's code and
// string: the failure marks a command of this protocol looks for. The
// fault's detail stays out, since it may echo the statement (and a
// situation name holding "79" would then read as done).
std::string responseForCommand(const std::string& answer);

// Runs one command to its end. args holds the program name, the command
// name and the command's own arguments. The result is the command's return
// code, or 8 when the run broke off (the command never finished).
int runCommand(MOD1_CommandFunction command, const std::vector<std::string>& args,
               GatewayExchange& gateway, const Credentials& credentials);

}  // namespace qxcmd
