// The counters' cost per request: the calls a served request makes
// (xsp_metrics::CountRequest with the same labels as the thread's last
// request, the common case; with labels that change every time; and the
// request notes), beside an empty loop. Run with several threads the
// shared atomics show what contention adds.
#include <benchmark/benchmark.h>

#include "http/metrics/metrics.h"

namespace {

void BM_SameLabels(benchmark::State& state) {
  uint64_t micros = 1;
  for (auto _ : state) {
    xsp_metrics::NoteRequestMethod("QX_Get");
    xsp_metrics::NoteRequestHub("HUB_DEMO");
    xsp_metrics::CountRequest(xsp_metrics::NotedRequestMethod(), "soap", xsp_metrics::NotedRequestHub(),
                              xsp_metrics::Outcome::kSuccess, micros, 4800);
    xsp_metrics::ClearRequestNotes();
    micros = micros * 7 % 100000 + 1;
  }
}
BENCHMARK(BM_SameLabels)->Threads(1)->Threads(2)->Threads(4);

void BM_ChangingLabels(benchmark::State& state) {
  const char* methods[] = {"QX_Get", "QX_SQL", "file", "start"};
  unsigned i = 0;
  for (auto _ : state) {
    xsp_metrics::CountRequest(methods[i++ % 4], "soap", "HUB_DEMO", xsp_metrics::Outcome::kSuccess, 250, 4800);
  }
}
BENCHMARK(BM_ChangingLabels)->Threads(1)->Threads(2);

void BM_Exposition(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(xsp_metrics::Exposition());
}
BENCHMARK(BM_Exposition);

}  // namespace

BENCHMARK_MAIN();
