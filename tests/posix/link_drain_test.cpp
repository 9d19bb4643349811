// The end of the run for the caller's link: pending output handed over,
// output the caller does not take given up.
#include "platform/posix/link_drain.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/link_io.h"

namespace platform::posix {
namespace {

using linktest::ConfigurePorts;
using linktest::Fd;
using linktest::Pty;
using linktest::ReadUpTo;
using linktest::SocketPair;

class LinkDrainTest : public linktest::LinkFixture {};

TEST_F(LinkDrainTest, PendingOutputIsHandedOverAtTheEnd) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios raw;
  tcgetattr(pty.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(pty.slave, TCSANOW, &raw);
  ConfigurePorts(pty.name);
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('0' + i % 10));
  Send(0, text);
  LinksFinish();
  EXPECT_EQ(ReadUpTo(pty.master, text.size()), text);
}

TEST_F(LinkDrainTest, StuckOutputIsGivenUpAtTheEnd) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // The caller reads nothing: the end of the run gives the output its
  // bounded chance and then lets it go.
  for (int i = 0; i < 1000000 && (LinkStatus(0) & kStatusOutputEmpty) != 0; ++i) Send(0, "x");
  ASSERT_EQ(LinkStatus(0) & kStatusOutputEmpty, 0);
  LinksFinish();
  EXPECT_NE(fcntl(pair.door, F_GETFL), -1);
  EXPECT_FALSE(LinkCarrier(0));
}

}  // namespace
}  // namespace platform::posix
