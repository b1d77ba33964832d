// The two QX_Get queries of the demo hub that the load benchmark's
// baselines answer, as the gateway runs them: the SQL text, its AT list and
// the attributes of each column. Both baselines (the plain socket service
// and the gSOAP service) serve from this one table, so that they run the
// same statements and show the same values.
//   - OS_Process with afilter System_Name;EQ;NODE (10 rows for WEB01:LZ);
//   - OS_CPU history with afilter Timestamp;GE;STAMP (about 1,000 rows).
#ifndef XSP_BENCH_BASELINE_DEMO_QUERIES_H_
#define XSP_BENCH_BASELINE_DEMO_QUERIES_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/parse_number.h"

namespace demo_queries {

enum class Kind { Text, Number };

struct Column {
  const char* element;  // the attribute's name in the answer
  Kind kind;
  int scale;  // decimal places of a Number
  // Enumerated values as "stored=shown" pairs, "|"-separated; null for none.
  const char* values;
};

struct Query {
  const char* object;
  bool history;
  const char* filterAttribute;  // the one afilter this query accepts
  const char* filterOperator;
  const char* table;
  const char* sql;
  Column columns[8];
};

// The AT list the gateway builds for the demo enterprise's XLZ tables: the
// hub and its four online systems that run the agent.
#define XSP_BASELINE_AT \
  "(\"ORIGINNODE\" = ? OR \"ORIGINNODE\" = ? OR \"ORIGINNODE\" = ? OR \"ORIGINNODE\" = ? OR \"ORIGINNODE\" = ?)"
const char* const kAtNodes[] = {"HUB_DEMO", "WEB01:LZ", "WEB02:LZ", "APP01:LZ", "DB01:LZ"};
constexpr int kAtNodeCount = sizeof kAtNodes / sizeof kAtNodes[0];

const Query kQueries[] = {
    {"OS_Process",
     false,
     "System_Name",
     "EQ",
     "XLZ.PROCESS",
     "SELECT \"ORIGINNODE\", \"TIMESTAMP\", \"PID\", \"PNAME\", \"OWNER\", \"CPUPCT\", \"MEMKB\", \"PSTATE\" "
     "FROM \"XLZ.PROCESS\" WHERE (1 AND \"ORIGINNODE\" = ?) AND " XSP_BASELINE_AT,
     {{"System_Name", Kind::Text, 0, nullptr},
      {"Timestamp", Kind::Text, 0, nullptr},
      {"Process_Id", Kind::Number, 0, nullptr},
      {"Process_Name", Kind::Text, 0, nullptr},
      {"Owner", Kind::Text, 0, nullptr},
      {"CPU_Percent", Kind::Number, 2, nullptr},
      {"Memory_KB", Kind::Number, 0, nullptr},
      {"Process_State", Kind::Text, 0, "R=Running|S=Sleeping|Z=Zombie"}}},
    {"OS_CPU",
     true,
     "Timestamp",
     "GE",
     "XLZ.CPU",
     "SELECT \"WRITETIME\", \"ORIGINNODE\", \"TIMESTAMP\", \"CPUID\", \"USERPCT\", \"SYSPCT\", \"IDLEPCT\", "
     "\"CPUSTATE\" FROM \"XLZ.CPU$HIST\" WHERE (1 AND \"TIMESTAMP\" >= ?) AND " XSP_BASELINE_AT,
     {{"Write_Time", Kind::Text, 0, nullptr},
      {"System_Name", Kind::Text, 0, nullptr},
      {"Timestamp", Kind::Text, 0, nullptr},
      {"CPU_Id", Kind::Number, 0, nullptr},
      {"User_CPU_Percent", Kind::Number, 1, nullptr},
      {"System_CPU_Percent", Kind::Number, 1, nullptr},
      {"Idle_CPU_Percent", Kind::Number, 1, nullptr},
      {"CPU_State", Kind::Number, 0, "0=Normal|1=Busy|2=Saturated"}}},
};
constexpr int kQueryCount = sizeof kQueries / sizeof kQueries[0];

// The query a QX_Get names by its object, history flag and afilter, with
// the value of its filter; -1 for any other request.
inline int ChooseQuery(const std::string& object, const std::string& history, const std::string& afilter,
                       std::string* value) {
  for (int q = 0; q < kQueryCount; ++q) {
    const Query& query = kQueries[q];
    if (object != query.object || (history == "Y") != query.history) continue;
    std::string prefix = std::string(query.filterAttribute) + ";" + query.filterOperator + ";";
    if (afilter.compare(0, prefix.size(), prefix) != 0) continue;
    *value = afilter.substr(prefix.size());
    return q;
  }
  return -1;
}

// The shown name of a stored value, or null.
inline const char* Shown(const char* values, const char* stored, size_t n, size_t* shownLength) {
  for (const char* p = values; p && *p;) {
    const char* eq = strchr(p, '=');
    const char* end = strchr(eq, '|');
    if (!end) end = eq + strlen(eq);
    if (size_t(eq - p) == n && !memcmp(p, stored, n)) {
      *shownLength = size_t(end - eq - 1);
      return eq + 1;
    }
    p = *end ? end + 1 : end;
  }
  return nullptr;
}

// Appends a stored integer as the decimal it stands for, scale places after
// the point.
inline void Number(std::string* out, long long value, int scale) {
  char digits[32];
  if (scale == 0) {
    snprintf(digits, sizeof digits, "%lld", value);
    *out += digits;
    return;
  }
  long long divisor = 1;
  for (int i = 0; i < scale; ++i) divisor *= 10;
  unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
  snprintf(digits, sizeof digits, "%s%llu.%0*llu", value < 0 ? "-" : "", magnitude / divisor, scale,
           magnitude % divisor);
  *out += digits;
}

// The command line both baselines take:
//   NAME --db HUB.db [--port N] [--busy-ms MS] | --print-sql
struct ServerOptions {
  const char* database = nullptr;
  int64_t port = 0;
  int64_t busyMs = 5000;
};

// Reads the options: -1 to go on serving, else the exit status (0 after
// printing the SQL for --print-sql, 2 with the usage line for a misuse).
inline int ReadServerOptions(const char* name, int argc, char** argv, ServerOptions* options) {
  auto usage = [name] {
    fprintf(stderr, "usage: %s --db HUB.db [--port N] [--busy-ms MS] | --print-sql\n", name);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--print-sql") {
      for (const Query& q : kQueries) printf("%s\n", q.sql);
      return 0;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--db") options->database = argv[++i];
    else if (a == "--port" && XSP_ParseInteger(argv[i + 1], 0, 65535, 0, &options->port) == 0) ++i;
    else if (a == "--busy-ms" && XSP_ParseInteger(argv[i + 1], 0, 600000, 0, &options->busyMs) == 0) ++i;
    else return usage();
  }
  return options->database ? -1 : usage();
}

}  // namespace demo_queries

#endif  // XSP_BENCH_BASELINE_DEMO_QUERIES_H_
