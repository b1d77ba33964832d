#include "hosts/xsphub/command_line.h"

#include <getopt.h>

#include <cstdlib>

#include "hosts/help/help_text.h"
#include "platform/setting_defaults.h"

namespace xsphub {

namespace {

const std::vector<std::string> kCommands = {"init", "user", "sql", "backup", "restore", "copy", "snapshots"};
// The commands that work on one hub (and so need --hub).
const std::vector<std::string> kHubCommands = {"init", "user", "sql", "backup", "restore", "copy"};

// Each command's line and what it does.
struct Command {
  const char* name;
  const char* synopsis;
  const char* description;
};
const Command kCommandHelp[] = {
    {"init", "xsphub init STORE --hub NAME [--node NODE] [--attr DIRS] [--demo]",
     "creates the hub database STORE/NAME.db with the tables of the attribute files in DIRS."},
    {"user", "xsphub user STORE --hub NAME [--add USER] [--validate on|off]",
     "adds a user or switches the hub's user validation."},
    {"sql", "xsphub sql STORE --hub NAME [--input VALUE]... 'STATEMENT'",
     "runs one statement in the hub's dialect, prints the SQLite (or PostgreSQL) statement it became and the rows."},
    {"backup", "xsphub backup STORE --hub NAME FILE",
     "copies the hub database into FILE, also while a gateway works on it: one consistent snapshot, written as a "
     "single file and renamed into place."},
    {"restore", "xsphub restore STORE --hub NAME FILE",
     "copies the backup FILE into the hub database in one transaction, also while a gateway works on it (its "
     "readers see the old content or the new, never a mix). Never replace a hub's database file by a copy or "
     "rename while a gateway has it open; use restore."},
    {"copy", "xsphub copy STORE --hub NAME TARGET",
     "makes the hub anew in the store TARGET with every row of its tables, users and settings: from a directory "
     "of hub files to a PostgreSQL store (postgresql://...) and back. STORE is read in one snapshot."},
    {"snapshots", "xsphub snapshots STORE [--warehouse FILE]",
     "lists the snapshots that QX_Export has put into the warehouse: its number, write time, origin node, hubs, "
     "user id and size of each. The warehouse is FILE, else warehouse.db beside STORE."},
};

std::vector<Option> MakeTable() {
  return {
      {"--hub", "NAME", kHubCommands, nullptr, "", "the hub; its database is STORE/NAME.db (required)"},
      {"--warehouse", "FILE", {"snapshots"}, "XSP_WAREHOUSE", "warehouse.db beside STORE", "the warehouse database"},
      {"--node", "NODE", {"init"}, nullptr, "NAME", "the hub's own node name"},
      {"--attr", "DIRS", {"init"}, "QX_ATTRLIB", "ATTRLIB, else share/attr beside the program or in the current "
                                                 "directory",
       "attribute file directories, several separated by ':'"},
      {"--demo", nullptr, {"init"}, nullptr, "", "fill the new hub with a sample enterprise"},
      {"--add", "USER", {"user"}, nullptr, "",
       "add or replace a user; the password is read from standard input (one line)"},
      {"--validate", "on|off", {"user"}, nullptr, "", "switch the hub's user validation"},
      {"--input", "VALUE", {"sql"}, nullptr, "", "the value of the next '?'; once for each"},
      {nullptr, nullptr, {"backup", "restore", "copy"}, "XSP_HUB_BUSY_MS", std::to_string(xsp_defaults::kHubBusyMs),
       "milliseconds backup and restore wait for a locked database, at most " +
           std::to_string(xsp_defaults::kHubBusyMsMax) + "; the other commands wait the default"},
  };
}

bool Takes(const Option& o, const std::string& command) {
  for (const std::string& c : o.commands)
    if (c == command) return true;
  return false;
}

std::string FromEnvironment(const char* variable) {
  const char* v = getenv(variable);
  return v && *v ? v : "";
}

// Stores the value of option name for command; false when name is no
// option of the command.
bool Store(Args* a, const std::string& name, const std::string& value) {
  if (name == "--hub") a->hub = value;
  else if (name == "--node") a->node = value;
  else if (name == "--attr") a->attr = value;
  else if (name == "--add") a->addUser = value;
  else if (name == "--input") a->inputs.push_back(value);
  else if (name == "--warehouse") a->warehouse = value;
  else if (name == "--validate") {
    a->validate = value;
    a->validateGiven = true;
  } else if (name == "--demo") a->demo = true;
  else return false;
  return true;
}

bool CheckPositional(const std::vector<std::string>& positional, Args* a, std::string* error) {
  if (a->command == "sql") {
    if (positional.size() != 2) {
      *error = positional.size() < 2 ? "no statement given" : "give the statement as one argument";
      return false;
    }
    a->statement = positional[1];
  } else if (a->command == "copy") {
    if (positional.size() != 2) {
      *error = positional.size() < 2 ? "no target store given" : "unexpected argument " + positional[2];
      return false;
    }
    a->file = positional[1];
  } else if (a->command == "backup" || a->command == "restore") {
    if (positional.size() != 2) {
      *error = positional.size() < 2 ? "no backup file given" : "unexpected argument " + positional[2];
      return false;
    }
    a->file = positional[1];
  } else if (positional.size() != 1) {
    *error = "unexpected argument " + positional[1];
    return false;
  }
  return true;
}

// The command, the first argument; false when there is none or it is unknown.
bool ReadCommand(int argc, char** argv, Args* a, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  a->command = argv[1];
  for (const std::string& c : kCommands)
    if (c == a->command) return true;
  *error = "unknown command " + a->command;
  return false;
}

// The options after the command, read with getopt_long ("--opt value" and
// "--opt=value", anywhere among the arguments), each stored as it comes;
// the other arguments are kept in order in *positional.
bool ReadOptions(int argc, char** argv, Args* a, std::vector<std::string>* positional, std::string* error) {
  std::vector<const Option*> taken;
  std::vector<option> longOptions;
  for (const Option& o : OptionTable()) {
    if (!o.option || !Takes(o, a->command)) continue;
    taken.push_back(&o);
    longOptions.push_back({o.option + 2, o.argument ? required_argument : no_argument, nullptr, 0});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // The scan starts after the command, which getopt takes for the
  // program's name; "-" keeps the other arguments in place, in order.
  int count = argc - 1;
  char** args = argv + 1;
  optind = 0;
  opterr = 0;
  for (;;) {
    int index = -1;
    int c = getopt_long(count, args, "-:", longOptions.data(), &index);
    if (c == -1) break;
    if (c == 1) {
      positional->push_back(optarg);
      continue;
    }
    std::string offending = args[optind - 1] ? args[optind - 1] : "";
    if (c == '?') {
      *error = "unknown option " + (optopt ? std::string("-") + char(optopt) : offending) + " for " + a->command;
      return false;
    }
    if (c == ':') {
      *error = offending.substr(0, offending.find('=')) + " needs a value";
      return false;
    }
    if (index < 0) continue;
    const Option& o = *taken[size_t(index)];
    Store(a, o.option, optarg ? optarg : "");
    if (std::string(o.option) == "--validate" && a->validate != "on" && a->validate != "off") {
      *error = "--validate takes on or off, not " + a->validate;
      return false;
    }
  }
  for (int i = optind; i < count; ++i) positional->push_back(args[i]);
  return true;
}

// The hub store directory (the first positional argument) and the hub.
bool CheckHub(const std::vector<std::string>& positional, bool (*validHubName)(const std::string&), Args* a,
              std::string* error) {
  if (positional.empty()) {
    *error = "no hub store directory given";
    return false;
  }
  a->store = positional[0];
  if (a->command == "snapshots") return true;
  if (a->hub.empty()) {
    *error = "--hub NAME is required";
    return false;
  }
  if (!validHubName(a->hub)) {
    *error = "not a valid hub name: " + a->hub;
    return false;
  }
  return true;
}

bool CheckCommandNeeds(const Args& a, std::string* error) {
  if (a.command == "user" && a.addUser.empty() && !a.validateGiven) {
    *error = "user needs --add USER or --validate on|off";
    return false;
  }
  return true;
}

}  // namespace

const std::vector<Option>& OptionTable() {
  static const std::vector<Option> table = MakeTable();
  return table;
}

std::string HelpText() {
  std::string out = "usage:\n";
  for (const Command& c : kCommandHelp) {
    out += "  " + std::string(c.synopsis) + "\n";
    out += xsp_help::Format({{"", "", c.description, "", ""}});
  }
  out += "  xsphub --help | --version\n\nOptions:\n";
  xsp_help::Sections sections;
  for (const Option& o : OptionTable()) {
    std::string takenBy;
    for (const std::string& c : o.commands) takenBy += (takenBy.empty() ? "" : ", ") + c;
    bool someCommands = o.option && o.commands.size() < kCommands.size();
    sections.Add(o.option, o.argument, o.variable, o.meaning + (someCommands ? " [" + takenBy + "]" : ""),
                 o.byDefault);
  }
  return out + xsp_help::Format(sections.options) + "\nRead from the environment:\n" +
         xsp_help::Format(sections.environment) +
         "\nExit status: 0 done, 1 the work failed, 2 the command line or a setting was not\nunderstood.\n";
}

bool ParseArgs(int argc, char** argv, bool (*validHubName)(const std::string&), Args* a, std::string* error) {
  std::vector<std::string> positional;
  return ReadCommand(argc, argv, a, error) && ReadOptions(argc, argv, a, &positional, error) &&
         CheckHub(positional, validHubName, a, error) && CheckPositional(positional, a, error) &&
         CheckCommandNeeds(*a, error);
}

void ReadEnvironment(Args* a) {
  if (a->attr.empty()) a->attr = FromEnvironment("QX_ATTRLIB");
  if (a->attr.empty()) a->attr = FromEnvironment("ATTRLIB");
  a->busyMs = FromEnvironment("XSP_HUB_BUSY_MS");
  if (a->warehouse.empty()) a->warehouse = FromEnvironment("XSP_WAREHOUSE");
}

}  // namespace xsphub
