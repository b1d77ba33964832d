// Lingering close of refused connections.
//
// A request refused before its body was read (too large, malformed) may
// still have body bytes on their way. Closing a socket with unread bytes
// makes the system reset the connection, and a reset can destroy the
// refusal before the client has read it. So the refusing side keeps a
// duplicate of the socket: after the daemon has sent the answer and closed
// its own descriptor, the connection stays open here while what the client
// still sends is read and dropped, until the client closes, a short time
// has passed or enough has been dropped; then it is closed. At most
// kMostLingering connections linger at once: each holds a descriptor the
// connection limit no longer counts, so a client refused over and over
// could otherwise run the process out of descriptors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace hsv {

class Lingerer {
 public:
  static constexpr size_t kMostLingering = 1024;

  explicit Lingerer(size_t mostLingering = kMostLingering);
  // Closes every connection still lingering and joins the thread.
  ~Lingerer();
  Lingerer(const Lingerer&) = delete;
  Lingerer& operator=(const Lingerer&) = delete;

  // Takes a duplicate of the connected socket fd (the caller's stays the
  // caller's). False when it cannot, or when mostLingering already
  // linger (then nothing lingers).
  bool Take(int fd);

 private:
  struct Entry {
    int fd;
    int64_t until;     // monotonic ms
    uint64_t dropped;  // bytes read and dropped
  };
  void Run();

  xsp::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);  // new ones, taken over by the thread
  const size_t mostLingering_;
  std::atomic<size_t> lingering_{0};  // taken and not yet closed
  int wakeFd_ = -1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hsv
