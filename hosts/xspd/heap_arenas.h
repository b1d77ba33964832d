// How many heap arenas the process's allocator keeps.
//
// glibc gives each thread that allocates while the others' arenas are busy
// an arena of its own, up to eight per core. Every arena keeps the free
// space its thread's requests left behind, so a burst that briefly adds
// threads (connections on threads of their own, workers started while
// others block) leaves several arenas each holding part of the peak. One
// arena per core the process may run on keeps threads from waiting for
// each other's arenas and bounds that memory.
#pragma once

namespace xspd {

// Sets the most arenas: `arenas` when it is above 0, else one per core the
// process may run on. Must run before the first threads start.
void LimitHeapArenas(int arenas);

}  // namespace xspd
