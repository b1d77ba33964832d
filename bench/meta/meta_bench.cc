// Two costs of the meta request framework, each beside its baseline:
//   - a QX_Execute of a stored 10-row QX_Get against the same QX_Get posted
//     directly (target: the framework adds less than 15%), both through the
//     posted-request entry on a capture server, and both posted over HTTP
//     on one kept-alive connection to a real xspd --demo;
//   - a 1,000-row result through a stylesheet to an HTML table with the
//     gateway's transform (parsed stylesheet kept in its cache) against
//     xsltproc on the same files, once as a whole run of the program and
//     once per transform of its --repeat loop.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/request.h"
#include "engine/tests/demo_hub.h"
#include "http/adapter/testing/capture_server.h"
#include "hub/hub_registry.h"
#include "hubstore/demo.h"
#include "request/request_entry.h"
#include "request/request_runner.h"
#include "subrequest/meta/meta_entry.h"
#include "subrequest/xslt/xslt_transform.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

engine_test::DemoHub* gDemo = nullptr;
// Holds the stored request, the stylesheet and the row files. The gateway is told this directory
// once and then gets bare file names, while xsltproc gets full paths from InFiles.
std::string gFiles;
std::string gDirect;    // the QX_Get envelope
std::string gExecute;   // the QX_Execute envelope naming the stored one
std::string gRows;      // 1,000 rows as the gateway writes them
const char kSheet[] = "rows_to_table.xsl";
const char kRowsFile[] = "rows.xml";
const char kOneRowFile[] = "one_row.xml";

// The element names here have to match what RowsOf writes, or the table cells would come out
// empty.
const char kRowsToTable[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\" indent=\"no\"/>\n"
    "<xsl:template match=\"/TABLE\"><table><tr><th>System</th><th>Process</th><th>Owner</th><th>CPU</th></tr>"
    "<xsl:for-each select=\"DATA/ROW\"><tr><td><xsl:value-of select=\"System_Name\"/></td>"
    "<td><xsl:value-of select=\"Process_Name\"/></td><td><xsl:value-of select=\"Owner\"/></td>"
    "<td><xsl:value-of select=\"CPU_Percent\"/></td></tr></xsl:for-each></table></xsl:template>\n"
    "</xsl:stylesheet>\n";

std::string Envelope(const std::string& method) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body>" +
         method + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

bool Put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good();
}

// One POST through the entry, as a served request makes it; the answer.
std::string Post(const std::string& envelope) {
  // A new capture server for each call keeps one answer from running into the next. Its setup is
  // part of the time for the direct and the stored request alike.
  WSQL_CaptureServer server;
  server.setBody(envelope);
  server.setRequestHeader(HSV1_HDR_CONTENT_TYPE, "text/xml");
  server.setRequestClient("127.0.0.1:1");
  server.setPathInfo("/soap");
  WSQL_ParsePostRequest(&server, gDemo->hub.get());
  return server.sent();
}

// The search resumes one character after each hit, so overlapping hits would count too. The ROW
// start tag cannot overlap itself, so for it the result is the number of rows.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void Direct(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) bytes += Post(gDirect).size();
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

void Execute(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) bytes += Post(gExecute).size();
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

void GatewayTransform(benchmark::State& state) {
  // One object serves all iterations of a run, while each output buffer is given back through
  // freeOutput before the next is made.
  WSQL_XSLT xslt;
  size_t bytes = 0;
  for (auto _ : state) {
    char* out = nullptr;
    int length = 0;
    if (xslt.transformObject(gRows.data(), static_cast<int>(gRows.size()), kSheet, &out, &length) != 0) {
      // SkipWithError does not leave the loop by itself, so the break is needed.
      state.SkipWithError("transform failed");
      break;
    }
    bytes += static_cast<size_t>(length);
    WSQL_XSLT::freeOutput(out);
  }
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

// Runs xsltproc with args; true when it ran and succeeded.
bool RunXsltproc(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  static std::string program = "xsltproc";
  argv.push_back(&program[0]);
  // posix_spawnp wants pointers to writable strings with a null at the end. They are taken only
  // once copies is complete, because a vector that grows may move its strings.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xsltproc", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting puts the program's whole run into the measured time and also reaps the child, so
  // repeated runs leave no zombies. A child ended by a signal does not count as a success.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string InFiles(const char* name) { return gFiles + "/" + name; }

// Writing to /dev/null keeps the disk out of the output's cost. Each iteration covers starting the
// program, parsing both files and the transform.
void XsltprocRun(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunXsltproc({"-o", "/dev/null", InFiles(kSheet), InFiles(kRowsFile)})) {
      state.SkipWithError("xsltproc did not run (Debian package xsltproc)");
      break;
    }
  }
}

