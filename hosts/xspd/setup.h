// What the server host prepares before it starts the gateway: the shipped
// files it finds, the demo store and pages it creates, and the checks that
// turn a missing directory or a taken port into a clear message.
#pragma once

#include <string>

#include "hosts/xspd/settings.h"

namespace xspd {

// The directory of the running program.
std::string ProgramDirectory();

// The shipped share/ directory: the one configured (XSP_SHARE_DIR), else
// share beside the program (../share, ../../share from build/bin). "" when
// none is found.
std::string FindShareDirectory(const std::string& configured);

bool IsDirectory(const std::string& path);

// The demo hub's names.
extern const char kDemoHub[];

// Creates, when absent, the demo hub database in the hub store (running
// the hub tool) and the file directory with the shipped pages and a hub
// list file serving the demo hub: under /soap, or under /demo when a local
// hub (START mode) takes /soap. Existing files are kept. false with a
// message.
bool PrepareDemo(const Settings& settings, const std::string& share, std::string* error);

// Finds the shipped files, gives the gateway the shipped attribute files
// when none are configured, prepares the demo when asked for, and checks
// that the file directory and the hub store exist. false with a message.
bool PrepareDirectories(Settings* settings, std::string* error);

// Tries to bind address:port the way the server will; false with the
// system's reason when it cannot (port taken, address not local or not
// resolvable). With port 0 only the address is checked. Used to explain a
// start that failed, never before one: the server binds last.
bool CheckListenable(const std::string& address, unsigned port, std::string* error);

}  // namespace xspd
