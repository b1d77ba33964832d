#include "http/metrics/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The value of one sample line of the exposition ("name{labels} value"),
// or -1 when there is none.
double Sample(const std::string& exposition, const std::string& series) {
  size_t at = exposition.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(exposition.substr(at + series.size() + 2));
}

TEST(MetricsCacheLookups, EveryLookupOfEveryThreadIsCountedUnderItsCacheAndOutcome) {
  xsp_metrics::ResetForTests();
  constexpr int kThreads = 4;
  constexpr int kLookups = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kLookups; ++i) {
        xsp_metrics::CountCacheLookup("nodes", true);
        xsp_metrics::CountCacheLookup("situations", i % 5 != 0);
        // More caches than a thread keeps series for.
        for (const char* cache : {"templates", "a", "b", "c", "d"}) xsp_metrics::CountCacheLookup(cache, i % 2 == 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string m = xsp_metrics::Exposition();
  EXPECT_EQ(Sample(m, "xsp_cache_hits_total{cache=\"nodes\"}"), kThreads * kLookups) << m;
  EXPECT_EQ(Sample(m, "xsp_cache_misses_total{cache=\"nodes\"}"), -1) << m;
  EXPECT_EQ(Sample(m, "xsp_cache_hits_total{cache=\"situations\"}"), kThreads * kLookups * 4 / 5) << m;
  EXPECT_EQ(Sample(m, "xsp_cache_misses_total{cache=\"situations\"}"), kThreads * kLookups / 5) << m;
  for (const char* cache : {"templates", "a", "b", "c", "d"}) {
    EXPECT_EQ(Sample(m, std::string("xsp_cache_hits_total{cache=\"") + cache + "\"}"), kThreads * kLookups / 2) << m;
    EXPECT_EQ(Sample(m, std::string("xsp_cache_misses_total{cache=\"") + cache + "\"}"), kThreads * kLookups / 2)
        << m;
  }
}

TEST(MetricsCacheLookups, LookupsAfterAResetStartFromZero) {
  // A thread that kept the series of a cache before the reset counts into
  // the new one after it, not into the forgotten one.
  xsp_metrics::ResetForTests();
  for (int i = 0; i < 3; ++i) xsp_metrics::CountCacheLookup("nodes", true);
  xsp_metrics::ResetForTests();
  xsp_metrics::CountCacheLookup("nodes", true);
  std::string m = xsp_metrics::Exposition();
  EXPECT_EQ(Sample(m, "xsp_cache_hits_total{cache=\"nodes\"}"), 1) << m;
}

}  // namespace
