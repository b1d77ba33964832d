#include "hosts/xspd/options.h"

#include <cstdlib>
#include <cstring>

#include "platform/parse_number.h"

namespace xspd {

const char kUsage[] =
    "usage: xspd [options]\n"
    "\n"
    "Serves the web-services gateway over HTTP until SIGINT or SIGTERM.\n"
    "\n"
    "  --port N          listening port (XSP_HTTP_PORT, default 8480; 0 picks a free one)\n"
    "  --address A       listening address or host name (XSP_HTTP_ADDRESS, default\n"
    "                    127.0.0.1)\n"
    "  --dir D           file directory with the pages and the hub list file\n"
    "                    (XSP_DIRECTORY, default HTML)\n"
    "  --hub-store S     hub store directory (XSP_HUB_STORE, default 'hubs' beside the\n"
    "                    file directory)\n"
    "  --trace MASK      trace classes, hex or decimal (XSP_TRACE, default 0x80: errors)\n"
    "  --demo            create, when absent, a demo hub store (hub HUB_DEMO) and a file\n"
    "                    directory serving it as alias HUB_DEMO under /soap, in ./xsp-demo\n"
    "                    unless --dir and --hub-store say otherwise; then serve them\n"
    "  --local-hub RVN   serve the local hub RVN of the hub store in START mode\n"
    "  --node NODE       the local hub's node name (default: the RVN name)\n"
    "  --validate yes|no the host's VALIDATE setting in START mode (XSP_VALIDATE)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Other settings are read from the environment: XSP_HUB_FILE, XSP_DEFAULTFILE,\n"
    "XSP_MAX_BODY, XSP_TRACE_FILE, QX_ATTRLIB (attribute files; default share/attr),\n"
    "XSP_SHARE_DIR (the shipped pages and attribute files), XSP_STOP_TIMEOUT (seconds a\n"
    "stop may take before xspd gives up, default 30).\n"
    "Prints \"listening on http://ADDRESS:PORT/\" once it serves; exits 0 after a clean stop.\n";

namespace {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  struct Valued {
    const char* name;
    std::string* target;
  } valued[] = {
      {"--port", &o->port},         {"--address", &o->address},     {"--dir", &o->directory},
      {"--hub-store", &o->hubStore}, {"--trace", &o->trace},        {"--local-hub", &o->localHub},
      {"--node", &o->node},         {"--validate", &o->validate},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      continue;
    }
    if (arg == "--version") {
      o->version = true;
      continue;
    }
    if (arg == "--demo") {
      o->demo = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    Valued* match = nullptr;
    for (Valued& v : valued)
      if (name == v.name) match = &v;
    if (!match) {
      *error = "unknown option " + arg;
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      *error = name + " needs a value";
      return false;
    }
    *match->target = value;
  }
  if (!o->port.empty()) {
    int port = 0;
    if (!AllDigits(o->port) || XSP_ParseInt(o->port.c_str(), 0, 65535, &port) != 0) {
      *error = "--port takes a number from 0 to 65535, not " + o->port;
      return false;
    }
  }
  if (!o->validate.empty()) {
    std::string v;
    for (char c : o->validate) v += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (v != "YES" && v != "NO") {
      *error = "--validate takes yes or no";
      return false;
    }
    o->validate = v;
  }
  if (!o->node.empty() && o->localHub.empty()) {
    *error = "--node needs --local-hub";
    return false;
  }
  return true;
}

void ApplyToEnvironment(const Options& o) {
  struct {
    const char* variable;
    const std::string& value;
  } pairs[] = {
      {"XSP_HTTP_PORT", o.port},     {"XSP_HTTP_ADDRESS", o.address}, {"XSP_DIRECTORY", o.directory},
      {"XSP_HUB_STORE", o.hubStore}, {"XSP_TRACE", o.trace},          {"XSP_VALIDATE", o.validate},
  };
  for (const auto& p : pairs)
    if (!p.value.empty()) setenv(p.variable, p.value.c_str(), 1);
}

}  // namespace xspd
