/*
 * Fills a hub database with fixed sample rows inside one transaction. FillDemo begins it, runs
 * Nodes, Situations and Agents in that order through one Writer, and commits if all succeed or
 * rolls back at the first failure. Writer fits each row to the schema and reuses prepared
 * statements. The three steps share names instead of data: situations refer to node lists that
 * Nodes writes, and events refer to systems and instances that Agents samples. Agent values come
 * from one seeded generator, so the order of its calls is part of the result.
 */
#include "hubstore/demo.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"

namespace hubstore {

// Loops over this array stop at the null entry, which must stay last. The position also sets the
// final number of the system's host address in Nodes, so reordering changes the rows.
const char* const kDemoManagedSystems[] = {"WEB01:LZ", "WEB02:LZ", "APP01:LZ", "APP02:LZ",
                                           "DB01:LZ",  "DB01:DB",  "DB02:DB",  nullptr};
// Matched by content in Nodes, so it must be spelled exactly like an entry above.
const char* const kDemoOfflineSystem = "APP02:LZ";

namespace {

// Together with kDbSystems this divides kDemoManagedSystems by suffix. A system added there needs
// an entry in one of these arrays to get its node list and agent rows.
const char* const kLinuxSystems[] = {"WEB01:LZ", "WEB02:LZ", "APP01:LZ", "APP02:LZ", "DB01:LZ"};
const char* const kDbSystems[] = {"DB01:DB", "DB02:DB"};
const char kDay[] = "1261221";  // the simulated day, in the hub's time-stamp form

using Row = std::vector<std::pair<const char*, std::string>>;

// Stamp(125) is 02:05, so the result is "1261221" + "02" + "05" + "00" + "000", or
// "1261221020500000". Minutes must lie between 0 and 1439 to stay within the day.
std::string Stamp(int minuteOfDay, int second = 0) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%02d%02d%02d000", kDay, minuteOfDay / 60, minuteOfDay % 60, second);
  return buf;
}

// Small deterministic generator, so every demo hub holds the same rows.
struct Lcg {
  unsigned long long s;
  explicit Lcg(unsigned long long seed) : s(seed) {}
  // The result runs from 0 to range - 1, and range must be positive. The multiplication wraps
  // modulo 2^64, which is well defined for unsigned values. The low bits of such a generator
  // repeat quickly, so the upper 31 are used.
  int Next(int range) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return int((s >> 33) % (unsigned long long)range);
  }
};

// Borrows the connection and the schema, so both must outlive it. Its prepared statements are its
// own and are finalized with it. After a failed Insert, error() holds the message.
class Writer {
 public:
  Writer(sqlite3* db, const Schema& schema) : db_(db), schema_(schema) {}
  ~Writer() {
    for (auto& e : cache_) sqlite3_finalize(e.second);
  }

  // Inserts one row into table (or its history with a write time), taking
  // only the columns the schema has.
  int Insert(const char* table, const Row& row, const std::string& writeTime = std::string()) {
    // An unknown table or a view counts as success, which lets the same demo code run against a
    // smaller schema.
    const TableDef* t = schema_.find(table);
    if (!t || t->view) return kOk;
    bool history = !writeTime.empty();
    // The key lists all that shapes the SQL: table, history or not, and the accepted columns in
    // order. A history row gives a key such as "XLZ.CPU$H,ORIGINNODE,TIMESTAMP", so equal keys can
    // share one statement.
    std::string key = std::string(table) + (history ? "$H" : "");
    std::vector<std::string> values;
    std::string cols, marks;
    // The write time takes the first marker, so its value must also be pushed first. Columns,
    // markers and values grow in step from here on.
    if (history) {
      cols = "\"WRITETIME\"";
      marks = "?";
      values.push_back(writeTime);
    }
    for (const auto& kv : row) {
      int idx = t->columnIndex(kv.first);
      if (idx < 0) continue;
      const ColumnDef& c = t->columns[idx];
      key += "," + c.name;
      cols += (cols.empty() ? "\"" : ",\"") + c.name + "\"";
      marks += marks.empty() ? "?" : ",?";
      std::string v = kv.second;
      // Text longer than the column is cut to its length, counted in bytes, so an accented UTF-8
      // letter counts as two. Integer columns are exempt.
      if (c.sqlType != kTypeInteger && int(v.size()) > c.length) v.resize(c.length);
      values.push_back(v);
    }
    if (cols.empty()) return kOk;
    // A reference into the map: a new key starts as null and the prepare below fills the entry in
    // place. An entry left null by a failed prepare does no harm in the destructor.
    sqlite3_stmt*& s = cache_[key];
    if (!s) {
      std::string sql = "INSERT INTO \"" + (history ? t->historyName() : t->name) + "\"(" + cols + ") VALUES(" +
                        marks + ")";
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        error_ = sqlite3_errmsg(db_);
        return kSqlError;
      }
    }
    // A statement that has been stepped must be reset before it accepts new bindings.
    sqlite3_reset(s);
    // Numbers are bound as text too, and a column with integer affinity converts them on storage.
    // All markers are bound anew each time, so nothing remains from the previous row.
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_text(s, int(i) + 1, values[i].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) {
      error_ = std::string(table) + ": " + sqlite3_errmsg(db_);
      return kSqlError;
    }
    return kOk;
  }
  const std::string& error() const { return error_; }

 private:
  sqlite3* db_;
  const Schema& schema_;
  std::map<std::string, sqlite3_stmt*> cache_;
  std::string error_;
};

