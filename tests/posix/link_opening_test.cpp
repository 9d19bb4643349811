// Opening and closing the caller's link on real socket pairs, loopback
// TCP, pipes and pseudo-terminals: each kind of port, its telnet default,
// what the run changes on a device or an inherited descriptor, and what
// the end of the run gives back to the host.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "child_support.h"
#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/link_io.h"
#include "platform/posix/port_table.h"
#include "platform/posix/wait.h"

namespace platform::posix {
namespace {

using linktest::Bytes;
using linktest::ConfigurePorts;
using linktest::Fd;
using linktest::Pty;
using linktest::ReadNow;
using linktest::ReadUpTo;
using linktest::SameSettings;
using linktest::SendAll;
using linktest::SocketPair;

class LinkOpeningTest : public linktest::LinkFixture {};

TEST_F(LinkOpeningTest, UnixSocketIsRawByDefault) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  Send(0,
       "A\xff"
       "B");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pair.caller, 3),
            "A\xff"
            "B");
  // Only the LF of the Enter goes, as on every link.
  const std::string sent = Bytes({255, 251, 1}) + "x\r";
  SendAll(pair.caller, sent + "\n");
  EXPECT_EQ(Receive(0, sent.size()), sent);
  EXPECT_EQ(LinkStatus(0) & kStatusCharWaiting, 0);
}

TEST_F(LinkOpeningTest, UnixSocketWithTelnetSuffixSpeaksTelnet) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door) + ",telnet");
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  Send(0, "A\xff");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pair.caller, 3), "A\xff\xff");
}

TEST_F(LinkOpeningTest, TcpDescriptorSpeaksTelnetWithoutReplying) {
  linktest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ConfigurePorts(Fd(tcp.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  SendAll(tcp.caller, Bytes({255, 253, 1, 255, 251, 3, 255, 250, 24, 1, 255, 240}) + "a" +
                          Bytes({255, 255}) + "\r\nb" + std::string("\r\0", 2) + "c\r" +
                          Bytes({255, 241}) + "d");
  EXPECT_EQ(Receive(0, 8), "a\xff\rb\rc\rd");
  EXPECT_EQ(LinkStatus(0) & kStatusCharWaiting, 0);
  Send(0, "x\xffy");
  LinkFlush(0);
  // The door negotiated nothing: all the caller gets is the door's output.
  EXPECT_EQ(ReadUpTo(tcp.caller, 4), "x\xff\xffy");
  EXPECT_EQ(ReadNow(tcp.caller), "");
}

TEST_F(LinkOpeningTest, TcpDescriptorWithRawSuffixPassesEverything) {
  linktest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ConfigurePorts(Fd(tcp.door) + ",raw");
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // Only the LF of the Enter goes, as on every link.
  const std::string sent = Bytes({255, 253, 1}) + "\r";
  SendAll(tcp.caller, sent + "\n");
  EXPECT_EQ(Receive(0, sent.size()), sent);
  EXPECT_EQ(LinkStatus(0) & kStatusCharWaiting, 0);
  Send(0, "\xff");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(tcp.caller, 1), "\xff");
}

TEST_F(LinkOpeningTest, TcpLinkConnectsAndSpeaksTelnet) {
  linktest::Listener listener;
  ASSERT_GE(listener.fd, 0);
  ConfigurePorts("", "tcp:127.0.0.1:" + std::to_string(listener.port));
  ASSERT_TRUE(linktest::Open(1));
  ASSERT_TRUE(LinkCarrier(1));
  int caller = listener.Accept();
  ASSERT_GE(caller, 0);
  Send(1, "hi\xff");
  LinkFlush(1);
  EXPECT_EQ(ReadUpTo(caller, 4), "hi\xff\xff");
  SendAll(caller, Bytes({255, 253, 1}) + "k");
  EXPECT_EQ(Receive(1, 1), "k");
  Send(1, "bye");
  LinksFinish();
  // Pending output reached the caller, then the door closed its connection.
  EXPECT_EQ(ReadUpTo(caller, 100), "bye");
  close(caller);
}

// localhost is the loopback addresses, IPv6 first, without a name service:
// a server on either is reached, one on 127.0.0.1 alone after ::1 refused.
TEST_F(LinkOpeningTest, TcpLinkByLocalhostAndNumericAddresses) {
  linktest::Listener v4(AF_INET);
  ASSERT_GE(v4.fd, 0);
  linktest::Listener v6(AF_INET6);
  struct Case {
    std::string value;
    const linktest::Listener& server;
  };
  std::vector<Case> cases = {{"tcp:localhost:" + std::to_string(v4.port), v4},
                             {"tcp:[127.0.0.1]:" + std::to_string(v4.port), v4},
                             {"tcp:127.0.0.1:" + std::to_string(v4.port), v4}};
  if (v6.fd >= 0) {
    cases.push_back({"tcp:localhost:" + std::to_string(v6.port), v6});
    cases.push_back({"tcp:[::1]:" + std::to_string(v6.port), v6});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ConfigurePorts(c.value);
    OpenFailure failure = LinkOpen(0);
    if (failure.failed) {
      ADD_FAILURE() << failure.reason;
      continue;
    }
    EXPECT_TRUE(LinkCarrier(0));
    int caller = c.server.Accept();
    EXPECT_GE(caller, 0);
    LinksFinish();
    if (caller >= 0) close(caller);
  }
}

TEST_F(LinkOpeningTest, PseudoTerminalByPathIsSwitchedForTheRunAndRestored) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios host;
  ASSERT_EQ(tcgetattr(pty.slave, &host), 0);
  host.c_iflag |= ICRNL | IXON | IXOFF;
  host.c_oflag |= OPOST | ONLCR;
  host.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  host.c_cflag |= CRTSCTS | HUPCL;
  // A pseudo-terminal has no modem lines, so even with CLOCAL cleared the
  // carrier is there until the other side hangs up.
  host.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  cfsetspeed(&host, B2400);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &host), 0);
  ASSERT_EQ(tcgetattr(pty.slave, &host), 0);

  ConfigurePorts(pty.name);
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  termios during;
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_cflag, host.c_cflag);
  EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&host));

  Send(0, "a\nb\r");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pty.master, 4), "a\nb\r");
  SendAll(pty.master, "x\r\x03\x11");
  EXPECT_EQ(Receive(0, 4), "x\r\x03\x11");
  EXPECT_EQ(ReadNow(pty.master), "");  // no echo

  LinksFinish();
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, host));
}

