// xsphub: creates and looks after the hub databases of a hub store.
//
//   xsphub init STORE --hub NAME [--node NODE] [--attr DIRS] [--demo]
//   xsphub user STORE --hub NAME [--add USER] [--validate on|off]
//   xsphub sql  STORE --hub NAME [--input VALUE]... 'STATEMENT'
//   xsphub backup  STORE --hub NAME FILE
//   xsphub restore STORE --hub NAME FILE
//   xsphub copy STORE --hub NAME TARGET
//   xsphub snapshots STORE [--warehouse FILE]
//
// STORE is a directory of hub files or a PostgreSQL store
// ("postgresql://user:password@host:port/database").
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

#include "build_info.h"
#include "catalog/catalog_schema.h"
#include "hosts/xsphub/command_line.h"
#include "hubstore/backup.h"
#include "hubstore/demo.h"
#include "hubstore/execution.h"
#include "hubstore/hub_copy.h"
#include "hubstore/postgres_store.h"
#include "hubstore/store.h"
#include "hubstore/translator.h"
#include "platform/file_system.h"
#include "platform/parse_number.h"
#include "platform/setting_defaults.h"
#include "platform/warehouse/warehouse.h"

namespace {

// Exit codes: 0 done, 1 the work failed, 2 the command line or a setting was
// not understood.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "xsphub: " << message << "\n";
  std::cerr << xsphub::HelpText();
  return kExitUsage;
}

using xsphub::Args;

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The shipped attribute files, when neither --attr nor the environment
// names any.
std::string DefaultAttrDirs(const char* argv0) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string base = n > 0 ? DirOf(std::string(exe, size_t(n))) : DirOf(argv0);
  for (const std::string& candidate :
       {base + "/../share/attr", base + "/../../share/attr", base + "/../share/xsp/attr", std::string("share/attr")})
    if (xsp_fs::Exists((candidate + "/.").c_str())) return candidate;
  return "share/attr";
}

std::unique_ptr<hubstore::Connection> OpenHub(const Args& a) {
  int status = 0;
  std::string error;
  std::unique_ptr<hubstore::Connection> c;
  if (hubstore::IsPostgresStore(a.store)) {
    c = hubstore::Connection::OpenPostgres(a.store, a.hub, &status, &error);
  } else {
    std::string file = hubstore::HubFile(a.store, a.hub);
    c = hubstore::Connection::Open(file, xsp_defaults::kHubBusyMs, &status, &error);
  }
  if (!c) std::cerr << "xsphub: hub " << a.hub << ": " << error << "\n";
  return c;
}

