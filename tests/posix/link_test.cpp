// The caller's link of the POSIX face on real socket pairs, loopback TCP,
// pipes and pseudo-terminals: the port values, opening on first need and
// its failure line, telnet handling, carrier and hang-up, and what the end
// of the run gives back to the host.
#include "platform/posix/link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/port_settings.h"
#include "platform/posix/port_table.h"
#include "platform/posix/signals.h"
#include "platform/posix/telnet.h"
#include "platform/posix/wait.h"

namespace platform::posix {
namespace {

using linktest::ConfigurePorts;
using linktest::Fd;
using linktest::ReadNow;
using linktest::ReadUpTo;
using linktest::SendAll;

// Each value is narrowed to one char, so 255 becomes the byte 0xFF. The length comes from the list
// and not from a terminator, so a 0 in the list is kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// ---- Port values -----------------------------------------------------------------

struct ValueCase {
  const char* value;  // null: not set
  // Decides the result only when the value is null or empty: port 3 then gives "/dev/ttyS3".
  int port;
  PortKind kind;
  TelnetChoice telnet;
  // The value without its telnet or raw suffix: "fd:17,raw" is shown as "fd:17". For a port that
  // is not set it is the default device path.
  const char* shown;
  const char* detail;  // path, fd number, or host and service as "host service"
};

class PortValueTest : public ::testing::TestWithParam<ValueCase> {};

// Hands the value straight to the parser, so the rows neither read nor change the environment.
TEST_P(PortValueTest, ReadsAsTheHostMeantIt) {
  const ValueCase& c = GetParam();
  PortConfig config = ParsePortValue(c.port, c.value);
  EXPECT_EQ(config.kind, c.kind);
  EXPECT_EQ(config.telnet, c.telnet);
  EXPECT_EQ(config.shown, c.shown);
  // Only the fields that belong to the expected kind are compared. For stdio, none and invalid
  // values the detail column is not looked at.
  switch (c.kind) {
    case PortKind::kDevice:
      EXPECT_EQ(config.path, c.detail);
      break;
    case PortKind::kDescriptor:
      EXPECT_EQ(std::to_string(config.fd), c.detail);
      break;
    case PortKind::kTcp:
      // Joining with a space shows where the parser cut. "tcp:[::1]:23" and "tcp:::1:23" both give
      // "::1 23": the brackets go, and the last colon is the one before the service.
      EXPECT_EQ(config.host + " " + config.service, c.detail);
      break;
    default:
      break;
  }
}

// The value had no suffix, so the choice is left to the kind of link. The cases below show TCP
// speaking telnet then, and Unix sockets and terminals staying raw.
constexpr TelnetChoice kDef = TelnetChoice::kDefault;
constexpr TelnetChoice kOn = TelnetChoice::kOn;
constexpr TelnetChoice kOff = TelnetChoice::kOff;

// The rows sit on the edges of the rules: descriptors start at 3, above the standard three, and
// TCP services are numbers that exclude 0 and 65536. The suffix comes off before the rest is
// judged, so ",telnet" is invalid and yet carries kOn with an empty shown text.
INSTANTIATE_TEST_SUITE_P(
    Values, PortValueTest,
    ::testing::Values(
        ValueCase{nullptr, 0, PortKind::kDevice, kDef, "/dev/ttyS0", "/dev/ttyS0"},
        ValueCase{nullptr, 3, PortKind::kDevice, kDef, "/dev/ttyS3", "/dev/ttyS3"},
        ValueCase{"", 1, PortKind::kDevice, kDef, "/dev/ttyS1", "/dev/ttyS1"},
        ValueCase{"/dev/ttyUSB0", 0, PortKind::kDevice, kDef, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        ValueCase{"./node/pty,telnet", 0, PortKind::kDevice, kOn, "./node/pty", "./node/pty"},
        // Only a lower-case suffix is one; this one stays part of the path.
        ValueCase{"/dev/pts/4,TELNET", 0, PortKind::kDevice, kDef, "/dev/pts/4,TELNET",
                  "/dev/pts/4,TELNET"},
        ValueCase{"fd:3", 0, PortKind::kDescriptor, kDef, "fd:3", "3"},
        ValueCase{"fd:17,raw", 0, PortKind::kDescriptor, kOff, "fd:17", "17"},
        ValueCase{"fd:2", 0, PortKind::kInvalid, kDef, "fd:2", ""},
        ValueCase{"fd:", 0, PortKind::kInvalid, kDef, "fd:", ""},
        ValueCase{"fd:+4", 0, PortKind::kInvalid, kDef, "fd:+4", ""},
        ValueCase{"fd:4x", 0, PortKind::kInvalid, kDef, "fd:4x", ""},
        ValueCase{"fd:99999999999", 0, PortKind::kInvalid, kDef, "fd:99999999999", ""},
        ValueCase{"tcp:127.0.0.1:2323", 0, PortKind::kTcp, kDef, "tcp:127.0.0.1:2323",
                  "127.0.0.1 2323"},
        ValueCase{"tcp:[::1]:23,raw", 0, PortKind::kTcp, kOff, "tcp:[::1]:23", "::1 23"},
        ValueCase{"tcp:::1:23", 0, PortKind::kTcp, kDef, "tcp:::1:23", "::1 23"},
        ValueCase{"tcp:localhost:4000", 0, PortKind::kTcp, kDef, "tcp:localhost:4000",
                  "localhost 4000"},
        ValueCase{"tcp:127.0.0.1", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1", ""},
        ValueCase{"tcp::23", 0, PortKind::kInvalid, kDef, "tcp::23", ""},
        ValueCase{"tcp:127.0.0.1:0", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1:0", ""},
        ValueCase{"tcp:127.0.0.1:65536", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1:65536", ""},
        ValueCase{"tcp:127.0.0.1:telnet", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1:telnet", ""},
        ValueCase{"stdio", 0, PortKind::kStdio, kDef, "stdio", ""},
        ValueCase{"stdio,raw", 0, PortKind::kStdio, kOff, "stdio", ""},
        // One suffix only: what is left after it is not a value.
        ValueCase{"stdio,telnet,raw", 0, PortKind::kInvalid, kOff, "stdio,telnet", ""},
        ValueCase{"none", 2, PortKind::kNone, kDef, "none", ""},
        ValueCase{"None", 2, PortKind::kInvalid, kDef, "None", ""},
        ValueCase{"COM1", 0, PortKind::kInvalid, kDef, "COM1", ""},
        ValueCase{",telnet", 0, PortKind::kInvalid, kOn, "", ""}));

// ---- Telnet ----------------------------------------------------------------------

struct TelnetCase {
  std::string received;
  std::string delivered;
};

// The decoder works in place on the copy and returns how many bytes it kept at the front. What
// lies beyond that count is left over and must be cut off.
std::string DecodeWhole(const std::string& bytes) {
  TelnetDecoder decoder;
  std::string copy = bytes;
  std::size_t kept =
      TelnetDecode(decoder, reinterpret_cast<std::uint8_t*>(copy.data()), copy.size());
  return copy.substr(0, kept);
}

// Feeds one decoder from two separate buffers, so whatever the second part needs to know about the
// first must live in the decoder. A split at 0 or at the full size makes one of the calls an empty
// one.
std::string DecodeInTwo(const std::string& bytes, std::size_t split) {
  TelnetDecoder decoder;
  std::string first = bytes.substr(0, split);
  std::string second = bytes.substr(split);
  std::size_t kept1 =
      TelnetDecode(decoder, reinterpret_cast<std::uint8_t*>(first.data()), first.size());
  std::size_t kept2 =
      TelnetDecode(decoder, reinterpret_cast<std::uint8_t*>(second.data()), second.size());
  return first.substr(0, kept1) + second.substr(0, kept2);
}

TEST(TelnetTest, CommandsAreDroppedAndLineEndsGiveOneCr) {
  // A command between CR and LF does not make the decoder forget the CR: CR 255 241 LF gives one
  // CR. A doubled 255 is data, so in CR 255 255 LF the LF no longer follows the CR and stays.
  // Strings with a NUL inside are given an explicit length, since the plain literal would end
  // there.
  const std::vector<TelnetCase> cases = {
      {"hello", "hello"},
      {Bytes({255, 255}), Bytes({255})},
      {"a" + Bytes({255, 251, 1}) + "b", "ab"},                       // WILL ECHO
      {Bytes({255, 252, 3, 255, 253, 24, 255, 254, 31}) + "x", "x"},  // WONT, DO, DONT
      {Bytes({255, 250, 24, 1, 255, 240}) + "y", "y"},                // SB TERMINAL-TYPE SEND SE
      {Bytes({255, 250, 31, 255, 255, 0, 80, 255, 240}) + "z", "z"},  // 255 inside SB
      {Bytes({255, 241}) + "n", "n"},                                 // NOP
      {Bytes({255, 244, 255, 246}) + "q", "q"},                       // IP, AYT
      {"a\r\nb", "a\rb"},
      {std::string("a\r\0b", 4), "a\rb"},
      {"\r\r\n", "\r\r"},
      {std::string("\n\0", 2), std::string("\n\0", 2)},  // no CR before them
      {"\r\n\n", "\r\n"},                                // only the first goes
      {"\r" + Bytes({255, 241}) + "\n", "\r"},           // a command in between
      {"\r" + Bytes({255, 255}) + "\n", "\r" + Bytes({255}) + "\n"},
  };
  for (const TelnetCase& c : cases) {
    EXPECT_EQ(DecodeWhole(c.received), c.delivered)
        << "received " << testing::PrintToString(c.received);
    // The bound is inclusive: the five bytes of a, 255, 251, 1, b are tried at six splits, from
    // nothing in the first part to nothing in the second. A cut inside a command or between CR and
    // LF must give the same result as no cut.
    for (std::size_t split = 0; split <= c.received.size(); ++split) {
      EXPECT_EQ(DecodeInTwo(c.received, split), c.delivered)
          << "received " << testing::PrintToString(c.received) << " split at " << split;
    }
  }
}

// ---- The link ----------------------------------------------------------------------

class LinkTest : public ::testing::Test {
 protected:
  // Has to come before a case makes its sockets or terminals: a descriptor numbered 0 to 2 would
  // turn into a value such as "fd:2", which the parser refuses.
  void SetUp() override { linktest::FillStandardDescriptors(); }
  // Runs after a failed ASSERT as well. The links are finished while the case's port values still
  // stand, and only then are the four variables unset and read again.
  void TearDown() override {
    LinksFinish();
    ConfigurePorts("");
  }

  // Drops the count LinkTransmit returns. A case that checks how much was taken calls LinkTransmit
  // itself.
  static void Send(int port, const std::string& bytes) {
    LinkTransmit(port, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // Takes up to `count` characters from the port, waiting a bounded time.
  static std::string Receive(int port, std::size_t count) {
    std::string got;
    // 50 passes of at most 200 ms bound the waiting to about 10 seconds. When the bytes do not
    // come, the short string is returned and the caller's comparison shows what did arrive.
    for (int pass = 0; got.size() < count && pass < 50; ++pass) {
      // Takes what is already there before waiting, so a byte that arrived earlier is not held up
      // by a wait.
      while (got.size() < count && (LinkStatus(port) & kStatusCharWaiting) != 0) {
        got.push_back(static_cast<char>(LinkReceive(port)));
      }
      if (got.size() < count) Wait(port, WaitFor::kInput, 200);
    }
    return got;
  }
};

// Two connected ends: `door` goes to the link by number, `caller` stays with the test. The struct
// owns both, and -1 means there is nothing to close, which is also the state after a failed
// socketpair.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  ~SocketPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
  // The caller hangs up. Setting -1 keeps the destructor from closing the same number again, which
  // by then may belong to another file.
  void CloseCaller() {
    close(caller);
    caller = -1;
  }
  int door = -1;
  int caller = -1;
};

// The slave side is the device the door uses, the master side plays the caller. If openpty fails,
// both stay -1 and the name stays empty, so cases check the master first.
struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    // ttyname returns a buffer that later calls may overwrite, so the path is copied into the
    // string. It serves as the port value when a case opens the terminal by path.
    name = ttyname(slave);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void CloseMaster() {
    close(master);
    master = -1;
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

// Compares field by field, as padding in the struct could differ between equal settings. The
// speeds are read through their accessors, which does not depend on where the system stores them.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(LinkTest, DetectionAnswersForEveryPortButNoneAndOpensNothing) {
  // Four different ports: a device that does not exist, none, a value that cannot be parsed, and
  // the fourth left unset and so on its default device. Detection depends on the value being other
  // than none and not on whether it could be opened.
  ConfigurePorts("/nonexistent/ttyQ9", "none", "bogus");
  for (int port : {0, 2, 3}) {
    DriverInfo info = LinkDetect(port);
    EXPECT_TRUE(info.answered) << port;
    EXPECT_EQ(info.max_function, 0x1B);
    EXPECT_EQ(info.revision, 5);
  }
  EXPECT_FALSE(LinkDetect(1).answered);
  // Ports run from 0 to 3, so 4 and -1 are the nearest numbers outside and must go unanswered.
  EXPECT_FALSE(LinkDetect(4).answered);
  EXPECT_FALSE(LinkDetect(-1).answered);
  // A local run asks for the status after every character: nothing is
  // opened, so nothing fails.
  for (int port = 0; port < 4; ++port) EXPECT_EQ(LinkStatus(port), kStatusOutputEmpty);
  // A flush on a port that was never opened must not count as the first try. A failure is reported
  // once only, so an attempt made here would leave the LinkOpen below with nothing to report.
  LinkFlush(0);
  // Not tried yet: the first open is the one that fails.
  EXPECT_TRUE(LinkOpen(0).failed);
}

TEST_F(LinkTest, StatusBeforeOpeningLeavesTheLinkClosed) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  int before = fcntl(pair.door, F_GETFL);
  SendAll(pair.caller, "x");
  // The byte is already in the socket, yet the status is exactly kStatusOutputEmpty without the
  // waiting bit. Asking again shows that the first question did not open the port either.
  EXPECT_EQ(LinkStatus(0), kStatusOutputEmpty);
  EXPECT_EQ(LinkStatus(0), kStatusOutputEmpty);
  EXPECT_EQ(fcntl(pair.door, F_GETFL), before);
  // Opened at last, it finds the byte there.
  ASSERT_TRUE(linktest::Open(0));
  EXPECT_TRUE(LinkCarrier(0));
  EXPECT_EQ(Receive(0, 1), "x");
}

struct FailureCase {
  int port;
  std::string value;
  std::string shown;
  int error;
};

TEST_F(LinkTest, ALinkThatCannotBeOpenedIsReportedOnceThenCarriesNothing) {
  // Borrows a free port number from a real listener and then closes it, so that connecting there
  // is refused. The descriptor is set to -1 because the listener's destructor would otherwise
  // close it a second time.
  linktest::Listener closed_listener;
  int refused_port = closed_listener.port;
  close(closed_listener.fd);
  closed_listener.fd = -1;
  std::string refused = "tcp:127.0.0.1:" + std::to_string(refused_port);

  const std::vector<FailureCase> cases = {
      {1, "/nonexistent/ttyQ9,raw", "/nonexistent/ttyQ9", ENOENT},
      {2, "bogus", "bogus", EINVAL},
      {3, refused, refused, ECONNREFUSED},
  };
  for (const FailureCase& c : cases) {
    // Only the port under test gets a value. The other three strings stay empty, which
    // ConfigurePorts treats as not set.
    std::string values[4];
    values[c.port] = c.value;
    ConfigurePorts(values[0], values[1], values[2], values[3]);
    OpenFailure failure = LinkOpen(c.port);
    EXPECT_TRUE(failure.failed) << c.value;
    EXPECT_EQ(failure.port, c.port);
    EXPECT_EQ(failure.shown, c.shown);
    // The reason is the system's text for the error, also for "bogus", where no system call needs
    // to fail: the parser's refusal is reported as EINVAL.
    EXPECT_STREQ(failure.reason, std::strerror(c.error));
    // Not tried again, and not reported again.
    EXPECT_FALSE(LinkOpen(c.port).failed) << c.value;
    const std::uint8_t byte = 'a';
    EXPECT_FALSE(LinkCarrier(c.port));
    EXPECT_EQ(LinkTransmit(c.port, &byte, 1), 1u) << "taken and discarded";
    EXPECT_EQ(LinkReceive(c.port), 0);
    // Ends this round's run before the next round reads new port values.
    LinksFinish();
  }
}

// Behaves like a port that failed to open, except that the first LinkOpen has no failure to
// report.
TEST_F(LinkTest, NonePortDiscardsAndHasNoCarrier) {
  ConfigurePorts("", "none");
  EXPECT_FALSE(LinkOpen(1).failed) << "nothing to open, so nothing fails";
  const std::uint8_t byte = 'a';
  EXPECT_EQ(LinkTransmit(1, &byte, 1), 1u) << "taken and discarded";
  EXPECT_FALSE(LinkCarrier(1));
  EXPECT_EQ(LinkStatus(1), kStatusOutputEmpty);
  EXPECT_EQ(LinkReceive(1), 0);
}

TEST_F(LinkTest, UnixSocketIsRawByDefault) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // The literal is in two pieces because a hex escape takes as many hex digits as follow: "\xffB"
  // would be read as one oversized character.
  Send(0,
       "A\xff"
       "B");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pair.caller, 3),
            "A\xff"
            "B");
  const std::string sent = Bytes({255, 251, 1}) + "x\r\n";
  SendAll(pair.caller, sent);
  EXPECT_EQ(Receive(0, sent.size()), sent);
}

TEST_F(LinkTest, UnixSocketWithTelnetSuffixSpeaksTelnet) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door) + ",telnet");
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  Send(0, "A\xff");
  LinkFlush(0);
  // Telnet marks a data byte 255 by doubling it, so the two bytes sent arrive as three.
  EXPECT_EQ(ReadUpTo(pair.caller, 3), "A\xff\xff");
}

TEST_F(LinkTest, TcpDescriptorSpeaksTelnetWithoutReplying) {
  linktest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ConfigurePorts(Fd(tcp.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // The three commands at the front vanish, "a" stays, the doubled 255 gives one, CR LF and CR NUL
  // each give a CR, and the 255 241 after "c" and its CR is dropped. That leaves eight characters:
  // a, 255, CR, b, CR, c, CR, d.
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

TEST_F(LinkTest, TcpDescriptorWithRawSuffixPassesEverything) {
  linktest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ConfigurePorts(Fd(tcp.door) + ",raw");
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  const std::string sent = Bytes({255, 253, 1}) + "\r\n";
  SendAll(tcp.caller, sent);
  EXPECT_EQ(Receive(0, sent.size()), sent);
  Send(0, "\xff");
  LinkFlush(0);
  // ReadUpTo returns the whole of what it read, even beyond the count asked for, so a doubled 255
  // arriving in the same read would show up here as two bytes.
  EXPECT_EQ(ReadUpTo(tcp.caller, 1), "\xff");
}

TEST_F(LinkTest, TelnetStateLastsAcrossReads) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door) + ",telnet");
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // A CR is the caller's key at once; the LF of its line end comes later
  // and is not another key.
  SendAll(pair.caller, "\r");
  EXPECT_EQ(Receive(0, 1), "\r");
  SendAll(pair.caller, "\n");
  // The LF does reach the socket, but it decodes to nothing. The wait must run to its deadline and
  // not report input that LinkReceive could not deliver.
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  // A command split over three reads is dropped whole.
  SendAll(pair.caller, Bytes({255}));
  // A lone 255 may begin a command or a doubled data byte, so nothing can be delivered until the
  // next byte decides.
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  SendAll(pair.caller, Bytes({251}));
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  // The 1 completes the command 255 251 1 begun two reads earlier, and "q" is the first real
  // character after it.
  SendAll(pair.caller, Bytes({1}) + "q");
  EXPECT_EQ(Receive(0, 1), "q");
  EXPECT_EQ(LinkStatus(0) & kStatusCharWaiting, 0);
}

TEST_F(LinkTest, HangUpComesAfterTheBytesSentBeforeIt) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  SendAll(pair.caller, "abc");
  pair.CloseCaller();
  // The bytes and the hang-up are both pending here, and input is reported first.
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kLinkInput);
  std::string got;
  for (int i = 0; i < 3; ++i) {
    // The carrier has to hold as long as a character is untaken. A door that checks it before each
    // read would otherwise lose the rest of "abc".
    EXPECT_TRUE(LinkCarrier(0)) << "before byte " << i;
    got = got + Receive(0, 1);
  }
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kHangUp);
  EXPECT_FALSE(LinkCarrier(0));
  // Output for a caller who is gone is dropped; the port still takes it.
  Send(0, "lost");
  // The bit stays set so that a loop waiting for room before each character does not wait for a
  // caller who will never read.
  EXPECT_NE(LinkStatus(0) & kStatusOutputEmpty, 0);
}

