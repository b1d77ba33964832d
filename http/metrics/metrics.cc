/*
 * Keeps the process's counters and latency histograms in one registry of atomics and renders them
 * as Prometheus text. The counting functions find a labelled series through its family, under that
 * family's lock, and keep the pointer per thread so that repeats go straight to the atomic. A
 * generation number guards these kept pointers: a reset frees the series and raises it, and a
 * thread whose generation differs looks its series up again. Exposition walks the same families,
 * then lets the installed gauge writers append their own text.
 */
#include "http/metrics/metrics.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/mutex.h"

namespace xsp_metrics {
namespace {

// Upper bounds of the latency histogram, in seconds.
constexpr std::array<double, 14> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,   5,     10};

// A request lands in one bucket only; WriteLatency does the adding up that the text format needs.
// The time is summed in whole microseconds, so it needs only an integer add, and is turned into
// seconds when written.
struct LatencySeries {
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> buckets{};  // the last: above every bound
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> micros{0};
};

struct CounterSeries {
  std::atomic<uint64_t> value{0};
};

// A family's series by their label values (joined with a byte no name
// holds); series are never removed, so a pointer handed out stays good.
template <typename Series>
class Family {
 public:
  explicit Family(unsigned labelCount) : labelCount_(labelCount) {}

  // values must hold labelCount_ pointers. The lock covers only the lookup and the insertion; the
  // caller bumps the returned series without it.
  Series* Find(const char* const* values) {
    std::string key = Key(values);
    xsp::MutexLock lock(&mutex_);
    auto it = series_.find(key);
    if (it != series_.end()) return it->second.get();
    // Known keys were already returned above, so a full family still counts them apart. At 512
    // series a new key has all its labels replaced: a new method, service and outcome all become
    // "other", not just the label that was new.
    if (series_.size() >= kMostSeries) {
      std::vector<const char*> other(labelCount_, "other");
      key = Key(other.data());
      it = series_.find(key);
      if (it != series_.end()) return it->second.get();
    }
    auto made = std::make_unique<Series>();
    Series* s = made.get();
    series_.emplace(std::move(key), std::move(made));
    return s;
  }

  // Calls f(labelValues, series) for each series, in key order.
  template <typename F>
  void ForEach(F f) {
    // The lock is held while f runs, so threads in Find on this family wait until the walk ends.
    xsp::MutexLock lock(&mutex_);
    for (auto& [key, series] : series_) {
      std::vector<std::string> values;
      size_t start = 0;
      for (unsigned i = 0; i < labelCount_; ++i) {
        // Undoes Key. For "a\x1fb" the first turn takes "a" and moves start to 2; the second finds
        // no separator, so substr runs to the end and gives "b". start then stays at the key's
        // size, a position substr still accepts.
        size_t end = key.find('\x1f', start);
        values.push_back(key.substr(start, end - start));
        start = end == std::string::npos ? key.size() : end + 1;
      }
      f(values, *series);
    }
  }

  // Frees the series, so pointers from earlier Find calls must not be used afterwards.
  // ResetForTests raises the generation for that reason.
  void Clear() {
    xsp::MutexLock lock(&mutex_);
    series_.clear();
  }

 private:
  // A null or empty label becomes "none" and shares the series of a label that really reads
  // "none". Same and Held follow the same rule, so a change here must be made there too.
  std::string Key(const char* const* values) const {
    std::string key;
    for (unsigned i = 0; i < labelCount_; ++i) {
      if (i) key += '\x1f';
      key += values[i] && *values[i] ? values[i] : "none";
    }
    return key;
  }

