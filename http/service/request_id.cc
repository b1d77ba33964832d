#include "http/service/request_id.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "http/adapter/access_facts.h"

namespace {

bool Usable(const char* offered) {
  if (!offered || !*offered) return false;
  size_t n = 0;
  for (const char* c = offered; *c; ++c, ++n)
    if (n == WSQL_REQUEST_ID_MAX || *c < 0x21 || *c > 0x7E) return false;
  return true;
}

// Drawn once per process: ids of two runs differ even though each run
// counts from 1.
uint32_t ProcessPrefix() {
  static const uint32_t prefix = [] {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != (ssize_t)sizeof value)
      value = (uint32_t)time(nullptr) * 2654435761u ^ (uint32_t)getpid();
    return value;
  }();
  return prefix;
}

std::atomic<uint64_t> g_sequence{0};

}  // namespace

bool WSQL_ChooseRequestId(const char* offered, char* out, size_t size) {
  if (Usable(offered)) {
    snprintf(out, size, "%s", offered);
    return true;
  }
  uint64_t n = g_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  snprintf(out, size, "%08x-%012llx", (unsigned)ProcessPrefix(), (unsigned long long)n);
  return false;
}