// Returns from the enclosing function at the first failure. The do/while form makes it a single
// statement, as the unbraced loops and `if (last)` lines below need. The commas of a row literal
// do not split the macro argument because they stand inside the parentheses of Insert.
#define DEMO_TRY(expr)                  \
  do {                                  \
    int st_ = (expr);                   \
    if (st_ != kOk) return st_;         \
  } while (0)

// Writes list membership first, then one status row and one application row for each system, and
// finally the hub's application. All rows carry midnight of the simulated day.
int Nodes(Writer& w, const std::string& hub) {
  const std::string d = Stamp(0);
  DEMO_TRY(w.Insert("Q9SRV.TNODELST", {{"NODELIST", "*HUB"}, {"NODE", hub}, {"NODETYPE", "M"}, {"LSTDATE", d}}));
  for (int i = 0; kDemoManagedSystems[i]; ++i)
    DEMO_TRY(w.Insert("Q9SRV.TNODELST",
                      {{"NODELIST", "*ALL_RVN"}, {"NODE", kDemoManagedSystems[i]}, {"NODETYPE", "M"}, {"LSTDATE", d}}));
  for (const char* n : kLinuxSystems)
    DEMO_TRY(
        w.Insert("Q9SRV.TNODELST", {{"NODELIST", "*LINUX_SYSTEM"}, {"NODE", n}, {"NODETYPE", "M"}, {"LSTDATE", d}}));
  for (const char* n : kDbSystems)
    DEMO_TRY(
        w.Insert("Q9SRV.TNODELST", {{"NODELIST", "*DB_SERVERS"}, {"NODE", n}, {"NODETYPE", "M"}, {"LSTDATE", d}}));
  // The list's managing hub comes after its members.
  DEMO_TRY(w.Insert("Q9SRV.TNODELST", {{"NODELIST", "*DB_SERVERS"}, {"NODE", hub}, {"NODETYPE", "V"}, {"LSTDATE", d}}));

  // The hub is reached through itself, so NODE, THRUNODE and ORIGINNODE are equal. For the managed
  // systems below, THRUNODE names the hub.
  DEMO_TRY(w.Insert("Q9SRV.INODESTS", {{"NODE", hub},
                                       {"THRUNODE", hub},
                                       {"ORIGINNODE", hub},
                                       {"Q9ONLINE", "Y"},
                                       {"PRODUCT", "EM"},
                                       {"VERSION", "06.30.00"},
                                       {"HOSTADDR", "ip:#10.1.0.1[1918]"},
                                       {"NODETYPE", "V"},
                                       {"LSTDATE", d}}));
  for (int i = 0; kDemoManagedSystems[i]; ++i) {
    std::string n = kDemoManagedSystems[i];
    // Only Q9ONLINE differs for this system. Agents still writes its samples like those of the
    // others.
    bool offline = n == kDemoOfflineSystem;
    char addr[64];
    snprintf(addr, sizeof addr, "ip:#10.1.1.%d[1920]", 10 + i);
    DEMO_TRY(w.Insert("Q9SRV.INODESTS", {{"NODE", n},
                                         {"THRUNODE", hub},
                                         {"ORIGINNODE", n},
                                         {"Q9ONLINE", offline ? "N" : "Y"},
                                         {"PRODUCT", "SM"},
                                         {"VERSION", "06.30.00"},
                                         {"HOSTADDR", addr},
                                         {"NODETYPE", "M"},
                                         {"LSTDATE", d}}));
    // The suffix decides, not the host name: "DB01:LZ" gets XLZ and "DB01:DB" gets XDB. The size
    // test keeps the subtraction from wrapping on short names.
    bool db = n.size() > 3 && n.compare(n.size() - 3, 3, ":DB") == 0;
    DEMO_TRY(w.Insert("SYSTEM.SYSAPPLS", {{"ORIGINNODE", n},
                                          {"APPL_NAME", db ? "XDB" : "XLZ"},
                                          {"VERSION", "06.30.00"},
                                          {"LEVEL", "A"},
                                          {"TIMESTAMP", d}}));
  }
  DEMO_TRY(w.Insert("SYSTEM.SYSAPPLS", {{"ORIGINNODE", hub},
                                        {"APPL_NAME", "Q9SRV"},
                                        {"VERSION", "06.30.00"},
                                        {"LEVEL", "A"},
                                        {"TIMESTAMP", d}}));
  return kOk;
}

