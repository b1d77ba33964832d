// xsphub: creates and looks after the hub databases of a hub store.
//
//   xsphub init STORE --hub NAME [--node NODE] [--attr DIRS] [--demo]
//   xsphub user STORE --hub NAME [--add USER] [--validate on|off]
//   xsphub sql  STORE --hub NAME [--input VALUE]... 'STATEMENT'
//   xsphub backup  STORE --hub NAME FILE
//   xsphub restore STORE --hub NAME FILE
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hubstore/backup.h"
#include "hubstore/catalog_schema.h"
#include "hubstore/demo.h"
#include "hubstore/execution.h"
#include "hubstore/store.h"
#include "hubstore/translator.h"
#include "platform/parse_number.h"

namespace {

// Exit codes: 0 done, 1 the work failed, 2 the command line or a setting was
// not understood.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage:\n"
    "  xsphub init STORE --hub NAME [--node NODE] [--attr DIRS] [--demo]\n"
    "      creates the hub database STORE/NAME.db with the tables of the attribute\n"
    "      files in DIRS (a directory or several separated by ':'; default\n"
    "      QX_ATTRLIB, else ATTRLIB, else share/attr beside the program or in the\n"
    "      current directory). NODE is the hub's own node name (default NAME).\n"
    "      --demo fills it with a sample enterprise.\n"
    "  xsphub user STORE --hub NAME [--add USER] [--validate on|off]\n"
    "      --add adds or replaces a user; the password is read from standard input\n"
    "      (one line). --validate switches the hub's user validation.\n"
    "  xsphub sql STORE --hub NAME [--input VALUE]... 'STATEMENT'\n"
    "      runs one statement in the hub's dialect, prints the SQLite statement it\n"
    "      became and the rows. Each --input gives the value of the next '?'.\n"
    "  xsphub backup STORE --hub NAME FILE\n"
    "      copies the hub database into FILE, also while a gateway works on it:\n"
    "      one consistent snapshot, written as a single file and renamed into place.\n"
    "  xsphub restore STORE --hub NAME FILE\n"
    "      copies the backup FILE into the hub database in one transaction, also\n"
    "      while a gateway works on it (its readers see the old content or the new,\n"
    "      never a mix). Never replace a hub's database file by a copy or rename\n"
    "      while a gateway has it open; use restore.\n"
    "  Waits for a locked database follow XSP_HUB_BUSY_MS (milliseconds, default\n"
    "  5000, at most 3600000).\n"
    "  xsphub --help\n";

int Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "xsphub: " << message << "\n";
  std::cerr << kUsage;
  return kExitUsage;
}

struct Args {
  std::string command, store, hub, node, attr, addUser, validate, statement, file;
  bool demo = false;
  bool validateGiven = false;
  std::vector<std::string> inputs;
};

