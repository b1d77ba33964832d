// A 1000-row agent query through the SQL client (translation, request,
// descriptors, blank-padded fixed text) against the same query written by
// hand for SQLite. Both run side by side; the ratio is what counts.
// Beside them, the log-on check of a validating hub: a remembered log-on
// (every request after the first) and a wrong password (the stored hash
// derived every time).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "catalog/catalog_schema.h"
#include "hubstore/demo.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"

namespace {

// This query and the SQLite one below have to ask for the same six columns, filter and limit, or
// the ratio would compare unequal work. What AT and HISTORY() say here, the other spells out as an
// ORIGINNODE list and the $HIST table.
const char kHubQuery[] =
    "SELECT ORIGINNODE,TIMESTAMP,CPUID,USERPCT,SYSPCT,IDLEPCT FROM XLZ.CPU AT (\"WEB01:LZ\",\"WEB02:LZ\",\"APP01:LZ\") "
    "HISTORY() WHERE CPUID < 4 LIMIT 1000";
const char kSqliteQuery[] =
    "SELECT ORIGINNODE,TIMESTAMP,CPUID,USERPCT,SYSPCT,IDLEPCT FROM \"XLZ.CPU$HIST\" WHERE CPUID < 4 AND ORIGINNODE IN "
    "('WEB01:LZ','WEB02:LZ','APP01:LZ') LIMIT 1000";

std::string gDir;

// Builds a throwaway hub in a fixed order: the hub file from the schema, then a connection that
// fills in the demo rows and adds the user, and last the client library is pointed at the
// directory. A failed step makes main exit before any benchmark is registered.
bool Setup() {
  // mkdtemp writes the unique name over the X characters, so this must be a writable array and not
  // a string constant.
  char pattern[] = "/tmp/xsphub-bench-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  gDir = pattern;
  hubstore::Schema schema;
  std::string error;
  const char* src = getenv("XSP_SOURCE_DIR");
  std::string attr = std::string(src && *src ? src : XSP_BENCH_SOURCE_DIR) + "/share/attr";
  if (hubstore::SchemaFromAttributeFiles(attr, &schema, &error) != 0 ||
      hubstore::CreateHub(gDir, "BENCH", schema, "HUBNODE", &error) != 0) {
    fprintf(stderr, "setup: %s\n", error.c_str());
    return false;
  }
  int status = 0;
  auto c = hubstore::Connection::Open(hubstore::HubFile(gDir, "BENCH"), 5000, &status, &error);
  if (!c || hubstore::FillDemo(c.get(), schema, "HUBNODE", &error) != 0) {
    fprintf(stderr, "setup: %s\n", error.c_str());
    return false;
  }
  if (hubstore::AddUser(c.get(), "bench", "bench-pw", &error) != 0) {
    fprintf(stderr, "setup: %s\n", error.c_str());
    return false;
  }
  DSC1_SetHubStore(gDir.c_str());
  return true;
}

void LogonCheck(benchmark::State& state, const char* password) {
  int status = 0;
  std::string error;
  auto c = hubstore::Connection::Open(hubstore::HubFile(gDir, "BENCH"), 5000, &status, &error);
  if (!c) {
    state.SkipWithError("no connection");
    return;
  }
  hubstore::LogonCache logons;
  const std::string user = "bench", pw = password;
  // This correct log-on comes before the timed loop, so that a run with the right password does
  // not time its first check. The cache is local, so every run has to prime its own.
  logons.Check(c.get(), user, "bench-pw");
  long accepted = 0;
  for (auto _ : state) accepted += logons.Check(c.get(), user, pw);
  state.counters["accepted"] = double(accepted) / double(state.iterations());
}

// The path is made once, outside the timing, while statement, request and cursor are made anew in
// every iteration. The time therefore includes preparing the query, which HandWritten does once
// before its loop.
void Client(benchmark::State& state) {
  DSC1_Handle path{};
  char text[512];
  snprintf(text, sizeof text, DSC1_REMOTE_PATH_FORMAT, "BENCH");
  if (DSC1_CreatePath(text, DSC1_GetLogonInfo(), &path) != 0) {
    state.SkipWithError("no path");
    return;
  }
  long rows = 0, sum = 0;
  for (auto _ : state) {
    DSC1_Handle stmt{}, req{}, cursor{};
    DSC1_Handle* where = &cursor;
    DSC1_Prepare(&path, kHubQuery, &stmt);
    DSC1_CreateRequest(&path, &req, 0, nullptr, &stmt, &where);
    sqlda* out = nullptr;
    DSC1_GetOutputSqlda(&cursor, &out);
    DSC1_Open(&req, nullptr);
    // Any nonzero return ends the loop, be it the end of the rows or an error; the rows counter
    // shows whether all 1000 arrived.
    while (DSC1_Fetch(&cursor, out) == 0) {
      int32_t v;
      memcpy(&v, DSC1_Entry(out, 3)->sqldata, 4);
      sum += v;
      ++rows;
    }
    DSC1_Close(&req);
    DSC1_ReleaseRequest(&req);
    DSC1_ReleaseStatement(&stmt);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = double(rows) / double(state.iterations());
  DSC1_ReleasePath(&path);
}

void HandWritten(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(hubstore::HubFile(gDir, "BENCH").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(db, kSqliteQuery, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  long rows = 0, sum = 0;
  char node[33], stamp[17];
  for (auto _ : state) {
    // A statement that has run to its end is reset before it is stepped again; on the first pass
    // this changes nothing.
    sqlite3_reset(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text is fetched before its length, so that the length counts the bytes of the UTF-8
      // form. At most 32 bytes are copied: WEB01:LZ gives 8, a 40-byte name would be cut to 32.
      const unsigned char* n = sqlite3_column_text(stmt, 0);
      memcpy(node, n, size_t(sqlite3_column_bytes(stmt, 0)) < 32 ? size_t(sqlite3_column_bytes(stmt, 0)) : 32);
      const unsigned char* t = sqlite3_column_text(stmt, 1);
      memcpy(stamp, t, size_t(sqlite3_column_bytes(stmt, 1)) < 16 ? size_t(sqlite3_column_bytes(stmt, 1)) : 16);
      sum += sqlite3_column_int(stmt, 2) + sqlite3_column_int(stmt, 3) + sqlite3_column_int(stmt, 4) +
             sqlite3_column_int(stmt, 5);
      ++rows;
    }
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(node);
  benchmark::DoNotOptimize(stamp);
  state.counters["rows"] = double(rows) / double(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Keeps the mean time per iteration of each benchmark to print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only the median is kept, under the name that main registered and looks up again. A benchmark
  // that was skipped with an error leaves no entry.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Setup()) return 1;
  // Medians of several repetitions, so that a busy machine skews both alike.
  benchmark::RegisterBenchmark("hub_query_1000_rows/client", Client)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("hub_query_1000_rows/sqlite_by_hand", HandWritten)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("logon_check/remembered", LogonCheck, "bench-pw")
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("logon_check/wrong_password", LogonCheck, "wrong-pw")
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that was filtered out or failed has no entry, so operator[] yields 0 and no ratio
  // is printed.
  double client = reporter.times["hub_query_1000_rows/client"];
  double hand = reporter.times["hub_query_1000_rows/sqlite_by_hand"];
  if (client > 0 && hand > 0)
    printf("median: client %.1f us, hand-written SQLite %.1f us per 1000-row query: ratio %.2fx (target 1.30x or less)\n",
           client, hand, client / hand);
  DSC1_Quiesce();
  // FTW_DEPTH visits the contents before their directory, since remove fails on a directory that
  // is not empty; FTW_PHYS takes symbolic links as they are instead of following them.
  nftw(gDir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
       FTW_DEPTH | FTW_PHYS);
  return 0;
}
