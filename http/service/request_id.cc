#include "http/service/request_id.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "foundation/string_util.h"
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

// Writes the low digits of value as lowercase hexadecimal, zero-padded to
// digits places; returns the position after them.
char* PutHex(char* at, uint64_t value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return at + digits;
}

}  // namespace

bool WSQL_ChooseRequestId(const char* offered, char* out, size_t size) {
  if (Usable(offered)) {
    WSQL_CopyBounded(out, size, offered);
    return true;
  }
  uint64_t n = g_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  // The process prefix, a dash and the sequence number, eight and twelve
  // hexadecimal digits (a sequence past twelve digits shows all of them).
  int sequenceDigits = 12;
  while (sequenceDigits < 16 && (n >> (4 * sequenceDigits)) != 0) ++sequenceDigits;
  char id[8 + 1 + 16 + 1];
  char* end = PutHex(id, ProcessPrefix(), 8);
  *end++ = '-';
  end = PutHex(end, n, sequenceDigits);
  *end = '\0';
  WSQL_CopyBounded(out, size, id);
  return false;
}