// The door may write to a caller who has gone before it reads what the
// caller typed last; the failed write must not throw those keys away.
TEST_F(LinkTest, KeysSentBeforeAFailedWriteAreStillTaken) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  SendAll(pair.caller, "abc");
  pair.CloseCaller();
  Send(0, "echo");
  LinkFlush(0);  // the caller is gone: this write fails
  std::string got;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(LinkCarrier(0)) << "before byte " << i;
    got = got + Receive(0, 1);
  }
  EXPECT_EQ(got, "abc");
  // Once the last key is taken the carrier is gone at once, with no Wait needed in between to
  // notice it.
  EXPECT_FALSE(LinkCarrier(0));
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kHangUp);
}

TEST_F(LinkTest, BrokenPipeIsAHangUp) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Closes the only reading end before the child starts. The writing end of the input pipe stays
  // open until the child is done, so the hang-up seen there comes from the failed write and not
  // from the end of the input.
  close(out[0]);
  // Standard output is a pipe nobody reads any more: the first write
  // breaks it, and that is a lost caller, not the end of the process.
  int status = linktest::InChild([&] {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Has to run before the first write: by default SIGPIPE ends the process, and the child could
    // then not return its result.
    SignalsStart();
    ConfigurePorts("stdio");
    if (!linktest::Open(0) || !LinkCarrier(0)) return 2;
    Send(0, "hello");
    LinkFlush(0);
    if (LinkCarrier(0)) return 3;
    return Wait(0, WaitFor::kInput, 1000) == WakeReason::kHangUp ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  close(in[0]);
  close(in[1]);
  close(out[1]);
}

TEST_F(LinkTest, OutputArrivesInOrderAcrossBlocks) {
  linktest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ConfigurePorts(Fd(tcp.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::string expected;
  std::thread reader([&] {
    // Of 10000 bytes counting through 0 to 255, 10000 / 256 = 39 have the value 255 and are
    // doubled, so 10039 arrive.
    std::string got = ReadUpTo(tcp.caller, 10000 + 10000 / 256);
    // `expected` ends up holding what really arrived, and `doubled` is what it is checked against.
    // It may be read only after the join.
    expected.swap(got);
  });
  std::string doubled;
  for (int i = 0; i < 10000; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>(i % 256);
    while ((LinkStatus(0) & kStatusOutputEmpty) == 0) Wait(0, WaitFor::kRoom, 1000);
    ASSERT_TRUE(LinkCarrier(0));
    LinkTransmit(0, &byte, 1);
    doubled.push_back(static_cast<char>(byte));
    if (byte == 255) doubled.push_back(static_cast<char>(byte));
  }
  // Without the flush the tail could stay in the link, and the reader would sit out its bound
  // waiting for the full count.
  LinkFlush(0);
  reader.join();
  EXPECT_EQ(expected, doubled);
}

TEST_F(LinkTest, FullOutputWaitsForRoomThenGoesOn) {
  SocketPair pair;
  // Small buffers on both ends let the output fill up soon. The system may adjust the sizes, so
  // the loop below goes by the status bit and does not count on 4096.
  int small = 4096;
  setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::string sent;
  for (int i = 0; i < 1000000 && (LinkStatus(0) & kStatusOutputEmpty) != 0; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>('a' + i % 26);
    LinkTransmit(0, &byte, 1);
    sent.push_back(static_cast<char>(byte));
  }
  ASSERT_EQ(LinkStatus(0) & kStatusOutputEmpty, 0) << "the system never stopped taking output";
  // Nobody reads yet, so room cannot appear and the wait has to end by its deadline.
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 100), WakeReason::kDeadline);
  std::string got;
  std::thread reader([&] {
    // The delay gives the main thread time to be inside its wait when the reading starts, so that
    // the wait is woken by new room.
    usleep(50000);
    // One byte more than was sent so far, for the "!" that is added after the wait.
    got = ReadUpTo(pair.caller, sent.size() + 1);
  });
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 1000), WakeReason::kLinkRoom);
  Send(0, "!");
  // The end of the run hands over the rest, however many writes it takes.
  LinksFinish();
  reader.join();
  EXPECT_EQ(got.size(), sent.size() + 1);
  EXPECT_TRUE(got == sent + "!") << "output out of order or lost";
}

