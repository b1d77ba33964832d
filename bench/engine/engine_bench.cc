// An agent query built, run and written as XML through WSQL_Request against
// the hub store, beside the same query run straight through SQLite and
// written with a plain loop. Both run side by side; the ratio is what counts.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/request.h"
#include "engine/tests/demo_hub.h"
#include "http/adapter/testing/capture_server.h"
#include "request/record/request_record.h"

namespace {

// Shared by both benchmark bodies and the setup; main sets it before any of them runs and deletes
// it last, because the benchmark functions receive only their State and cannot be handed the hub.
engine_test::DemoHub* gDemo = nullptr;

// Parallel to kRows: index 0 is the node with 10 rows, index 1 the one with 10,000. The same index
// is the benchmark argument.
const char* const kNodes[] = {"SMALL:LZ", "BIG:LZ"};
const int kRows[] = {10, 10000};

// A recursive query generates the rows inside SQLite: i runs from 0 to rows - 1, so rows = 10
// gives 0 to 9. The doubled percent signs survive snprintf as single ones, for SQL's own printf
// and modulo.
bool AddRows(const char* node, int rows) {
  char sql[1024];
  std::snprintf(sql, sizeof sql,
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                "INSERT INTO \"XLZ.CPU$HIST\" (WRITETIME, ORIGINNODE, TIMESTAMP, CPUID, USERPCT, SYSPCT, IDLEPCT, "
                "CPUSTATE) SELECT printf('1261221%%09d', i), '%s', printf('1261221%%09d', i), i %% 4, i %% 1000, "
                "(i * 7) %% 1000, (i * 13) %% 1000, i %% 3 FROM n",
                rows - 1, node);
  return gDemo->exec(sql);
}

// One call as the request entry makes it: build, start, fetch and write.
size_t EngineQuery(const char* node, std::string* keep = nullptr) {
  WSQL_Request_t rec;
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("XLZ.CPU");
  rec.history = 1;
  rec.thrunode = const_cast<char*>(node);
  // Declared before the request that points to it, so it is destroyed after it.
  WSQL_CaptureServer server;
  WSQL_Request request(gDemo->hub.get(), &server);
  int status = request.InitReq(&rec, "select");
  if (status == 0) status = request.Start();
  if (status == 0) status = request.Fetch(const_cast<char*>("select"), true);
  request.Done(status);
  if (status != 0) return 0;
  size_t length = server.getBuffer()->getLength();
  if (keep) *keep = server.getBuffer()->getBuffer();
  return length;
}

// The same rows straight from SQLite, written as the same XML by a loop.
size_t SqliteQuery(sqlite3* db, const char* node) {
  static const char kSql[] =
      "SELECT WRITETIME, ORIGINNODE, TIMESTAMP, CPUID, USERPCT, SYSPCT, IDLEPCT, CPUSTATE FROM \"XLZ.CPU$HIST\" "
      "WHERE ORIGINNODE = ?";
  // Must stay in the order of the SELECT list, since one index serves both.
  static const char* const kNames[] = {"Write_Time",         "System_Name",      "Timestamp", "CPU_Id",
                                       "User_CPU_Percent", "System_CPU_Percent", "Idle_CPU_Percent", "CPU_State"};
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) != SQLITE_OK) return 0;
  sqlite3_bind_text(stmt, 1, node, -1, SQLITE_STATIC);
  std::string out = "<TABLE name=\"XLZ.CPU\">\n<OBJECT>OS_CPU</OBJECT>\n";
  bool rows = false;
  char number[32];
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // DATA opens at the first row, so an empty result has no DATA element.
    if (!rows) out += "<DATA>\n";
    rows = true;
    out += "<ROW>\n";
    for (int c = 0; c < 8; ++c) {
      out += '<';
      out += kNames[c];
      out += '>';
      if (c >= 3) {
        int v = sqlite3_column_int(stmt, c);
        // Columns 4 to 6 hold tenths: a stored 455 is written as 45.5. Columns 3 and 7 are plain
        // integers.
        if (c >= 4 && c <= 6) std::snprintf(number, sizeof number, "%.1f", v / 10.0);
        else std::snprintf(number, sizeof number, "%d", v);
        out += number;
      } else {
        out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      }
      out += "</";
      out += kNames[c];
      out += ">\n";
    }
    out += "</ROW>\n";
  }
  if (rows) out += "</DATA>";
  out += "\n</TABLE>\n";
  sqlite3_finalize(stmt);
  return out.size();
}

