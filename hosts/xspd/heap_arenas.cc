#include "hosts/xspd/heap_arenas.h"

#include <malloc.h>
#include <sched.h>

namespace xspd {

void LimitHeapArenas(int arenas) {
  if (arenas <= 0) {
    cpu_set_t cpus;
    arenas = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  }
  mallopt(M_ARENA_MAX, arenas < 1 ? 1 : arenas);
}

}  // namespace xspd