TEST_F(LinkTest, TcpLinkConnectsAndSpeaksTelnet) {
  linktest::Listener listener;
  ASSERT_GE(listener.fd, 0);
  ConfigurePorts("", "tcp:127.0.0.1:" + std::to_string(listener.port));
  ASSERT_TRUE(linktest::Open(1));
  ASSERT_TRUE(LinkCarrier(1));
  // The connection was completed in the listener's queue when the port opened, so accepting it
  // only now is in time.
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

TEST_F(LinkTest, TcpLinkByLocalhostAndBracketedAddress) {
  linktest::Listener listener;
  ASSERT_GE(listener.fd, 0);
  std::string port = std::to_string(listener.port);
  for (const std::string& value : {"tcp:localhost:" + port, "tcp:[127.0.0.1]:" + port}) {
    ConfigurePorts(value);
    // Calls LinkOpen directly because the helper Open would reduce the failure to false and lose
    // the reason.
    OpenFailure failure = LinkOpen(0);
    if (failure.failed) {
      // localhost may resolve to ::1 first on a system without IPv4 loopback
      // in its hosts file; the reason then tells why.
      ADD_FAILURE() << value << ": " << failure.reason;
      continue;
    }
    EXPECT_TRUE(LinkCarrier(0)) << value;
    int caller = listener.Accept();
    EXPECT_GE(caller, 0) << value;
    LinksFinish();
    if (caller >= 0) close(caller);
  }
}

TEST_F(LinkTest, PseudoTerminalByPathIsSwitchedForTheRunAndRestored) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios host;
  ASSERT_EQ(tcgetattr(pty.slave, &host), 0);
  // Switches on what a raw link cannot have, so that each change made by the opening, and its
  // undoing at the end, can be seen.
  host.c_iflag |= ICRNL | IXON | IXOFF;
  host.c_oflag |= OPOST | ONLCR;
  host.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  host.c_cflag |= CRTSCTS | HUPCL;
  // A pseudo-terminal has no modem lines, so even with CLOCAL cleared the
  // carrier is there until the other side hangs up.
  host.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  cfsetspeed(&host, B2400);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &host), 0);
  // Read back because tcsetattr succeeds even if only some of the settings were taken. The
  // comparisons must use what the terminal really holds.
  ASSERT_EQ(tcgetattr(pty.slave, &host), 0);

  ConfigurePorts(pty.name);
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  termios during;
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  // Speed, flow control lines and hang-up on close are the host's choice and stay as they are
  // during the run.
  EXPECT_EQ(during.c_cflag, host.c_cflag);
  EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&host));

  // With OPOST and ONLCR still on, the LF would reach the master as CR LF, five bytes in place of
  // four.
  Send(0, "a\nb\r");
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pty.master, 4), "a\nb\r");
  // Under the host's settings CR would become LF, 0x03 would raise an interrupt and 0x11 would be
  // swallowed as flow control. Receiving the four bytes unchanged shows those settings are off.
  SendAll(pty.master, "x\r\x03\x11");
  EXPECT_EQ(Receive(0, 4), "x\r\x03\x11");
  EXPECT_EQ(ReadNow(pty.master), "");  // no echo

  LinksFinish();
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, host));
}