void Engine(benchmark::State& state) {
  const char* node = kNodes[state.range(0)];
  size_t bytes = 0;
  for (auto _ : state) bytes += EngineQuery(node);
  // The sum is 0 only if every iteration failed; a partial failure merely lowers the bytes
  // average.
  if (bytes == 0) state.SkipWithError("request failed");
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

void Plain(benchmark::State& state) {
  const char* node = kNodes[state.range(0)];
  sqlite3* db = nullptr;
  // Opened before the timed loop, so the cost of connecting is not measured.
  sqlite3_open_v2(hubstore::HubFile(gDemo->dir, engine_test::DemoHub::kHub).c_str(), &db, SQLITE_OPEN_READONLY,
                  nullptr);
  size_t bytes = 0;
  for (auto _ : state) bytes += SqliteQuery(db, node);
  sqlite3_close(db);
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

// Prints through the console reporter as usual and also keeps each median, under a key such as
// "agent_query/engine/set:0", for main to compute the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        times[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

// Counts bytes in allocated heap blocks; blocks that malloc obtains through mmap are reported in a
// different field.
size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gDemo = new engine_test::DemoHub;
  if (!gDemo->error.empty()) {
    std::fprintf(stderr, "setup: %s\n", gDemo->error.c_str());
    return 1;
  }
  for (int i = 0; i < 2; ++i)
    if (!AddRows(kNodes[i], kRows[i])) {
      std::fprintf(stderr, "setup: %s\n", gDemo->error.c_str());
      return 1;
    }
  std::string sample;
  EngineQuery(kNodes[0], &sample);  // warms the catalog, the hub path and the caches
  std::printf("sample answer of the 10-row query: %zu bytes\n", sample.size());

  for (const char* name : {"engine", "sqlite_plain_loop"}) {
    auto* b = benchmark::RegisterBenchmark((std::string("agent_query/") + name).c_str(),
                                           std::string(name) == "engine" ? Engine : Plain);
    // The repetitions produce the median that RatioReporter picks up, and the argument name "set"
    // becomes part of its key.
    b->Arg(0)->Arg(1)->ArgName("set")->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < 2; ++i) {
    std::string arg = "set:" + std::to_string(i);
    // A benchmark that was filtered out or failed has no entry; the lookup then gives 0 and the
    // ratio line is skipped.
    double engine = reporter.times["agent_query/engine/" + arg];
    double plain = reporter.times["agent_query/sqlite_plain_loop/" + arg];
    if (engine > 0 && plain > 0)
      std::printf("median %5d rows: engine %.1f us, SQLite with a plain loop %.1f us: ratio %.2fx%s\n", kRows[i],
                  engine, plain, engine / plain, i == 1 ? " (target 2.00x or less)" : "");
  }

  // Memory: what one 10,000-row call holds at its peak (mostly the answer),
  // and what is left behind after many calls.
  size_t before = HeapInUse();
  std::string answer;
  EngineQuery(kNodes[1], &answer);
  // Taken while answer is still held, as it is at the second reading, so its memory cancels out of
  // the difference.
  size_t afterOne = HeapInUse();
  const int calls = 200;
  for (int i = 0; i < calls; ++i) EngineQuery(kNodes[0]);
  for (int i = 0; i < 20; ++i) EngineQuery(kNodes[1]);
  size_t afterMany = HeapInUse();
  // The casts to long let a shrinking heap show as negative. Integer division by 220 calls drops
  // remainders: growth of 2,200 bytes prints +10, growth below 220 prints +0.
  std::printf("memory: a 10,000-row answer is %zu bytes; heap still held after %d more calls: %+ld bytes per call\n",
              answer.size(), calls + 20, ((long)afterMany - (long)afterOne) / (calls + 20));
  (void)before;
  delete gDemo;
  return 0;
}