// One situation as text. The predicate is stored as written and nothing here evaluates it, so the
// events in Situations are chosen by hand.
struct Sit {
  const char* name;
  const char* text;
  const char* predicate;
  const char* distribution;
};
// Each distribution must be a node list that Nodes writes, or the situation would point at no
// systems.
const Sit kSituations[] = {
    {"XLZ_CPU_Busy", "Processor busy on a Linux system", "*IF *VALUE OS_CPU.Idle_CPU_Percent *LT 10.0", "*LINUX_SYSTEM"},
    {"XLZ_Disk_Full", "File system almost full", "*IF *VALUE OS_Disk.Used_Percent *GT 90.00", "*LINUX_SYSTEM"},
    {"XLZ_Zombie_Process", "Zombie process found", "*IF *VALUE OS_Process.Process_State *EQ Zombie", "*LINUX_SYSTEM"},
    {"XDB_Instance_Down", "Database instance stopped", "*IF *VALUE DB_Instance.Status *EQ Stopped", "*DB_SERVERS"},
    {"XDB_Space_Low", "Tablespace almost full", "*IF *VALUE DB_Tablespace.Used_Percent *GT 85.0", "*DB_SERVERS"},
};

// Writes each situation with its access and link rows, then templates, managed objects and the
// day's events. The names tie these tables together, so renaming a situation means changing the
// template and event arrays too.
int Situations(Writer& w, const std::string& hub) {
  const std::string d = Stamp(0);
  for (const Sit& s : kSituations) {
    DEMO_TRY(w.Insert("Q9SRV.TSITDESC", {{"SITNAME", s.name},
                                         {"TEXT", s.text},
                                         {"PDT", s.predicate},
                                         {"REEV_TIME", "001500"},
                                         {"AUTOSTART", "*YES"},
                                         {"SITINFO", "COUNT=1;ATOMIZE=;"},
                                         {"LSTDATE", d},
                                         {"LSTUSRPRF", "SYSADMIN"}}));
    DEMO_TRY(w.Insert("Q9SRV.TOBJACCL", {{"OBJNAME", s.name},
                                         {"OBJCLASS", "5140"},
                                         {"NODEL", s.distribution},
                                         {"LSTUSRPRF", "SYSADMIN"},
                                         {"OPERATION", "R"},
                                         {"QIBCLASSID", "5625"},
                                         {"LSTDATE", d}}));
    // Tells "XDB_" names from "XLZ_" names by their second letter. A new situation has to follow
    // this naming to be linked to the right object.
    bool db = s.name[1] == 'D';
    DEMO_TRY(w.Insert("Q9SRV.TOBJCOBJ", {{"OBJNAME", s.name},
                                         {"OBJCLASS", "5140"},
                                         {"COBJNAME", db ? "DB_Health" : "Linux_Health"},
                                         {"COBJCLASS", "2010"},
                                         {"LSTDATE", d}}));
  }
  // Templates: which situations feed which template, and in what state.
  const char* const templates[][3] = {
      {"XLZ_CPU_Busy", "Linux_Health", "Warning"},        {"XLZ_Disk_Full", "Linux_Health", "Critical"},
      {"XLZ_Disk_Full", "Linux_Capacity", "Critical"},    {"XLZ_Zombie_Process", "Linux_Health", "Warning"},
      {"XDB_Instance_Down", "DB_Health", "Critical"},     {"XDB_Space_Low", "DB_Health", "Warning"},
      {"XDB_Space_Low", "Unused_Template", "Warning"},
  };
  // A situation may appear more than once: XLZ_Disk_Full feeds both Linux_Health and
  // Linux_Capacity. No managed object below uses Unused_Template, which gives readers a template
  // without an owner.
  for (const auto& t : templates)
    DEMO_TRY(w.Insert("Q9SRV.TTMPLSIT", {{"NAME", t[0]}, {"TEMPLATE", t[1]}, {"STATE", t[2]}}));
  // NODE holds either system names joined by commas, as here, or the name of a node list, as in
  // All_Linux.
  DEMO_TRY(w.Insert("Q9SRV.TMANOBJS", {{"NAME", "Web_Tier"}, {"NODE", "WEB01:LZ,WEB02:LZ"}, {"TEMPLATE", "Linux_Health"}}));
  DEMO_TRY(w.Insert("Q9SRV.TMANOBJS", {{"NAME", "App_Tier"}, {"NODE", "APP01:LZ,APP02:LZ"}, {"TEMPLATE", "Linux_Health"}}));
  DEMO_TRY(w.Insert("Q9SRV.TMANOBJS", {{"NAME", "All_Linux"}, {"NODE", "*LINUX_SYSTEM"}, {"TEMPLATE", "Linux_Capacity"}}));
  DEMO_TRY(w.Insert("Q9SRV.TMANOBJS", {{"NAME", "Databases"}, {"NODE", "*DB_SERVERS"}, {"TEMPLATE", "DB_Health"}}));
  // A managed object without nodes is skipped by readers (blank NODE).
  DEMO_TRY(w.Insert("Q9SRV.TMANOBJS", {{"NAME", "Retired"}, {"NODE", " "}, {"TEMPLATE", "DB_Health"}}));

  // Status history over the day: raise, acknowledge, reset.
  struct Event {
    const char* sit;
    const char* node;
    // May be empty. ATOMIZE then stays empty, while RESULTS carries the word "none".
    const char* atom;
    // Minute of the day, as taken by Stamp: 125 is 02:05.
    int minute;
    const char* status;
  };
  // Grouped by situation, not sorted by time. XLZ_CPU_Busy on WEB01:LZ runs through 02:05 "Y",
  // 02:20 "A" and 02:50 "N", while on APP01:LZ it is raised at 10:10 and stays so.
  // XDB_Instance_Down at minute 1000 must agree with the stop time in Agents.
  const Event events[] = {
      {"XLZ_CPU_Busy", "WEB01:LZ", "", 125, "Y"},         {"XLZ_CPU_Busy", "WEB01:LZ", "", 140, "A"},
      {"XLZ_CPU_Busy", "WEB01:LZ", "", 170, "N"},         {"XLZ_CPU_Busy", "APP01:LZ", "", 610, "Y"},
      {"XLZ_Disk_Full", "DB01:LZ", "/var/lib/données", 300, "Y"},
      {"XLZ_Disk_Full", "DB01:LZ", "/var/lib/données", 320, "A"},
      {"XLZ_Disk_Full", "WEB02:LZ", "/srv/Übersicht", 900, "Y"},
      {"XLZ_Zombie_Process", "APP01:LZ", "defunct-worker", 700, "Y"},
      {"XLZ_Zombie_Process", "APP01:LZ", "defunct-worker", 760, "N"},
      {"XDB_Instance_Down", "DB02:DB", "SALES", 1000, "Y"},
      {"XDB_Space_Low", "DB01:DB", "USERSPACE1", 1200, "Y"},
      {"XDB_Space_Low", "DB01:DB", "USERSPACE1", 1260, "E"},
  };
  for (const Event& e : events) {
    std::string stamp = Stamp(e.minute);
    // An event without an atom gives "USR=SYSADMIN;DATA=none~".
    std::string results = std::string("USR=SYSADMIN;DATA=") + (e.atom[0] ? e.atom : "none") + "~";
    DEMO_TRY(w.Insert("Q9SRV.TSITSTSH", {{"SITNAME", e.sit},
                                         {"ORIGINNODE", e.node},
                                         {"ATOMIZE", e.atom},
                                         {"TYPE", "0"},
                                         {"DELTASTAT", e.status},
                                         {"RESULTS", results},
                                         {"LCLTMSTMP", stamp},
                                         {"GBLTMSTMP", stamp},
                                         {"LOCFLAG", "  "},
                                         {"NODE", hub}}));
  }
  return kOk;
}