  const unsigned labelCount_;
  xsp::Mutex mutex_;
  std::map<std::string, std::unique_ptr<Series>> series_ GUARDED_BY(mutex_);
};

// Each number is the family's label count. It must match the arrays that the counting functions
// pass to Find and the label names given in Exposition, in the same order, since values are paired
// with names by position only.
struct Registry {
  Family<CounterSeries> requests{3};       // method, service, outcome
  Family<LatencySeries> latency{2};        // method, hub
  Family<CounterSeries> answerBytes{2};    // method, service
  Family<CounterSeries> cacheHits{1};      // cache
  Family<CounterSeries> cacheMisses{1};    // cache
  std::atomic<uint64_t> failedLogons{0};
  std::atomic<uint64_t> persistedExpired{0};
  std::atomic<uint64_t> routeFailures{0};
  std::atomic<uint64_t> mailFailures{0};
  std::atomic<uint64_t> exportFailures{0};
  xsp::Mutex writersMutex;
  std::vector<GaugeWriter> writers GUARDED_BY(writersMutex);
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // bumped by threads until the process ends
  return *registry;
}

// The series of the last request on this thread, kept so that a thread
// serving one kind of request over and over takes no lock for it.
struct LastSeries {
  // Copies of the label texts, compared by content, so a caller's text need not outlive the call
  // for the comparison to work.
  std::string method, service, hub, outcome;
  CounterSeries* requests = nullptr;
  CounterSeries* bytes = nullptr;
  LatencySeries* latency = nullptr;
};

thread_local LastSeries tLast;
thread_local const char* tMethod = nullptr;
thread_local const char* tHub = nullptr;
// Starts at 0 while gGeneration starts at 1, so a thread's first request finds its series anew.
thread_local uint64_t tRegistryGeneration = 0;
std::atomic<uint64_t> gGeneration{1};

bool Same(const std::string& kept, const char* value) { return kept == (value && *value ? value : "none"); }
std::string Held(const char* value) { return value && *value ? value : "none"; }

// Whole values are written with all their digits: 1234567891 stays as it is, where %.9g would give
// 1.23456789e+09 and lose the last digit. Fractions such as 0.0025 take the %.9g form.
void AppendNumber(std::string* out, double value) {
  char text[64];
  if (value == static_cast<double>(static_cast<uint64_t>(value)) && value < 1e18)
    snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(value));
  else
    snprintf(text, sizeof text, "%.9g", value);
  *out += text;
}

void WriteCounterFamily(std::string* out, const char* name, const char* help, Family<CounterSeries>& family,
                        const std::vector<const char*>& labelNames) {
  WriteFamilyHead(out, name, "counter", help);
  family.ForEach([&](const std::vector<std::string>& values, CounterSeries& s) {
    // Names and values alternate, as WriteSample expects. The pointers refer to strings in values,
    // which live until this callback returns.
    std::vector<const char*> labels;
    for (size_t i = 0; i < labelNames.size(); ++i) {
      labels.push_back(labelNames[i]);
      labels.push_back(values[i].c_str());
    }
    WriteSample(out, name, labels.data(), static_cast<unsigned>(labelNames.size()),
                static_cast<double>(s.value.load(std::memory_order_relaxed)));
  });
}

void WriteSingleCounter(std::string* out, const char* name, const char* help, const std::atomic<uint64_t>& value) {
  WriteFamilyHead(out, name, "counter", help);
  WriteSample(out, name, nullptr, 0, static_cast<double>(value.load(std::memory_order_relaxed)));
}

void WriteLatency(std::string* out, Family<LatencySeries>& family) {
  const char* name = "xsp_request_duration_seconds";
  WriteFamilyHead(out, name, "histogram", "Time from the request's dispatch to its answer, by method and hub.");
  family.ForEach([&](const std::vector<std::string>& values, LatencySeries& s) {
    std::string bucketName = std::string(name) + "_bucket";
    // Each "le" bucket counts everything up to its bound. With 2 requests in the first bucket and
    // 3 in the second, the lines read 2 for 0.0005 and 5 for 0.001; the last, +Inf, carries the
    // sum of all buckets.
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= kLatencyBounds.size(); ++i) {
      cumulative += s.buckets[i].load(std::memory_order_relaxed);
      char bound[32];
      if (i < kLatencyBounds.size())
        snprintf(bound, sizeof bound, "%g", kLatencyBounds[i]);
      else
        snprintf(bound, sizeof bound, "+Inf");
      const char* labels[] = {"method", values[0].c_str(), "hub", values[1].c_str(), "le", bound};
      WriteSample(out, bucketName.c_str(), labels, 3, static_cast<double>(cumulative));
    }
    const char* labels[] = {"method", values[0].c_str(), "hub", values[1].c_str()};
    WriteSample(out, (std::string(name) + "_sum").c_str(), labels, 2,
                static_cast<double>(s.micros.load(std::memory_order_relaxed)) / 1e6);
    WriteSample(out, (std::string(name) + "_count").c_str(), labels, 2,
                static_cast<double>(s.count.load(std::memory_order_relaxed)));
  });
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess: return "success";
    case Outcome::kClientFault: return "client_fault";
    case Outcome::kServerFault: return "server_fault";
  }
  // Reached only by a value outside the enumeration, which is counted as a server fault.
  return "server_fault";
}

