// Command line of the server host. Every option mirrors an environment
// variable that the gateway reads; parsing only collects the values, and
// ApplyToEnvironment hands them to the gateway.
#pragma once

#include <string>

namespace xspd {

struct Options {
  // Values given on the command line (empty: not given).
  std::string port, address, directory, hubStore, trace;
  bool demo = false;
  bool help = false;
  bool version = false;
  // "START" mode: the local hub served beside the hub list file.
  std::string localHub, node, validate;
};

// Parses argv (both "--opt value" and "--opt=value"). false with a message
// for an unknown option, a missing value or a malformed one.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// Sets the environment variable of each option given (replacing any value
// already there), so that the gateway sees the command line.
void ApplyToEnvironment(const Options& options);

extern const char kUsage[];

}  // namespace xspd