// Every value is drawn from one sequence, so adding, removing or moving a draw changes all later
// rows. Draws inside a braced row are evaluated left to right, which keeps their order fixed. They
// happen before Insert looks at the schema, so a missing table does not shift the values of the
// others.
int Agents(Writer& w) {
  Lcg rnd(20261221);
  const int kSamples = 96;  // every 15 minutes
  for (const char* node : kLinuxSystems) {
    for (int sample = 0; sample < kSamples; ++sample) {
      std::string stamp = Stamp(sample * 15);
      // The last sample, 95 * 15 = minute 1425 or 23:45, goes to the live table as well as the
      // history, so current values equal the newest history row.
      bool last = sample == kSamples - 1;
      for (int cpu = 0; cpu < 4; ++cpu) {
        // user is 50 to 749 and sys 20 to 219, so their sum is at most 968 and idle stays between
        // 32 and 930.
        int user = 50 + rnd.Next(700), sys = 20 + rnd.Next(200);
        int idle = 1000 - user - sys;
        // The shares are tenths of a percent, 1000 in total. With user 600 and sys 200, idle is
        // 200, or 20.0 percent, and the state is 1. Below 100 it is 2, the same limit as in the
        // XLZ_CPU_Busy predicate.
        int state = idle < 100 ? 2 : (idle < 300 ? 1 : 0);
        Row row = {{"ORIGINNODE", node},
                   {"TIMESTAMP", stamp},
                   {"CPUID", std::to_string(cpu)},
                   {"USERPCT", std::to_string(user)},
                   {"SYSPCT", std::to_string(sys)},
                   {"IDLEPCT", std::to_string(idle)},
                   {"CPUSTATE", std::to_string(state)}};
        DEMO_TRY(w.Insert("XLZ.CPU", row, stamp));
        if (last) DEMO_TRY(w.Insert("XLZ.CPU", row));
      }
      // Disks are sampled hourly. Sample 95 is not a multiple of 4, so without `|| last` the live
      // disk table would stay empty.
      if (sample % 4 == 0 || last) {
        const char* const mounts[][3] = {{"/", "ext4", "40960"},
                                         {"/var/lib/données", "xfs", "512000"},
                                         {"/srv/Übersicht", "ext4", "102400"},
                                         {"/run", "tmpfs", "2048"}};
        for (const auto& m : mounts) {
          Row row = {{"ORIGINNODE", node},    {"TIMESTAMP", stamp},   {"MOUNTPT", m[0]},
                     {"FSTYPE", m[1]},        {"SIZEMB", m[2]},
                     {"USEDPCT", std::to_string(2000 + rnd.Next(7900))}};
          DEMO_TRY(w.Insert("XLZ.DISK", row, stamp));
          if (last) DEMO_TRY(w.Insert("XLZ.DISK", row));
        }
      }
    }
    const char* const processes[][2] = {{"systemd", "root"},     {"sshd", "root"},         {"nginx: worker", "www"},
                                        {"java", "app"},         {"postgres", "postgres"}, {"cron", "root"},
                                        {"Überwacher", "monitor"}, {"défragmenteur", "ops"}, {"defunct-worker", "app"},
                                        {"rsyslogd", "syslog"}};
    // The first process in the list, systemd, gets number 1.
    int pid = 1;
    for (const auto& p : processes) {
      bool zombie = std::string(p[0]) == "defunct-worker";
      // The zombie takes no draw here; for the others, one value in four gives "R".
      std::string st = zombie ? "Z" : (rnd.Next(4) == 0 ? "R" : "S");
      Row row = {{"ORIGINNODE", node},
                 {"TIMESTAMP", Stamp(kSamples * 15 - 15)},
                 {"PID", std::to_string(pid)},
                 {"PNAME", p[0]},
                 {"OWNER", p[1]},
                 {"CPUPCT", std::to_string(rnd.Next(2500))},
                 {"MEMKB", std::to_string(1024 + rnd.Next(900000))},
                 {"PSTATE", st}};
      DEMO_TRY(w.Insert("XLZ.PROCESS", row));
      DEMO_TRY(w.Insert("XLZ.PROCESS", row, Stamp(kSamples * 15 - 15)));
      // The step is 97 to 996, so process numbers rise and never repeat within a system.
      pid += 97 + rnd.Next(900);
    }
  }
  for (const char* node : kDbSystems) {
    const char* const instances[] = {"SALES", "HR"};
    for (int sample = 0; sample < kSamples; sample += 4) {
      std::string stamp = Stamp(sample * 15);
      // With steps of 4 the loop ends at sample 92, so the test looks ahead instead of comparing
      // with kSamples - 1. The live database rows are therefore stamped 23:00, not 23:45.
      bool last = sample + 4 >= kSamples;
      for (const char* inst : instances) {
        // Samples fall on full hours, so the first one at or after minute 1000 (16:40) is 1020,
        // and SALES on DB02:DB shows as stopped from 17:00 on. CONNS is then 0 without a draw,
        // while the hit ratio and table spaces are still drawn.
        bool down = std::string(node) == "DB02:DB" && std::string(inst) == "SALES" && sample * 15 >= 1000;
        Row row = {{"ORIGINNODE", node},
                   {"TIMESTAMP", stamp},
                   {"INSTNAME", inst},
                   {"DBSTATUS", down ? "0" : "1"},
                   {"CONNS", std::to_string(down ? 0 : 5 + rnd.Next(200))},
                   {"HITRATIO", std::to_string(800 + rnd.Next(200))}};
        DEMO_TRY(w.Insert("XDB.INSTANCE", row, stamp));
        if (last) DEMO_TRY(w.Insert("XDB.INSTANCE", row));
        const char* const spaces[] = {"SYSCATSPACE", "USERSPACE1", "Entrepôt"};
        for (const char* ts : spaces) {
          Row trow = {{"ORIGINNODE", node},
                      {"TIMESTAMP", stamp},
                      {"INSTNAME", inst},
                      {"TSNAME", ts},
                      {"USEDPCT", std::to_string(300 + rnd.Next(650))},
                      {"FREEMB", std::to_string(100 + rnd.Next(50000))}};
          DEMO_TRY(w.Insert("XDB.TBSPACE", trow, stamp));
          if (last) DEMO_TRY(w.Insert("XDB.TBSPACE", trow));
        }
      }
    }
  }
  return kOk;
}

}  // namespace

// SQLite refuses BEGIN inside an open transaction, so the caller must not have one on this
// connection. `error` is written only on failure.
int FillDemo(sqlite3* db, const Schema& schema, const std::string& hubNode, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = msg ? msg : "cannot begin";
    sqlite3_free(msg);
    return kSqlError;
  }
  int status;
  {
    // The inner block ends the Writer, and so finalizes its statements, before the transaction is
    // closed. The message has to be copied out while the Writer still exists.
    Writer w(db, schema);
    status = Nodes(w, hubNode);
    if (status == kOk) status = Situations(w, hubNode);
    if (status == kOk) status = Agents(w);
    if (status != kOk) *error = w.error();
  }
  sqlite3_exec(db, status == kOk ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return status;
}

int FillDemo(Connection* c, const Schema& schema, const std::string& hubNode, std::string* error) {
  return FillDemo(DatabaseOf(*c), schema, hubNode, error);
}

}  // namespace hubstore