bool ParseArgs(int argc, char** argv, Args* a, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  a->command = argv[1];
  if (a->command != "init" && a->command != "user" && a->command != "sql" && a->command != "backup" &&
      a->command != "restore") {
    *error = "unknown command " + a->command;
    return false;
  }
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) -> bool {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--hub") {
      if (!value(&a->hub)) return false;
    } else if (arg == "--node" && a->command == "init") {
      if (!value(&a->node)) return false;
    } else if (arg == "--attr" && a->command == "init") {
      if (!value(&a->attr)) return false;
    } else if (arg == "--demo" && a->command == "init") {
      a->demo = true;
    } else if (arg == "--add" && a->command == "user") {
      if (!value(&a->addUser)) return false;
    } else if (arg == "--validate" && a->command == "user") {
      if (!value(&a->validate)) return false;
      a->validateGiven = true;
      if (a->validate != "on" && a->validate != "off") {
        *error = "--validate takes on or off";
        return false;
      }
    } else if (arg == "--input" && a->command == "sql") {
      std::string v;
      if (!value(&v)) return false;
      a->inputs.push_back(v);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg + " for " + a->command;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    *error = "no hub store directory given";
    return false;
  }
  a->store = positional[0];
  if (a->hub.empty()) {
    *error = "--hub NAME is required";
    return false;
  }
  if (!hubstore::ValidHubName(a->hub)) {
    *error = "not a valid hub name: " + a->hub;
    return false;
  }
  if (a->command == "sql") {
    if (positional.size() != 2) {
      *error = positional.size() < 2 ? "no statement given" : "give the statement as one argument";
      return false;
    }
    a->statement = positional[1];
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
  if (a->command == "user" && a->addUser.empty() && !a->validateGiven) {
    *error = "user needs --add USER or --validate on|off";
    return false;
  }
  return true;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string DefaultAttrDirs(const char* argv0) {
  for (const char* var : {"QX_ATTRLIB", "ATTRLIB"}) {
    const char* v = getenv(var);
    if (v && *v) return v;
  }
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string base = n > 0 ? DirOf(std::string(exe, size_t(n))) : DirOf(argv0);
  for (const std::string& candidate : {base + "/../share/attr", base + "/../../share/attr", std::string("share/attr")})
    if (access((candidate + "/.").c_str(), F_OK) == 0) return candidate;
  return "share/attr";
}

std::unique_ptr<hubstore::Connection> OpenHub(const Args& a) {
  int status = 0;
  std::string error;
  std::string file = hubstore::HubFile(a.store, a.hub);
  auto c = hubstore::Connection::Open(file, 5000, &status, &error);
  if (!c) std::cerr << "xsphub: hub " << a.hub << ": " << error << "\n";
  return c;
}

int Init(const Args& a, const char* argv0) {
  std::string dirs = a.attr.empty() ? DefaultAttrDirs(argv0) : a.attr;
  hubstore::Schema schema;
  std::string error;
  if (hubstore::SchemaFromAttributeFiles(dirs, &schema, &error) != hubstore::kOk) {
    std::cerr << "xsphub: " << error << "\n";
    return kExitFailed;
  }
  std::string node = a.node.empty() ? a.hub : a.node;
  if (node.size() > 32) {
    std::cerr << "xsphub: a node name has at most 32 characters\n";
    return kExitFailed;
  }
  if (hubstore::CreateHub(a.store, a.hub, schema, node, &error) != hubstore::kOk) {
    std::cerr << "xsphub: " << error << "\n";
    return kExitFailed;
  }
  if (a.demo) {
    auto c = OpenHub(a);
    if (!c) return kExitFailed;
    if (hubstore::FillDemo(c->db(), schema, node, &error) != hubstore::kOk) {
      std::cerr << "xsphub: demo data: " << error << "\n";
      return kExitFailed;
    }
  }
  std::cout << "created hub " << a.hub << " (node " << node << ", " << schema.tables().size() << " tables"
            << (a.demo ? ", demo enterprise" : "") << ") in " << hubstore::HubFile(a.store, a.hub) << "\n";
  return 0;
}

std::string ReadPassword() {
  struct termios old {};
  bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    std::cerr << "password: " << std::flush;
    struct termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int User(const Args& a) {
  auto c = OpenHub(a);
  if (!c) return kExitFailed;
  std::string error;
  if (!a.addUser.empty()) {
    if (std::cin.peek() == EOF && !isatty(STDIN_FILENO)) {
      std::cerr << "xsphub: no password on standard input\n";
      return kExitFailed;
    }
    std::string password = ReadPassword();
    int st = hubstore::AddUser(c->db(), a.addUser, password, &error);
    std::fill(password.begin(), password.end(), '\0');
    if (st != hubstore::kOk) {
      std::cerr << "xsphub: cannot add user " << a.addUser << ": " << error << "\n";
      return kExitFailed;
    }
    std::cout << "user " << a.addUser << " added to hub " << a.hub << "\n";
  }
  if (a.validateGiven) {
    if (hubstore::SetValidation(c->db(), a.validate == "on") != hubstore::kOk) {
      std::cerr << "xsphub: cannot set validation: " << sqlite3_errmsg(c->db()) << "\n";
      return kExitFailed;
    }
    std::cout << "user validation " << a.validate << " for hub " << a.hub << "\n";
  }
  return 0;
}

std::string Cell(sqlite3_stmt* s, int i, const hubstore::OutputColumn& col) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return "NULL";
  if (col.sqlType == hubstore::kTypeInteger) return std::to_string(sqlite3_column_int(s, i));
  const unsigned char* t = sqlite3_column_text(s, i);
  std::string v = t ? reinterpret_cast<const char*>(t) : "";
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

int Sql(const Args& a) {
  auto c = OpenHub(a);
  if (!c) return kExitFailed;
  std::string error;
  hubstore::Schema schema;
  if (hubstore::LoadSchema(c->db(), &schema, &error) != hubstore::kOk) {
    std::cerr << "xsphub: " << error << "\n";
    return kExitFailed;
  }
  auto tr = std::make_shared<hubstore::Translation>();
  if (!hubstore::Translate(schema, a.statement, tr.get(), &error)) {
    std::cerr << "xsphub: statement refused: " << error << "\n";
    return kExitFailed;
  }
  std::cout << "-- " << tr->sql << "\n";
  if (a.inputs.size() != tr->markers.size()) {
    std::cerr << "xsphub: the statement has " << tr->markers.size() << " '?' markers; give one --input each ("
              << a.inputs.size() << " given)\n";
    return kExitFailed;
  }
  std::vector<hubstore::InputValue> inputs;
  for (size_t i = 0; i < a.inputs.size(); ++i) {
    hubstore::InputValue v;
    if (tr->markers[i].sqlType == hubstore::kTypeInteger) {
      int64_t n = 0;
      if (XSP_ParseInteger(a.inputs[i].c_str(), INT32_MIN, INT32_MAX, 1, &n) != 0) {
        std::cerr << "xsphub: input " << i + 1 << " (" << tr->markers[i].column
                  << ") must be a number (32-bit, decimal or hex after 0x)\n";
        return kExitFailed;
      }
      v.integer = n;
      v.kind = hubstore::InputValue::Integer;
    } else {
      v.kind = hubstore::InputValue::Text;
      v.text = a.inputs[i];
    }
    inputs.push_back(v);
  }
  hubstore::Execution ex;
  int st = ex.Start(c.get(), tr, inputs, &error);
  if (st != hubstore::kOk) {
    std::cerr << "xsphub: statement failed (" << st << "): " << error << "\n";
    return kExitFailed;
  }
  if (tr->kind != hubstore::StatementKind::Select) {
    std::cout << "(" << ex.changes() << " rows changed)\n";
    return 0;
  }
  std::string header;
  for (const auto& col : tr->output) header += (header.empty() ? "" : "|") + col.name;
  std::cout << header << "\n";
  long rows = 0;
  while (ex.HasRow()) {
    std::string line;
    for (size_t i = 0; i < tr->output.size(); ++i)
      line += (i ? "|" : "") + Cell(ex.statement(), int(i), tr->output[i]);
    std::cout << line << "\n";
    ++rows;
    st = ex.Next(&error);
    if (st != hubstore::kOk && st != hubstore::kNoMoreRows) {
      std::cerr << "xsphub: fetch failed (" << st << "): " << error << "\n";
      return kExitFailed;
    }
  }
  std::cout << "(" << rows << " rows)\n";
  return 0;
}

// Milliseconds to wait on a locked database.
bool BusyMs(int* ms) {
  const char* v = getenv("XSP_HUB_BUSY_MS");
  *ms = 5000;
  if (!v || !*v) return true;
  if (XSP_ParseInt(v, 0, 3600000, ms) == 0) return true;
  std::cerr << "xsphub: XSP_HUB_BUSY_MS must be a number of milliseconds from 0 to 3600000\n";
  return false;
}

int Backup(const Args& a) {
  int busy = 0;
  if (!BusyMs(&busy)) return kExitUsage;
  std::string error;
  const std::string file = hubstore::HubFile(a.store, a.hub);
  if (hubstore::BackupHub(file, a.file, busy, &error) != hubstore::kOk) {
    std::cerr << "xsphub: cannot back up hub " << a.hub << ": " << error << "\n";
    return kExitFailed;
  }
  std::cout << "hub " << a.hub << " copied to " << a.file << "\n";
  return 0;
}

int Restore(const Args& a) {
  int busy = 0;
  if (!BusyMs(&busy)) return kExitUsage;
  std::string error;
  const std::string file = hubstore::HubFile(a.store, a.hub);
  if (hubstore::RestoreHub(file, a.file, busy, &error) != hubstore::kOk) {
    std::cerr << "xsphub: cannot restore hub " << a.hub << ": " << error << "\n";
    return kExitFailed;
  }
  std::cout << "hub " << a.hub << " restored from " << a.file << "\n";
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, &a, &error)) return Usage(error);
  if (a.command == "init") return Init(a, argv[0]);
  if (a.command == "user") return User(a);
  if (a.command == "sql") return Sql(a);
  if (a.command == "backup") return Backup(a);
  if (a.command == "restore") return Restore(a);
  return Usage("unknown command " + a.command);
}

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "xsphub: " << e.what() << "\n";
  }
  return kExitFailed;
}
