// Serves one fixed 2 KB XML document through the HTTP server layer until
// SIGINT or SIGTERM. Prints "listening on http://ADDRESS:PORT/" once it
// serves. --write FILE writes the same bytes to FILE (for the baseline
// server) and exits.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/hsv/hsv1.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"

namespace {

std::string MakeBody() {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<REQUEST>\n";
  int row = 0;
  while (body.size() < 2048 - 64) {
    char line[96];
    snprintf(line, sizeof line, "<ROW><ID>%04d</ID><NAME>node%04d</NAME><STATUS>OK</STATUS></ROW>\n",
             row, row);
    body += line;
    ++row;
  }
  body += "</REQUEST>\n";
  body.resize(2048 - 11);
  body += "</REQUEST>\n";
  return body;
}

const std::string& Body() {
  static const std::string body = MakeBody();
  return body;
}

int Answer(HSV1_request_struct* request) {
  HSV1_Response(request->activity, HSV1_STC_OK, 0, nullptr);
  HSV1_CreateEntity(request->activity, HSV1_MEDIA_XML, (uint32_t)Body().size());
  HSV1_Put(request->activity, Body().data(), (uint32_t)Body().size());
  return 0;
}

// The answer is a fixed buffer: its callback can never block, so it may run
// on the socket thread that read the request (XSP_BENCH_HANDOVER=on hands
// every request to the callback threads instead, as a blocking service's are).
int NeverBlocks(const HSV1_request_struct*, const void*, uint32_t) { return 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--write") == 0) {
    FILE* f = fopen(argv[2], "wb");
    if (!f || fwrite(Body().data(), 1, Body().size(), f) != Body().size() || fclose(f) != 0) {
      perror(argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 1) {
    fprintf(stderr,
            "usage: %s [--write FILE]\n"
            "Serves a fixed 2 KB XML body at every path (settings: XSP_HTTP_*).\n",
            argv[0]);
    return argc == 2 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  uint32_t handle = 0;
  if (HSV1_New(&handle, "bench", Answer, nullptr, 0, 0) != 0) return 1;
  if (strcmp(OSL1_GetEnv("XSP_BENCH_HANDOVER", "off"), "on") != 0) HSV1_SetInlineFilter(handle, NeverBlocks);
  std::atomic<uint32_t> rc{0};
  std::atomic<bool> ended{false};
  std::thread listener([&] {
    rc = HSV1_Listen(handle, 0);
    ended = true;
  });
  while (HSV1_GetPort() == 0 && !ended) OSL1_Sleep(5);
  if (ended) {
    listener.join();
    fprintf(stderr, "unable to listen (status %x)\n", rc.load());
    return 1;
  }
  printf("listening on http://%s:%u/\n", OSL1_GetEnv("XSP_HTTP_ADDRESS", xsp_defaults::kHttpAddress), HSV1_GetPort());
  fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  HSV1_Delete(handle);
  listener.join();
  return rc == 0 ? 0 : 1;
}
