#include "hosts/xspd/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace xspd {

namespace {

std::string g_socket;  // written before any thread starts, read after

}  // namespace

void TakeNotifySocket() {
  const char* named = getenv("NOTIFY_SOCKET");
  g_socket = named ? named : "";
  unsetenv("NOTIFY_SOCKET");
}

bool NotifyServiceManager(const char* state) {
  if (g_socket.empty()) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (g_socket.size() >= sizeof address.sun_path || (g_socket[0] != '/' && g_socket[0] != '@')) return false;
  memcpy(address.sun_path, g_socket.data(), g_socket.size());
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + g_socket.size());
  if (g_socket[0] == '@') {
    address.sun_path[0] = '\0';  // an abstract name has no terminator
  } else {
    ++length;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  size_t size = strlen(state);
  bool sent = sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length) == ssize_t(size);
  close(fd);
  return sent;
}

}  // namespace xspd