TEST_F(LinkTest, PseudoTerminalHangUpWakesTheWait) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  // Leaves the link as the only user of the slave side, opened through the path, which stays valid
  // while the master is open.
  close(pty.slave);
  pty.slave = -1;
  ConfigurePorts(pty.name);
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::thread hang_up([&] {
    usleep(50000);
    pty.CloseMaster();
  });
  WakeReason why = Wait(0, WaitFor::kInput, 1000);
  hang_up.join();
  // On a busy host the close may come after the first wait has run out. The join above makes sure
  // the master is closed by now, so a second wait has to see the hang-up.
  if (why == WakeReason::kDeadline) why = Wait(0, WaitFor::kInput, 1000);
  EXPECT_EQ(why, WakeReason::kHangUp);
  EXPECT_FALSE(LinkCarrier(0));
}

TEST_F(LinkTest, PendingOutputIsHandedOverAtTheEnd) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios raw;
  tcgetattr(pty.slave, &raw);
  // Raw settings before the link opens, and so also after it restores them: neither echo nor LF
  // conversion can alter the text, whenever it is read.
  cfmakeraw(&raw);
  tcsetattr(pty.slave, TCSANOW, &raw);
  ConfigurePorts(pty.name);
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('0' + i % 10));
  Send(0, text);
  // No flush before this: handing over the 3000 bytes is left to the end of the run.
  LinksFinish();
  EXPECT_EQ(ReadUpTo(pty.master, text.size()), text);
}

