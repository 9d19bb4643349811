// The caller's link of the POSIX face on real socket pairs, loopback TCP,
// pipes and pseudo-terminals: detection and the status of a port not
// opened, a port that cannot be opened, input and output through the
// buffers, carrier and hang-up.
#include "platform/posix/link_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_support.h"
#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/signals.h"
#include "platform/posix/wait.h"

namespace platform::posix {
namespace {

using linktest::Bytes;
using linktest::ConfigurePorts;
using linktest::Fd;
using linktest::Pty;
using linktest::ReadUpTo;
using linktest::SendAll;
using linktest::SocketPair;

class LinkTest : public linktest::LinkFixture {};

TEST_F(LinkTest, DetectionAnswersForEveryPortButNoneAndOpensNothing) {
  ConfigurePorts("/nonexistent/ttyQ9", "none", "bogus");
  for (int port : {0, 2, 3}) {
    DriverInfo info = LinkDetect(port);
    EXPECT_TRUE(info.answered) << port;
    EXPECT_EQ(info.max_function, 0x1B);
    EXPECT_EQ(info.revision, 5);
  }
  EXPECT_FALSE(LinkDetect(1).answered);
  EXPECT_FALSE(LinkDetect(4).answered);
  EXPECT_FALSE(LinkDetect(-1).answered);
  // A local run asks for the status after every character: nothing is
  // opened, so nothing fails.
  for (int port = 0; port < 4; ++port) EXPECT_EQ(LinkStatus(port), kStatusOutputEmpty);
  LinkFlush(0);
  // Not tried yet: the first open is the one that fails.
  EXPECT_TRUE(LinkOpen(0).failed);
}

TEST_F(LinkTest, StatusBeforeOpeningLeavesTheLinkClosed) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  int before = fcntl(pair.door, F_GETFL);
  SendAll(pair.caller, "x");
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
    std::string values[4];
    values[c.port] = c.value;
    ConfigurePorts(values[0], values[1], values[2], values[3]);
    OpenFailure failure = LinkOpen(c.port);
    EXPECT_TRUE(failure.failed) << c.value;
    EXPECT_EQ(failure.port, c.port);
    EXPECT_EQ(failure.shown, c.shown);
    EXPECT_STREQ(failure.reason, std::strerror(c.error));
    // Not tried again, and not reported again.
    EXPECT_FALSE(LinkOpen(c.port).failed) << c.value;
    const std::uint8_t byte = 'a';
    EXPECT_FALSE(LinkCarrier(c.port));
    EXPECT_EQ(LinkTransmit(c.port, &byte, 1), 1u) << "taken and discarded";
    EXPECT_EQ(LinkReceive(c.port), 0);
    LinksFinish();
  }
}

TEST_F(LinkTest, NonePortDiscardsAndHasNoCarrier) {
  ConfigurePorts("", "none");
  EXPECT_FALSE(LinkOpen(1).failed) << "nothing to open, so nothing fails";
  const std::uint8_t byte = 'a';
  EXPECT_EQ(LinkTransmit(1, &byte, 1), 1u) << "taken and discarded";
  EXPECT_FALSE(LinkCarrier(1));
  EXPECT_EQ(LinkStatus(1), kStatusOutputEmpty);
  EXPECT_EQ(LinkReceive(1), 0);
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
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  // A command split over three reads is dropped whole.
  SendAll(pair.caller, Bytes({255}));
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  SendAll(pair.caller, Bytes({251}));
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  SendAll(pair.caller, Bytes({1}) + "q");
  EXPECT_EQ(Receive(0, 1), "q");
  EXPECT_EQ(LinkStatus(0) & kStatusCharWaiting, 0);
}

// A host that decodes the caller's telnet itself but passes the door's
// output on as it is: the door's 255 goes out doubled, so the caller's
// client shows it as a character, while the caller's bytes, already
// decoded, arrive as they are (a 255 among them is a key, its next byte
// another).
TEST_F(LinkTest, TelnetOutEncodesOnlyWhatTheDoorSends) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door) + ",telnet-out");
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  const std::string sent = Bytes({'a', 255, 'b'});
  for (char c : sent) {
    const auto byte = static_cast<std::uint8_t>(c);
    ASSERT_EQ(LinkTransmit(0, &byte, 1), 1u);
  }
  LinkFlush(0);
  EXPECT_EQ(ReadUpTo(pair.caller, 4), Bytes({'a', 255, 255, 'b'}));
  SendAll(pair.caller, Bytes({255, 251, 1, '\r'}));
  EXPECT_EQ(Receive(0, 4), Bytes({255, 251, 1, '\r'}));
}

TEST_F(LinkTest, HangUpComesAfterTheBytesSentBeforeIt) {
  SocketPair pair;
  ConfigurePorts(Fd(pair.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  SendAll(pair.caller, "abc");
  pair.CloseCaller();
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kLinkInput);
  std::string got;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(LinkCarrier(0)) << "before byte " << i;
    got = got + Receive(0, 1);
  }
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kHangUp);
  EXPECT_FALSE(LinkCarrier(0));
  // Output for a caller who is gone is dropped; the port still takes it.
  Send(0, "lost");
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
  EXPECT_FALSE(LinkCarrier(0));
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kHangUp);
}

