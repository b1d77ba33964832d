// Whether a socket thread has to wait for a processor.
//
// A request a service lets run on the socket thread that read it saves the
// hand-over to a callback thread and back (two thread switches and about a
// third of the system calls of a small request). But a socket thread that
// other work keeps from running holds every request of its connections:
// with two socket threads on two processors beside other busy processes,
// such a gateway gets a smaller share of the processors than one whose
// callback threads compete too, and answers about half as many requests.
// So the layer runs a request inline only while its socket thread gets the
// processor when it asks for it, judged from the kernel's account of the
// thread's time: how long it ran and how long it was ready but waited.
#pragma once

#include <cstdint>

namespace hsv {

// The verdict on one spell of a thread's life in which it ran for runNanos
// and waited, ready, for waitNanos: true when it waited for more than a
// quarter of its running time. A spell with too little running in it to
// tell (a thread that was mostly idle) says it did not wait.
bool WaitedForProcessor(uint64_t runNanos, uint64_t waitNanos);

// The calling thread's verdict over the last spell of about 100 ms, taken
// again once nowMillis (monotonic) has passed the spell's end. False where
// the kernel keeps no such account.
bool ThreadWaitsForProcessor(int64_t nowMillis);

}  // namespace hsv
