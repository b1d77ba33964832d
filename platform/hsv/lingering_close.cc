/*
 * Keeps sockets open on one background thread, discarding their input until each is due to close.
 * Take runs on the caller's thread: it reserves a slot, duplicates the descriptor, queues it under
 * mutex_ and wakes the thread through an eventfd. Run moves queued entries to a private list, so
 * it polls and reads without the lock. On shutdown it hands them back for the destructor to close
 * after the join.
 */
#include "platform/hsv/lingering_close.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/osl.h"
#include "platform/trace.h"

namespace hsv {
namespace {

const int64_t kLingerMillis = 2000;
const uint64_t kLingerBytes = 16u << 20;

}  // namespace

Lingerer::Lingerer(size_t mostLingering) : mostLingering_(mostLingering) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ >= 0) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      close(wakeFd_);
      // At -1 Take refuses every socket, so nothing is queued without a thread to serve it.
      wakeFd_ = -1;
    }
  }
}

Lingerer::~Lingerer() {
  if (thread_.joinable()) {
    {
      xsp::MutexLock lock(&mutex_);
      stopping_ = true;
    }
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;
    thread_.join();
  }
  for (const Entry& e : entries_) close(e.fd);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool Lingerer::Take(int fd) {
  if (wakeFd_ < 0 || fd < 0) return false;
  // Reserving before checking holds concurrent callers to the limit: with 1024, the caller that
  // sees 1023 gets in, and one that sees 1024 gives its slot back.
  if (lingering_.fetch_add(1) >= mostLingering_) {
    lingering_.fetch_sub(1);
    return false;
  }
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    lingering_.fetch_sub(1);
    return false;
  }
  {
    xsp::MutexLock lock(&mutex_);
    if (stopping_) {
      close(own);
      lingering_.fetch_sub(1);
      return false;
    }
    entries_.push_back({own, OSL1_GetMonotonicMillis() + kLingerMillis, 0});
  }
  uint64_t one = 1;
  ssize_t written = write(wakeFd_, &one, sizeof one);
  (void)written;
  return true;
}

void Lingerer::Run() {
  TRC_FUNC();
  std::vector<Entry> mine;
  std::vector<pollfd> fds;
  static thread_local char scratch[65536];
  for (;;) {
    {
      xsp::MutexLock lock(&mutex_);
      mine.insert(mine.end(), entries_.begin(), entries_.end());
      entries_.clear();
      if (stopping_) {
        entries_.swap(mine);  // closed by the destructor
        return;
      }
    }
    int64_t now = OSL1_GetMonotonicMillis();
    // Stays -1 when nothing lingers, so poll sleeps until woken; otherwise the nearest deadline
    // bounds it.
    int64_t wait = -1;
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    for (const Entry& e : mine) {
      fds.push_back(pollfd{e.fd, POLLIN, 0});
      int64_t left = e.until > now ? e.until - now : 0;
      if (wait < 0 || left < wait) wait = left;
    }
    if (poll(fds.data(), fds.size(), (int)wait) < 0 && errno != EINTR) OSL1_Sleep(10);
    if (fds[0].revents) {
      uint64_t count = 0;
      // Resets the eventfd's counter; left set, it would make every later poll return at once.
      ssize_t got = read(wakeFd_, &count, sizeof count);
      (void)got;
    }
    now = OSL1_GetMonotonicMillis();
    size_t kept = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      Entry e = mine[i];
      bool done = now >= e.until;
      if (!done && fds[i + 1].revents) {
        // One read per turn keeps a fast sender from holding up the others; poll reports any
        // remainder again.
        ssize_t n = recv(e.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0)
          e.dropped += (uint64_t)n;
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
          done = true;  // the client has closed, or the connection is gone
        done = done || e.dropped >= kLingerBytes;
      }
      if (done) {
        close(e.fd);
        lingering_.fetch_sub(1);
      } else
        mine[kept++] = e;
    }
    mine.resize(kept);
  }
}

}  // namespace hsv