TEST_F(LinkOpeningTest, InheritedTerminalGetsItsFlagsAndSettingsBack) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios host;
  ASSERT_EQ(tcgetattr(pty.slave, &host), 0);
  int flags = fcntl(pty.slave, F_GETFL);
  ASSERT_EQ(flags & O_NONBLOCK, 0);
  ConfigurePorts(Fd(pty.slave));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  termios during;
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  // A terminal is not a socket: no telnet unless asked for.
  Send(0, "\xff");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pty.master, 1), "\xff");
  LinksFinish();
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags);
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, host));
  // Still open, still the host's.
  EXPECT_EQ(write(pty.slave, "z", 1), 1);
  EXPECT_EQ(ReadUpTo(pty.master, 1), "z");
}

TEST_F(LinkOpeningTest, InheritedSocketIsNeitherChangedNorShutDown) {
  SocketPair pair;
  int flags = fcntl(pair.door, F_GETFL);
  int owner = fcntl(pair.door, F_GETOWN);
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // Only the signal for input is switched on for the run: blocking stays as
  // the host has it.
  EXPECT_EQ(fcntl(pair.door, F_GETFL) & ~O_ASYNC, flags);
  Send(0, "door");
  LinksFinish();
  EXPECT_EQ(ReadUpTo(pair.caller, 4), "door");
  EXPECT_EQ(fcntl(pair.door, F_GETFL), flags);
  EXPECT_EQ(fcntl(pair.door, F_GETOWN), owner);
  // The host goes on with the connection after the door.
  EXPECT_EQ(write(pair.door, "host", 4), 4);
  EXPECT_EQ(ReadUpTo(pair.caller, 4), "host");
  SendAll(pair.caller, "back");
  EXPECT_EQ(ReadUpTo(pair.door, 4), "back");
}

TEST_F(LinkOpeningTest, StandardInputAndOutputAsTheLink) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  SendAll(in[1], "hey\xff");
  close(in[1]);
  int status = posixtest::InChild([&] {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    int in_flags = fcntl(STDIN_FILENO, F_GETFL);
    int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
    ConfigurePorts("stdio");
    if (!AnyPortIsStdio()) return 2;
    if (!LinkSharesFileWith(STDOUT_FILENO) || LinkSharesFileWith(STDERR_FILENO)) return 3;
    if (!linktest::Open(0) || !LinkCarrier(0)) return 4;
    if (Receive(0, 4) != "hey\xff") return 5;
    // The end of the input is the caller's hang-up; what the door wrote
    // before it noticed still goes out.
    Send(0, "ok\xff");
    if (Wait(0, WaitFor::kInput, 1000) != WakeReason::kHangUp) return 6;
    if (LinkCarrier(0)) return 9;
    LinksFinish();
    if (fcntl(STDIN_FILENO, F_GETFL) != in_flags) return 7;
    if (fcntl(STDOUT_FILENO, F_GETFL) != out_flags) return 8;
    return 0;
  });
  EXPECT_EQ(status, 0);
  close(out[1]);
  EXPECT_EQ(ReadUpTo(out[0], 100), "ok\xff");
  close(in[0]);
  close(out[0]);
}

}  // namespace
}  // namespace platform::posix