TEST_F(LinkTest, InheritedTerminalGetsItsFlagsAndSettingsBack) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios host;
  ASSERT_EQ(tcgetattr(pty.slave, &host), 0);
  int flags = fcntl(pty.slave, F_GETFL);
  // The check at the end proves something only if the descriptor starts out blocking.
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
  // The status flags belong to the open file and not to the number, so a leftover change would
  // also reach others who share this terminal.
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags);
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, host));
  // Still open, still the host's.
  EXPECT_EQ(write(pty.slave, "z", 1), 1);
  EXPECT_EQ(ReadUpTo(pty.master, 1), "z");
}

TEST_F(LinkTest, InheritedSocketIsNeitherChangedNorShutDown) {
  SocketPair pair;
  int flags = fcntl(pair.door, F_GETFL);
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  EXPECT_EQ(fcntl(pair.door, F_GETFL), flags);
  Send(0, "door");
  LinksFinish();
  EXPECT_EQ(ReadUpTo(pair.caller, 4), "door");
  EXPECT_EQ(fcntl(pair.door, F_GETFL), flags);
  // The host goes on with the connection after the door.
  EXPECT_EQ(write(pair.door, "host", 4), 4);
  // Data in both directions after the run shows that neither half of the connection was shut down.
  EXPECT_EQ(ReadUpTo(pair.caller, 4), "host");
  SendAll(pair.caller, "back");
  EXPECT_EQ(ReadUpTo(pair.door, 4), "back");
}

