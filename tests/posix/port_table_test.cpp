// The four ports' table: a descriptor that is the same open file as a
// caller's link is found.
#include "platform/posix/port_table.h"

#include <unistd.h>

#include "gtest/gtest.h"
#include "link_support.h"

namespace platform::posix {
namespace {

using linktest::ConfigurePorts;
using linktest::Fd;
using linktest::SocketPair;

class PortTableTest : public linktest::LinkFixture {};

TEST_F(PortTableTest, LocalScreenSharingTheLinkIsFound) {
  SocketPair pair;
  SocketPair other;
  ConfigurePorts("none", Fd(pair.door));
  int copy = dup(pair.door);
  EXPECT_TRUE(LinkSharesFileWith(copy));
  EXPECT_TRUE(LinkSharesFileWith(pair.door));
  EXPECT_FALSE(LinkSharesFileWith(other.door));
  EXPECT_FALSE(LinkSharesFileWith(pair.caller));
  EXPECT_FALSE(AnyPortIsStdio());
  close(copy);
}

}  // namespace
}  // namespace platform::posix