// The same run on a one-row file: the program's start and the stylesheet's
// parse, which the gateway pays once; the difference to the 1,000-row run
// is what xsltproc spends on the rows.
void XsltprocOneRow(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunXsltproc({"-o", "/dev/null", InFiles(kSheet), InFiles(kOneRowFile)})) {
      state.SkipWithError("xsltproc did not run (Debian package xsltproc)");
      break;
    }
  }
}

// One kept-alive connection to the gateway under test.
struct HttpClient {
  CURL* curl = nullptr;
  std::string url;
  std::string answer;
  struct curl_slist* headers = nullptr;
  // libcurl calls this through a plain function pointer, hence static, and takes a return other
  // than size * count as a failed transfer. An answer may come in several calls, so each one
  // appends.
  static size_t Keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
  // Only prepares the handle; the first Post makes the connection, and later ones can reuse it
  // because they use the same handle. curl keeps the address of answer, so the object must stay
  // where it is afterwards.
  bool Open(const std::string& soapUrl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl = curl_easy_init();
    if (!curl) return false;
    url = soapUrl;
    headers = curl_slist_append(headers, "Content-Type: text/xml");
    // The empty Expect header stops libcurl from sending Expect: 100-continue with larger bodies
    // and waiting for the reply to it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    return true;
  }
  // The answer's body, "" on a transport failure.
  const std::string& Post(const std::string& body) {
    // POSTFIELDS does not copy the body, so it has to live until the transfer is over. The
    // returned reference is to answer, which the next Post overwrites.
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK) answer.clear();
    return answer;
  }
  ~HttpClient() {
    // The handle goes first because it still refers to the header list. Both are null if Open was
    // never reached, and freeing a null list does nothing.
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};
HttpClient* gHttp = nullptr;