// A scratch directory for a hub file on its way to or from a PostgreSQL
// store, removed with what it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* root = getenv("TMPDIR");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/xsphub-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
  }
  ~ScratchDirectory() {
    if (path_.empty()) return;
    std::vector<std::string> names;
    xsp_fs::Current().ListDirectory(path_.c_str(), &names);
    for (const std::string& n : names) xsp_fs::Current().Unlink((path_ + "/" + n).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A hub on a PostgreSQL store: made there, or, with the demo enterprise,
// made as a file and copied there whole.
int InitPostgres(const Args& a, const hubstore::Schema& schema, const std::string& node) {
  std::string error;
  int st;
  if (a.demo) {
    ScratchDirectory scratch;
    if (scratch.path().empty()) {
      std::cerr << "xsphub: cannot make a scratch directory\n";
      return kExitFailed;
    }
    st = hubstore::CreateHub(scratch.path(), a.hub, schema, node, &error);
    if (st == hubstore::kOk) {
      int status = 0;
      auto c = hubstore::Connection::Open(hubstore::HubFile(scratch.path(), a.hub), xsp_defaults::kHubBusyMs, &status,
                                          &error);
      st = c ? hubstore::FillDemo(c.get(), schema, node, &error) : status;
    }
    if (st == hubstore::kOk) st = hubstore::CopyHub(scratch.path(), a.store, a.hub, xsp_defaults::kHubBusyMs, &error);
  } else {
    st = hubstore::CreatePostgresHub(a.store, a.hub, schema, node, &error);
  }
  if (st != hubstore::kOk) {
    std::cerr << "xsphub: " << error << "\n";
    return kExitFailed;
  }
  std::cout << "created hub " << a.hub << " (node " << node << ", " << schema.tables().size() << " tables"
            << (a.demo ? ", demo enterprise" : "") << ") in " << hubstore::DescribeStore(a.store) << "\n";
  return 0;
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
  if (hubstore::IsPostgresStore(a.store)) return InitPostgres(a, schema, node);
  if (hubstore::CreateHub(a.store, a.hub, schema, node, &error) != hubstore::kOk) {
    std::cerr << "xsphub: " << error << "\n";
    return kExitFailed;
  }
  if (a.demo) {
    auto c = OpenHub(a);
    if (!c) return kExitFailed;
    if (hubstore::FillDemo(c.get(), schema, node, &error) != hubstore::kOk) {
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
    int st = hubstore::AddUser(c.get(), a.addUser, password, &error);
    std::fill(password.begin(), password.end(), '\0');
    if (st != hubstore::kOk) {
      std::cerr << "xsphub: cannot add user " << a.addUser << ": " << error << "\n";
      return kExitFailed;
    }
    std::cout << "user " << a.addUser << " added to hub " << a.hub << "\n";
  }
  if (a.validateGiven) {
    if (hubstore::SetValidation(c.get(), a.validate == "on", &error) != hubstore::kOk) {
      std::cerr << "xsphub: cannot set validation: " << error << "\n";
      return kExitFailed;
    }
    std::cout << "user validation " << a.validate << " for hub " << a.hub << "\n";
  }
  return 0;
}

std::string Cell(const hubstore::Execution& row, int i, const hubstore::OutputColumn& col) {
  if (row.IsNull(i)) return "NULL";
  // As a 32-bit integer, the width the column is declared with.
  if (col.sqlType == hubstore::kTypeInteger) return std::to_string(static_cast<int>(row.Integer(i)));
  size_t length = 0;
  const char* t = row.Text(i, &length);
  std::string v = t ? t : "";
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// One value per '?' marker, read by the column type the marker stands for;
// false (after saying why) when the count or a number is wrong.
bool BindInputs(const Args& a, const hubstore::Translation& tr, std::vector<hubstore::InputValue>* inputs) {
  if (a.inputs.size() != tr.markers.size()) {
    std::cerr << "xsphub: the statement has " << tr.markers.size() << " '?' markers; give one --input each ("
              << a.inputs.size() << " given)\n";
    return false;
  }
  for (size_t i = 0; i < a.inputs.size(); ++i) {
    hubstore::InputValue v;
    if (tr.markers[i].sqlType == hubstore::kTypeInteger) {
      int64_t n = 0;
      if (XSP_ParseInteger(a.inputs[i].c_str(), INT32_MIN, INT32_MAX, 1, &n) != 0) {
        std::cerr << "xsphub: input " << i + 1 << " (" << tr.markers[i].column
                  << ") must be a number (32-bit, decimal or hex after 0x)\n";
        return false;
      }
      v.integer = n;
      v.kind = hubstore::InputValue::Integer;
    } else {
      v.kind = hubstore::InputValue::Text;
      v.text = a.inputs[i];
    }
    inputs->push_back(v);
  }
  return true;
}

// The header, one '|'-joined line per row and the row count.
int PrintRows(const hubstore::Translation& tr, hubstore::Execution* ex) {
  std::string header;
  for (const auto& col : tr.output) header += (header.empty() ? "" : "|") + col.name;
  std::cout << header << "\n";
  long rows = 0;
  std::string error;
  while (ex->HasRow()) {
    std::string line;
    for (size_t i = 0; i < tr.output.size(); ++i)
      line += (i ? "|" : "") + Cell(*ex, int(i), tr.output[i]);
    std::cout << line << "\n";
    ++rows;
    int st = ex->Next(&error);
    if (st != hubstore::kOk && st != hubstore::kNoMoreRows) {
      std::cerr << "xsphub: fetch failed (" << st << "): " << error << "\n";
      return kExitFailed;
    }
  }
  std::cout << "(" << rows << " rows)\n";
  return 0;
}

int Sql(const Args& a) {
  auto c = OpenHub(a);
  if (!c) return kExitFailed;
  std::string error;
  hubstore::Schema schema;
  if (hubstore::LoadSchema(c.get(), &schema, &error) != hubstore::kOk) {
    std::cerr << "xsphub: " << error << "\n";
    return kExitFailed;
  }
  auto tr = std::make_shared<hubstore::Translation>();
  if (!hubstore::Translate(schema, a.statement, tr.get(), &error)) {
    std::cerr << "xsphub: statement refused: " << error << "\n";
    return kExitFailed;
  }
  std::cout << "-- " << (c->postgres() ? tr->postgresSql : tr->sql) << "\n";
  std::vector<hubstore::InputValue> inputs;
  if (!BindInputs(a, *tr, &inputs)) return kExitFailed;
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
  return PrintRows(*tr, &ex);
}

// Milliseconds to wait on a locked database.
bool BusyMs(const Args& a, int* ms) {
  *ms = xsp_defaults::kHubBusyMs;
  if (a.busyMs.empty() || XSP_ParseInt(a.busyMs.c_str(), 0, xsp_defaults::kHubBusyMsMax, ms) == 0) return true;
  std::cerr << "xsphub: XSP_HUB_BUSY_MS must be a number of milliseconds from 0 to " << xsp_defaults::kHubBusyMsMax
            << "\n";
  return false;
}

// A hub of a PostgreSQL store backed up as a hub file (one snapshot of the
// server), which `restore` or `copy` can bring back.
int BackupPostgres(const Args& a, int busy) {
  std::string error;
  ScratchDirectory scratch;
  int st = scratch.path().empty() ? int(hubstore::kIoError)
                                  : hubstore::CopyHub(a.store, scratch.path(), a.hub, busy, &error);
  if (st == hubstore::kOk) {
    const std::string made = hubstore::HubFile(scratch.path(), a.hub);
    if (xsp_fs::Current().Rename(made.c_str(), a.file.c_str()) != 0) {
      // Another file system: the backup is copied over with SQLite's own.
      st = hubstore::BackupHub(made, a.file, busy, &error);
    }
  }
  if (st != hubstore::kOk) {
    std::cerr << "xsphub: cannot back up hub " << a.hub << ": " << error << "\n";
    return kExitFailed;
  }
  std::cout << "hub " << a.hub << " copied to " << a.file << "\n";
  return 0;
}

int Copy(const Args& a) {
  int busy = 0;
  if (!BusyMs(a, &busy)) return kExitUsage;
  std::string error;
  if (hubstore::CopyHub(a.store, a.file, a.hub, busy, &error) != hubstore::kOk) {
    std::cerr << "xsphub: cannot copy hub " << a.hub << ": " << error << "\n";
    return kExitFailed;
  }
  std::cout << "hub " << a.hub << " copied from " << hubstore::DescribeStore(a.store) << " to "
            << hubstore::DescribeStore(a.file) << "\n";
  return 0;
}

int Backup(const Args& a) {
  int busy = 0;
  if (!BusyMs(a, &busy)) return kExitUsage;
  std::string error;
  if (hubstore::IsPostgresStore(a.store)) return BackupPostgres(a, busy);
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
  if (!BusyMs(a, &busy)) return kExitUsage;
  std::string error;
  if (hubstore::IsPostgresStore(a.store)) {
    std::cerr << "xsphub: a hub of a PostgreSQL store is restored with copy (from a directory holding the backup "
                 "as NAME.db)\n";
    return kExitFailed;
  }
  const std::string file = hubstore::HubFile(a.store, a.hub);
  if (hubstore::RestoreHub(file, a.file, busy, &error) != hubstore::kOk) {
    std::cerr << "xsphub: cannot restore hub " << a.hub << ": " << error << "\n";
    return kExitFailed;
  }
  std::cout << "hub " << a.hub << " restored from " << a.file << "\n";
  return 0;
}

// One line per snapshot: number, write time, origin node, hubs, user id,
// bytes of data.
int Snapshots(const Args& a) {
  if (a.warehouse.empty() && a.store.compare(0, 11, "postgresql:") == 0) {
    std::cerr << "xsphub: a PostgreSQL store has no warehouse beside it; name one with --warehouse FILE\n";
    return kExitUsage;
  }
  const std::string database = a.warehouse.empty() ? xsp_warehouse::DatabaseBeside(a.store) : a.warehouse;
  if (!xsp_fs::Exists(database.c_str())) {
    std::cerr << "xsphub: no warehouse at " << database << "\n";
    return kExitFailed;
  }
  std::vector<xsp_warehouse::Snapshot> snapshots;
  std::string error;
  if (xsp_warehouse::ListSnapshots(database, "xspsnap", &snapshots, &error) != 0) {
    std::cerr << "xsphub: cannot read the warehouse " << database << ": " << error << "\n";
    return kExitFailed;
  }
  std::cout << "SNAPSHOT\tWRITETIME\tORIGINNODE\tHUBS\tUSERID\tBYTES\n";
  for (const xsp_warehouse::Snapshot& s : snapshots)
    std::cout << s.id << "\t" << s.writeTime << "\t" << s.originNode << "\t" << s.hubs << "\t" << s.userId << "\t"
              << s.data.size() << "\n";
  std::cout << "(" << snapshots.size() << " snapshots)\n";
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0)) {
    std::cout << xsphub::HelpText();
    return 0;
  }
  if (argc >= 2 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0)) {
    std::cout << "xsphub " << XSP_BUILD_VERSION << " (revision " << XSP_BUILD_REVISION << ")\n";
    return 0;
  }
  Args a;
  std::string error;
  if (!xsphub::ParseArgs(argc, argv, hubstore::ValidHubName, &a, &error)) return Usage(error);
  xsphub::ReadEnvironment(&a);
  if (a.command == "init") return Init(a, argv[0]);
  if (a.command == "user") return User(a);
  if (a.command == "sql") return Sql(a);
  if (a.command == "backup") return Backup(a);
  if (a.command == "restore") return Restore(a);
  if (a.command == "copy") return Copy(a);
  if (a.command == "snapshots") return Snapshots(a);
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