// ---- The carrier check at the start of a text looks afresh ------------------

enum class Peer : std::uint8_t { kSocketPair, kTcp, kPipe, kPty };
enum class Ending : std::uint8_t { kShutdown, kClose, kReset };

struct FreshLookCase {
  const char* name;
  Peer peer;
  Ending ending;
  const char* keys;  // sent just before the end
};
void PrintTo(const FreshLookCase& c, std::ostream* os) {
  *os << c.name;
}

// The two ends of a link of one kind: `door` for the port, `caller` for
// the test.
struct Ends {
  explicit Ends(Peer peer) {
    int fds[2] = {-1, -1};
    switch (peer) {
      case Peer::kSocketPair:
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        door = fds[0];
        caller = fds[1];
        break;
      case Peer::kTcp: {
        linktest::TcpPair tcp;
        std::swap(door, tcp.door);
        std::swap(caller, tcp.caller);
        break;
      }
      case Peer::kPipe:
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        door = fds[0];
        caller = fds[1];
        break;
      case Peer::kPty:
        if (openpty(&caller, &door, nullptr, nullptr, nullptr) != 0) door = caller = -1;
        break;
    }
  }
  ~Ends() {
    for (int fd : {door, caller}) {
      if (fd >= 0) close(fd);
    }
  }
  void End(Ending ending) {
    if (ending == Ending::kShutdown) {
      shutdown(caller, SHUT_WR);
      return;
    }
    if (ending == Ending::kReset) {
      linger abort{1, 0};
      setsockopt(caller, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(caller);
    caller = -1;
  }
  // Until the end has reached the door's side, as the system reports it
  // to a poll (which takes nothing from the link's descriptor).
  bool EndArrived() const {
    for (int pass = 0; pass < 500; ++pass) {
      pollfd entry{door, POLLIN | POLLRDHUP, 0};
      if (poll(&entry, 1, 10) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return true;
      }
    }
    return false;
  }
  int door = -1;
  int caller = -1;
};

class FreshLookTest : public LinkTest, public ::testing::WithParamInterface<FreshLookCase> {};

// A caller who ends right after the keys must not be missed because the
// checks that follow come quickly: once the keys are taken, the next
// carrier check finds the end that has reached the machine, whatever looks
// came just before it.
TEST_P(FreshLookTest, CarrierCheckSeesAnEndThatHasArrived) {
  const FreshLookCase& c = GetParam();
  Ends ends(c.peer);
  ASSERT_GE(ends.door, 0);
  ConfigurePorts(Fd(ends.door));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::string keys = c.keys;
  SendAll(ends.caller, keys);
  ends.End(c.ending);
  ASSERT_TRUE(ends.EndArrived());
  std::string got;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(LinkCarrier(0)) << "before key " << i;
    got.push_back(static_cast<char>(LinkReceive(0)));
  }
  EXPECT_EQ(got, keys);
  EXPECT_FALSE(LinkCarrier(0));
}

INSTANTIATE_TEST_SUITE_P(
    Links, FreshLookTest,
    ::testing::Values(FreshLookCase{"SocketPairShutDown", Peer::kSocketPair, Ending::kShutdown, ""},
                      FreshLookCase{"SocketPairShutDownAfterKeys", Peer::kSocketPair,
                                    Ending::kShutdown, "2y"},
                      FreshLookCase{"SocketPairClosed", Peer::kSocketPair, Ending::kClose, ""},
                      FreshLookCase{"TcpShutDown", Peer::kTcp, Ending::kShutdown, ""},
                      FreshLookCase{"TcpShutDownAfterKeys", Peer::kTcp, Ending::kShutdown, "2y"},
                      FreshLookCase{"TcpReset", Peer::kTcp, Ending::kReset, ""},
                      FreshLookCase{"PipeClosed", Peer::kPipe, Ending::kClose, ""},
                      FreshLookCase{"PipeClosedAfterKeys", Peer::kPipe, Ending::kClose, "2y"},
                      FreshLookCase{"PseudoTerminalClosed", Peer::kPty, Ending::kClose, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Enter, on every link --------------------------------------------------

struct EnterCase {
  const char* name;
  Peer peer;
  bool by_path;        // a terminal named by its path, not passed open
  const char* suffix;  // the telnet choice
};
void PrintTo(const EnterCase& c, std::ostream* os) {
  *os << c.name;
}

class EnterTest : public LinkTest, public ::testing::WithParamInterface<EnterCase> {};

// Terminals and relays send Enter as CR LF or CR NUL. The CR is the key at
// once; the byte behind it is none, whether it comes in the same read or
// later, and whether the link speaks telnet or not. A lone LF is a key.
TEST_P(EnterTest, TheByteBehindACrIsNoKey) {
  const EnterCase& c = GetParam();
  Ends ends(c.peer);
  ASSERT_GE(ends.door, 0);
  ConfigurePorts((c.by_path ? std::string(ttyname(ends.door)) : Fd(ends.door)) + c.suffix);
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  using namespace std::string_literals;
  SendAll(ends.caller, "a\r\nb\r\0c\n\r\r\n\nd"s);
  EXPECT_EQ(Receive(0, 10), "a\rb\rc\n\r\r\nd");

  SendAll(ends.caller, "\r");
  EXPECT_EQ(Receive(0, 1), "\r");
  SendAll(ends.caller, "\n");
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  SendAll(ends.caller, "\r");
  EXPECT_EQ(Receive(0, 1), "\r");
  SendAll(ends.caller, "\0"s);
  EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
  // Only the one byte right behind the CR goes.
  SendAll(ends.caller, "\n");
  EXPECT_EQ(Receive(0, 1), "\n");
  EXPECT_EQ(LinkStatus(0) & kStatusCharWaiting, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, EnterTest,
    ::testing::Values(EnterCase{"SocketPair", Peer::kSocketPair, false, ""},
                      EnterCase{"SocketPairTelnet", Peer::kSocketPair, false, ",telnet"},
                      EnterCase{"TcpRaw", Peer::kTcp, false, ",raw"},
                      EnterCase{"Tcp", Peer::kTcp, false, ""},
                      EnterCase{"PseudoTerminalPassedOpen", Peer::kPty, false, ""},
                      EnterCase{"PseudoTerminalByPath", Peer::kPty, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, BrokenPipeIsAHangUp) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  // Standard output is a pipe nobody reads any more: the first write
  // breaks it, and that is a lost caller, not the end of the process.
  int status = posixtest::InChild([&] {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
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
    std::string got = ReadUpTo(tcp.caller, 10000 + 10000 / 256);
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
  LinkFlush(0);
  reader.join();
  EXPECT_EQ(expected, doubled);
}

TEST_F(LinkTest, FullOutputWaitsForRoomThenGoesOn) {
  SocketPair pair;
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
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 100), WakeReason::kDeadline);
  std::string got;
  std::thread reader([&] {
    usleep(50000);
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

// Pieces long and short, with and without the byte 255, into a link whose
// system buffer is small: a long piece goes to the system as it is, the
// part it does not take is kept, and the bytes arrive whole, in order, with
// each 255 doubled on a telnet link and on no other.
struct PieceCase {
  const char* name;
  bool telnet;
};
void PrintTo(const PieceCase& c, std::ostream* os) {
  *os << c.name;
}

class LongPieceTest : public linktest::LinkFixture,
                      public ::testing::WithParamInterface<PieceCase> {};

TEST_P(LongPieceTest, LongPiecesArriveWholeAndInOrder) {
  SocketPair pair;
  int small = 4096;
  setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ConfigurePorts(Fd(pair.door) + (GetParam().telnet ? ",telnet" : ",raw"));
  ASSERT_TRUE(linktest::Open(0));
  ASSERT_TRUE(LinkCarrier(0));
  std::vector<std::string> pieces;
  for (std::size_t size : {100u, 20000u, 4096u, 70000u, 10u, 16384u, 5000u}) {
    std::string piece;
    for (std::size_t i = 0; i < size; ++i) piece.push_back(static_cast<char>('a' + i % 26));
    pieces.push_back(piece);
    piece[size / 2] = '\xff';  // the same length with a 255 in its middle
    pieces.push_back(piece);
  }
  pieces.back().back() = '\xff';
  std::string expected;
  for (const std::string& piece : pieces) {
    for (char c : piece) {
      expected.push_back(c);
      if (GetParam().telnet && c == '\xff') expected.push_back(c);
    }
  }
  std::string got;
  std::thread reader([&] {
    // The link's SIGIO (room on the socket raises it too) is the door's;
    // it would cut the reader's poll short.
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    pthread_sigmask(SIG_BLOCK, &io, nullptr);
    got = ReadUpTo(pair.caller, expected.size());
  });
  for (const std::string& piece : pieces) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    std::size_t taken = 0;
    while (taken < piece.size()) {
      taken += LinkTransmit(0, data + taken, piece.size() - taken);
      if (taken < piece.size()) {
        ASSERT_NE(Wait(0, WaitFor::kRoom, 10000), WakeReason::kDeadline);
      }
    }
  }
  LinkFlush(0);
  LinksFinish();
  reader.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "bytes lost, out of order or wrongly doubled";
}

INSTANTIATE_TEST_SUITE_P(Links, LongPieceTest,
                         ::testing::Values(PieceCase{"Raw", false}, PieceCase{"Telnet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, PseudoTerminalHangUpWakesTheWait) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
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
  if (why == WakeReason::kDeadline) why = Wait(0, WaitFor::kInput, 1000);
  EXPECT_EQ(why, WakeReason::kHangUp);
  EXPECT_FALSE(LinkCarrier(0));
}

}  // namespace
}  // namespace platform::posix