void CountRequest(const char* method, const char* service, const char* hub, Outcome outcome, uint64_t micros,
                  uint64_t answerBytes) {
  Registry& r = TheRegistry();
  LastSeries& last = tLast;
  const char* outcomeName = OutcomeName(outcome);
  // Read once, so that both checks and the value stored below agree. Reading it again at the end
  // could mark pointers found before a reset as current.
  uint64_t generation = gGeneration.load(std::memory_order_relaxed);
  if (tRegistryGeneration != generation || !last.requests || !Same(last.method, method) ||
      !Same(last.service, service) || !Same(last.outcome, outcomeName)) {
    const char* labels[] = {method, service, outcomeName};
    last.requests = r.requests.Find(labels);
    const char* byteLabels[] = {method, service};
    last.bytes = r.answerBytes.Find(byteLabels);
    last.method = Held(method);
    last.service = Held(service);
    last.outcome = outcomeName;
    // Latency is keyed by method, which may just have changed, so the next check must look it up
    // again. A change of hub alone skips this block and renews only the latency series.
    last.latency = nullptr;
  }
  if (tRegistryGeneration != generation || !last.latency || !Same(last.hub, hub)) {
    const char* labels[] = {method, hub};
    last.latency = r.latency.Find(labels);
    last.hub = Held(hub);
  }
  tRegistryGeneration = generation;
  last.requests->value.fetch_add(1, std::memory_order_relaxed);
  last.bytes->value.fetch_add(answerBytes, std::memory_order_relaxed);
  // Stops at the first bound not below the time, so bounds are inclusive: 1000 microseconds goes
  // to bucket 1 (0.001), 30000 to bucket 6 (0.05). 12 seconds passes all 14 bounds and lands in
  // bucket 14, the last.
  size_t bucket = 0;
  double seconds = static_cast<double>(micros) / 1e6;
  while (bucket < kLatencyBounds.size() && seconds > kLatencyBounds[bucket]) ++bucket;
  last.latency->buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  last.latency->count.fetch_add(1, std::memory_order_relaxed);
  last.latency->micros.fetch_add(micros, std::memory_order_relaxed);
}

void CountFailedLogon() { TheRegistry().failedLogons.fetch_add(1, std::memory_order_relaxed); }

void CountPersistedExpired(uint64_t count) {
  TheRegistry().persistedExpired.fetch_add(count, std::memory_order_relaxed);
}

void CountCacheLookup(const char* cache, bool hit) {
  // Lookups hit the same few caches over and over: the series each thread
  // found last for a cache name and outcome is kept, so that the lookup
  // takes no lock once its series is known. Cache names are static texts,
  // so the same name comes as the same pointer.
  struct KeptLookup {
    const char* cache = nullptr;
    CounterSeries* series = nullptr;
    uint64_t generation = 0;
  };
  // The first index is 1 for hits and 0 for misses: the two outcomes count in different families,
  // so one cache name needs a pointer for each.
  thread_local KeptLookup tKept[2][4];
  thread_local unsigned tNextSlot[2] = {0, 0};
  const uint64_t generation = gGeneration.load(std::memory_order_relaxed);
  KeptLookup* kept = tKept[hit ? 1 : 0];
  for (unsigned i = 0; i < 4; ++i) {
    KeptLookup& k = kept[i];
    // The generation is compared before the series is touched, because a slot filled before a
    // reset points to a freed series.
    if (k.series && k.cache == cache && k.generation == generation) {
      k.series->value.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  Registry& r = TheRegistry();
  const char* labels[] = {cache};
  CounterSeries* series = (hit ? r.cacheHits : r.cacheMisses).Find(labels);
  series->value.fetch_add(1, std::memory_order_relaxed);
  // A null name is counted under "none" but not kept, so it takes the lock each time.
  if (!cache) return;
  // Slots are replaced in turn, so a fifth name takes the place of the first. Only the shortcut is
  // lost: the replaced series stays in its family with its total, and the next lookup of that name
  // finds it again under the lock.
  KeptLookup& slot = kept[tNextSlot[hit ? 1 : 0]++ % 4];
  slot.cache = cache;
  slot.series = series;
  slot.generation = generation;
}

// kind must not be null, as strcmp reads it. A kind other than these three is ignored.
void CountMetaFailure(const char* kind) {
  Registry& r = TheRegistry();
  if (strcmp(kind, "route") == 0)
    r.routeFailures.fetch_add(1, std::memory_order_relaxed);
  else if (strcmp(kind, "mail") == 0)
    r.mailFailures.fetch_add(1, std::memory_order_relaxed);
  else if (strcmp(kind, "export") == 0)
    r.exportFailures.fetch_add(1, std::memory_order_relaxed);
}

void NoteRequestMethod(const char* method) { tMethod = method; }
void NoteRequestHub(const char* hub) { tHub = hub; }
const char* NotedRequestMethod() { return tMethod; }
const char* NotedRequestHub() { return tHub; }
// Threads go on to serve other requests; without this, one that notes no method or hub would be
// reported with those of the request before.
void ClearRequestNotes() {
  tMethod = nullptr;
  tHub = nullptr;
}

void AddGaugeWriter(GaugeWriter writer) {
  Registry& r = TheRegistry();
  xsp::MutexLock lock(&r.writersMutex);
  // Installing the same function twice has no effect, so its families are not written twice in one
  // exposition.
  for (GaugeWriter w : r.writers)
    if (w == writer) return;
  r.writers.push_back(writer);
}

// help is written as it is, without escaping, so it must not contain a line break.
void WriteFamilyHead(std::string* out, const char* name, const char* type, const char* help) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

// Null is treated as an empty text.
std::string EscapeLabelValue(const char* value) {
  std::string escaped;
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p == '\\')
      escaped += "\\\\";
    else if (*p == '"')
      escaped += "\\\"";
    else if (*p == '\n')
      escaped += "\\n";
    else
      escaped += *p;
  }
  return escaped;
}

