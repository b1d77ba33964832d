// Lingering close: a client refused over and over cannot make the server
// hold more lingering descriptors than the bound; a slot is free again
// once its connection has closed.
#include "platform/hsv/lingering_close.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

TEST(Lingerer, HoldsNoMoreThanItsBoundAndFreesSlotsAsClientsClose) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  {
    hsv::Lingerer lingerer(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(lingerer.Take(pair[0])) << i;
    EXPECT_FALSE(lingerer.Take(pair[0]));  // the bound is reached: closed at once instead

    close(pair[1]);  // the client closes: every lingering copy is done
    bool takenAgain = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!takenAgain && std::chrono::steady_clock::now() < deadline) takenAgain = lingerer.Take(pair[0]);
    EXPECT_TRUE(takenAgain);
  }
  close(pair[0]);
}

}  // namespace