void HttpPost(benchmark::State& state, const std::string* envelope) {
  size_t bytes = 0;
  for (auto _ : state) {
    // Post gives an empty text on a transport failure, so a size of 0 ends the benchmark as
    // skipped, and the reporter then keeps no time for it.
    size_t n = gHttp->Post(*envelope).size();
    if (n == 0) {
      state.SkipWithError("the gateway did not answer");
      break;
    }
    bytes += n;
  }
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the median wall-clock time under the registered name. CPU time would not do for the
  // xsltproc runs, whose work is done in a child process.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

// Writes rows that vary but are the same on every run. Row 45 is system APP05:LZ, process
// worker-45, owner user11 (45 % 17) and CPU 45.5. The escaped ampersand in each process name makes
// both transforms decode and escape text, not just copy it.
std::string RowsOf(int count) {
  std::string out = "<TABLE name=\"XLZ.PROCESS\">\n<OBJECT>OS_Process</OBJECT>\n<DATA>\n";
  char row[512];
  for (int i = 0; i < count; ++i) {
    std::snprintf(row, sizeof row,
                  "<ROW>\n<System_Name>APP%02d:LZ</System_Name>\n<Process_Name>worker-%d &amp; co</Process_Name>\n"
                  "<Owner>user%d</Owner>\n<CPU_Percent dt=\"number\">%d.%d</CPU_Percent>\n</ROW>\n",
                  i % 40, i, i % 17, i % 100, i % 10);
    out += row;
  }
  out += "</DATA>\n</TABLE>\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gDemo = new engine_test::DemoHub;
  if (!gDemo->error.empty()) {
    std::fprintf(stderr, "setup: %s\n", gDemo->error.c_str());
    return 1;
  }
  xsp_test::TempDir files("meta_bench");
  gFiles = files.path();
  // The file directory, the start-up of requests and stylesheets and the meta runner are set
  // before the first Post, which already happens in the search below and not in the first
  // benchmark.
  WSQL_SetFileDirectory(gFiles.c_str());
  WSQL_Request::initialize();
  WSQL_XSLT::initOnce();
  WSQL_SetMetaRequestRunner(WSQL_RunSubRequestMethod);

  // The processes of one managed system: ten rows.
  std::string get;
  // Tries the systems of the null-terminated list in turn and keeps the first request whose answer
  // has exactly ten rows. The later checks and the printed labels count on that number.
  for (const char* const* system = hubstore::kDemoManagedSystems; *system && get.empty(); ++system) {
    std::string candidate = std::string("<QX_Get><object>OS_Process</object><target>") + *system +
                            "</target><attribute>Process_Name</attribute><attribute>Owner</attribute>"
                            "<attribute>CPU_Percent</attribute></QX_Get>";
    if (Count(Post(Envelope(candidate)), "<ROW>") == 10) get = candidate;
  }
  if (get.empty()) {
    std::fprintf(stderr, "setup: no managed system has ten processes\n");
    return 1;
  }
  gDirect = Envelope(get);
  gExecute = Envelope("<QX_Execute><filename>stored_get.xml</filename></QX_Execute>");
  gRows = RowsOf(1000);
  // The stored file is the very envelope that Direct posts, so both benchmarks run the same
  // QX_Get.
  if (!Put(InFiles("stored_get.xml"), gDirect) || !Put(InFiles(kSheet), kRowsToTable) ||
      !Put(InFiles(kRowsFile), gRows) || !Put(InFiles(kOneRowFile), RowsOf(1))) {
    std::fprintf(stderr, "setup: cannot write the files\n");
    return 1;
  }
  // Ten rows and equal sizes are required here, since the two times could not be compared if the
  // answers differed in length. The text itself is not compared.
  std::string direct = Post(gDirect), executed = Post(gExecute);
  if (Count(executed, "<ROW>") != 10 || executed.size() != direct.size()) {
    std::fprintf(stderr, "setup: the stored request does not answer as the direct one\n%s\n", executed.c_str());
    return 1;
  }

  // The same pair over HTTP, against a real gateway.
  e2e::Xspd xspd;
  xsp_test::TempDir work("meta_bench_xspd");
  HttpClient http;
  // The stored request is written only after the start, into the demo's html directory. A failure
  // here or in the check below drops only the HTTP pair; the other benchmarks still run.
  bool overHttp = xspd.Start(work.path(), {"--demo"}, {}) &&
                  Put(work.path() + "/xsp-demo/html/stored_get.xml", gDirect) && http.Open(xspd.url() + "soap");
  if (overHttp && (Count(http.Post(gExecute), "<ROW>") != 10 || Count(http.Post(gDirect), "<ROW>") != 10))
    overHttp = false;
  if (!overHttp) std::fprintf(stderr, "xspd could not be started or did not answer: the HTTP pair is left out\n");
  gHttp = &http;

  // Each run five times; the medians are compared.
  auto repeat = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  };
  repeat(benchmark::RegisterBenchmark("stored_get/direct_QX_Get", Direct));
  repeat(benchmark::RegisterBenchmark("stored_get/QX_Execute", Execute));
  if (overHttp) {
    repeat(benchmark::RegisterBenchmark("http/direct_QX_Get", HttpPost, &gDirect));
    repeat(benchmark::RegisterBenchmark("http/QX_Execute", HttpPost, &gExecute));
  }
  repeat(benchmark::RegisterBenchmark("thousand_rows/gateway_transform", GatewayTransform));
  repeat(benchmark::RegisterBenchmark("thousand_rows/xsltproc_run", XsltprocRun));
  repeat(benchmark::RegisterBenchmark("thousand_rows/xsltproc_run_one_row", XsltprocOneRow));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // A name without an entry reads as 0, so a pair that was left out, filtered or skipped prints
  // nothing.
  auto ratio = [&](const char* a, const char* b, const char* what, const char* target) {
    double x = reporter.times[a], y = reporter.times[b];
    if (x > 0 && y > 0) std::printf("%s: %.1f us against %.1f us: ratio %.2fx%s\n", what, x, y, x / y, target);
  };
  ratio("stored_get/QX_Execute", "stored_get/direct_QX_Get", "QX_Execute of a stored 10-row QX_Get / direct QX_Get",
        " (target below 1.15x)");
  ratio("http/QX_Execute", "http/direct_QX_Get", "over HTTP: QX_Execute of a stored 10-row QX_Get / direct QX_Get",
        " (target below 1.15x)");
  ratio("thousand_rows/gateway_transform", "thousand_rows/xsltproc_run",
        "1,000 rows to an HTML table: gateway transform / xsltproc run", "");
  // If the full run took 9,000 us and the one-row run 4,000 us, 5,000 us would be left for the
  // rows; a gateway time of 2,500 us would then print as 0.50x. Noise can make the difference zero
  // or negative, and then no ratio is printed.
  double rowsOnly = reporter.times["thousand_rows/xsltproc_run"] - reporter.times["thousand_rows/xsltproc_run_one_row"];
  double gateway = reporter.times["thousand_rows/gateway_transform"];
  if (rowsOnly > 0 && gateway > 0)
    std::printf("1,000 rows to an HTML table: gateway transform / xsltproc's time for the rows (its run less a one-row "
                "run): %.1f us against %.1f us: ratio %.2fx\n",
                gateway, rowsOnly, gateway / rowsOnly);
  if (xspd.running()) xspd.Stop();
  WSQL_Request::terminate();
  delete gDemo;
  return 0;
}