// labels holds two pointers per label, so pair i is at 2i and 2i + 1. With a count of 0 the braces
// are left out and labels is not read, so it may be null. Only label values are escaped, not
// names.
void WriteSample(std::string* out, const char* name, const char* const* labels, unsigned labelCount, double value) {
  *out += name;
  if (labelCount) {
    *out += '{';
    for (unsigned i = 0; i < labelCount; ++i) {
      if (i) *out += ',';
      *out += labels[2 * i];
      *out += "=\"";
      *out += EscapeLabelValue(labels[2 * i + 1]);
      *out += '"';
    }
    *out += '}';
  }
  *out += ' ';
  AppendNumber(out, value);
  *out += '\n';
}

// Each family is read under its own lock, one after the other, while other threads may go on
// counting; the result is not a snapshot of a single moment.
std::string Exposition() {
  Registry& r = TheRegistry();
  std::string out;
  out.reserve(8192);
  WriteCounterFamily(&out, "xsp_requests_total", "Requests answered, by method, service and outcome.", r.requests,
                     {"method", "service", "outcome"});
  WriteLatency(&out, r.latency);
  WriteCounterFamily(&out, "xsp_answer_bytes_total", "Bytes of answer bodies, by method and service.",
                     r.answerBytes, {"method", "service"});
  WriteCounterFamily(&out, "xsp_cache_hits_total", "Hub cache lookups answered from the cache, by cache.",
                     r.cacheHits, {"cache"});
  WriteCounterFamily(&out, "xsp_cache_misses_total", "Hub cache lookups that had to ask the hub, by cache.",
                     r.cacheMisses, {"cache"});
  WriteSingleCounter(&out, "xsp_failed_logons_total", "Logons refused for a wrong user id or password.",
                     r.failedLogons);
  WriteSingleCounter(&out, "xsp_persisted_requests_expired_total",
                     "Persisted requests deleted after their idle time.", r.persistedExpired);
  WriteSingleCounter(&out, "xsp_route_failures_total", "Routed sub-request documents that failed.",
                     r.routeFailures);
  WriteSingleCounter(&out, "xsp_mail_failures_total", "Sub-request documents whose mail could not be sent.",
                     r.mailFailures);
  WriteSingleCounter(&out, "xsp_export_failures_total", "Sub-request documents whose export failed.",
                     r.exportFailures);
  // The list is copied so that the writers run without writersMutex: a slow one does not block
  // AddGaugeWriter, and a writer added meanwhile appears in the next exposition.
  std::vector<GaugeWriter> writers;
  {
    xsp::MutexLock lock(&r.writersMutex);
    writers = r.writers;
  }
  for (GaugeWriter w : writers) w(&out);
  return out;
}

// No other thread may be counting during this call: the series are freed before the generation is
// raised, so a thread could still use a kept pointer in between. Installed gauge writers and the
// request notes are left as they are.
void ResetForTests() {
  Registry& r = TheRegistry();
  r.requests.Clear();
  r.latency.Clear();
  r.answerBytes.Clear();
  r.cacheHits.Clear();
  r.cacheMisses.Clear();
  r.failedLogons = 0;
  r.persistedExpired = 0;
  r.routeFailures = 0;
  r.mailFailures = 0;
  r.exportFailures = 0;
  gGeneration.fetch_add(1);
}

}  // namespace xsp_metrics
