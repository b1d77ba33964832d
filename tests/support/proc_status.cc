#include "tests/support/proc_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace xsp_test {

long ProcessStatusKiB(pid_t pid, const char* field) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) kib = atol(line + n + 1);
  fclose(f);
  return kib;
}

}  // namespace xsp_test