TEST_F(LinkTest, StuckOutputIsGivenUpAtTheEnd) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  // The caller reads nothing: the end of the run gives the output its
  // bounded chance and then lets it go.
  for (int i = 0; i < 1000000 && (LinkStatus(0) & kStatusOutputEmpty) != 0; ++i) Send(0, "x");
  // Makes sure output is really stuck before the end of the run is tried. Otherwise the case would
  // pass without testing anything.
  ASSERT_EQ(LinkStatus(0) & kStatusOutputEmpty, 0);
  LinksFinish();
  // Getting flags at all means the descriptor is still open: giving up on the output must not
  // close what belongs to the host.
  EXPECT_NE(fcntl(pair.door, F_GETFL), -1);
  EXPECT_FALSE(LinkCarrier(0));
}

TEST_F(LinkTest, StandardInputAndOutputAsTheLink) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  SendAll(in[1], "hey\xff");
  // Closed before the child starts, so no copy of the writing end is left. The child finds the
  // four bytes and then the end of the input.
  close(in[1]);
  int status = linktest::InChild([&] {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    int in_flags = fcntl(STDIN_FILENO, F_GETFL);
    int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
    ConfigurePorts("stdio");
    if (!AnyPortIsStdio()) return 2;
    // Asked before the port is opened: the configured value is enough to know which files the link
    // will use. Standard error is no part of a stdio link.
    if (!LinkSharesFileWith(STDOUT_FILENO) || LinkSharesFileWith(STDERR_FILENO)) return 3;
    if (!linktest::Open(0) || !LinkCarrier(0)) return 4;
    if (Receive(0, 4) != "hey\xff") return 5;
    // The end of the input is the caller's hang-up; what the door wrote
    // before it noticed still goes out.
    Send(0, "ok\xff");
    if (Wait(0, WaitFor::kInput, 1000) != WakeReason::kHangUp) return 6;
    if (LinkCarrier(0)) return 9;
    LinksFinish();
    // Each failed step returns its own number, so the status compared below tells which one it
    // was.
    if (fcntl(STDIN_FILENO, F_GETFL) != in_flags) return 7;
    if (fcntl(STDOUT_FILENO, F_GETFL) != out_flags) return 8;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // While this copy of the writing end is open, the read below would not see the end of the output
  // and would wait out its bound.
  close(out[1]);
  EXPECT_EQ(ReadUpTo(out[0], 100), "ok\xff");
  close(in[0]);
  close(out[0]);
}

TEST_F(LinkTest, LocalScreenSharingTheLinkIsFound) {
  SocketPair pair;
  SocketPair other;
  // The link sits on the second port, so a search that looked at the first port only would miss
  // it.
  ConfigurePorts("none", Fd(pair.door));
  // Another number for the same open file, which shows that files are compared and not descriptor
  // numbers.
  int copy = dup(pair.door);
  EXPECT_TRUE(LinkSharesFileWith(copy));
  EXPECT_TRUE(LinkSharesFileWith(pair.door));
  EXPECT_FALSE(LinkSharesFileWith(other.door));
  // The two ends of a pair are different files, so holding the caller's end does not count as
  // sharing the link.
  EXPECT_FALSE(LinkSharesFileWith(pair.caller));
  EXPECT_FALSE(AnyPortIsStdio());
  close(copy);
}

}  // namespace
}  // namespace platform::posix
