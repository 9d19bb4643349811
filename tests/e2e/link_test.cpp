// The caller's link: every kind of link a host can give, a caller gone before
// the start, a link that cannot be opened, the minutes left, telnet.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class LinkTest : public NodeTest {
 protected:
  // The whole transcript of the standard node's run.
  Transcript GoodRun(bool local_mode) {
    Transcript t = Started(local_mode);
    GoodNumbersToTheEnd(t);
    return t;
  }
};

// ---- Every kind of link --------------------------------------------------------------

struct LinkCase {
  const char* name;
  Link link;
};
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkKindTest : public LinkTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkKindTest, RemoteRunCompletes) {
  Door door(node_, Remote(GetParam().link));
  int code = door.Finish();
  EXPECT_EQ(code, 0) << door.Describe();
  Transcript t = GoodRun(false);
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(door.screen(), t.screen());
  EXPECT_EQ(Record(), record_.bytes());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkKindTest,
                         ::testing::Values(LinkCase{"SocketPair", Link::kSocketPair},
                                           LinkCase{"PseudoTerminal", Link::kPty},
                                           LinkCase{"TcpDescriptor", Link::kTcpFd},
                                           LinkCase{"TcpConnect", Link::kTcpConnect},
                                           LinkCase{"Stdio", Link::kStdio}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, StdioWithStandardErrorOnTheLinkKeepsLocalTextFromTheCaller) {
  // As under inetd: the local screen would be the caller's socket, so it
  // stays silent and the caller receives the door output alone.
  RunOptions o = Remote(Link::kStdio);
  o.stderr_on_link = true;
  Door door(node_, o);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(door.caller(), GoodRun(false).caller());
}

TEST_F(LinkTest, PseudoTerminalLinkIsRawForTheRunAndRestoredAfter) {
  record_.SetVoice("218-555-014");
  WriteRecord();
  Door door(node_, Remote(Link::kPty));
  struct termios before = door.LinkTermios();
  ASSERT_TRUE(door.WaitForCaller("> (")) << door.Describe();
  struct termios during = door.LinkTermios();
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_cflag, before.c_cflag) << "speed, size, parity and CLOCAL are the host's";
  door.Send("6125550100\r");
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_TRUE(SameTermios(door.LinkTermios(), before));
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0100").bytes());
}

TEST_F(LinkTest, TcpConnectionToAnIpv6Address) {
  RunOptions o = Remote(Link::kTcpConnect);
  o.tcp_v6 = true;
  Door door(node_, o);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(door.caller(), GoodRun(false).caller());
}

TEST_F(LinkTest, CallerOnCom3) {
  drop_.port = "COM3";
  WriteDrop();
  RunOptions o;
  o.link = Link::kSocketPair;
  o.link_port = 2;
  Door door(node_, o);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(door.caller(), GoodRun(false).caller());
}

TEST_F(LinkTest, LocalRunNeverOpensCom1) {
  // Detection answers without opening anything, and a local run needs no
  // link: values that could never be opened do not matter.
  for (const char* value : {"/nonexistent/tty", "modem", "tcp:127.0.0.1:1", "fd:9"}) {
    SCOPED_TRACE(value);
    RunOptions o = Local();
    o.com[0] = value;
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, GoodRun(true).screen());
  }
}

class InheritedLinkTest : public LinkTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(InheritedLinkTest, DescriptorOutlivesTheRunUntouched) {
  RunOptions o = Remote(GetParam().link);
  o.keep_link_copy = true;
  Door door(node_, o);
  int flags_before = fcntl(door.door_link_copy(), F_GETFL);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(door.caller(), GoodRun(false).caller());
  EXPECT_EQ(fcntl(door.door_link_copy(), F_GETFL), flags_before) << "file status flags changed";
  // Neither direction was shut down: the host can go on with the caller.
  door.Send("ping");
  struct pollfd p {
    door.door_link_copy(), POLLIN, 0
  };
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  char buf[8] = {};
  EXPECT_EQ(recv(door.door_link_copy(), buf, sizeof buf, 0), 4);
  EXPECT_STREQ(buf, "ping");
  std::size_t mark = door.caller().size();
  ASSERT_EQ(send(door.door_link_copy(), "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_TRUE(door.WaitForCaller("pong", mark));
}

TEST_P(InheritedLinkTest, CallerGoneBeforeTheStartEndsWithOne) {
  Door door(node_, Remote(GetParam().link));
  door.Disconnect();
  int code = door.Finish();
  EXPECT_EQ(code, 1) << door.Describe();
  Transcript t = UpToTheEcho(false, true);
  EXPECT_EQ(door.screen().substr(0, t.screen().size()), t.screen());
  EXPECT_EQ(door.screen().find(kThankYou), std::string::npos);
  EXPECT_EQ(Record(), record_.bytes());
}

INSTANTIATE_TEST_SUITE_P(Kinds, InheritedLinkTest,
                         ::testing::Values(LinkCase{"SocketPair", Link::kSocketPair},
                                           LinkCase{"TcpDescriptor", Link::kTcpFd},
                                           LinkCase{"Stdio", Link::kStdio}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A caller who stops reading -------------------------------------------------------------

class FullLinkTest : public LinkTest {
 protected:
  // A text screen far larger than any socket buffer, shown for the short
  // voice number; the local copy goes nowhere, so only the link holds back.
  RunOptions Stuck() {
    record_.SetVoice("218-555-014");
    WriteRecord();
    std::string line(78, 'v');
    std::string big;
    while (big.size() < (4u << 20)) big += line + "\r\n";
    node_.Write("VPHONE.TXT", big);
    RunOptions o = Remote();
    o.screen = Screen::kDevNull;
    return o;
  }
};

TEST_F(FullLinkTest, CallerGoneWhileTheDoorWaitsForRoomEndsWithOne) {
  Door door(node_, Stuck());
  // Let the link fill up; the caller reads nothing.
  ::usleep(500 * 1000);
  door.Disconnect();
  EXPECT_EQ(door.Finish(), 1) << door.Describe();
  EXPECT_EQ(Record(), record_.bytes());
}

TEST_F(FullLinkTest, StopSignalWhileTheDoorWaitsForRoomEndsWithOne) {
  Door door(node_, Stuck());
  ::usleep(500 * 1000);
  kill(door.pid(), SIGTERM);
  EXPECT_EQ(door.Finish(), 1) << door.Describe();
  EXPECT_EQ(Record(), record_.bytes());
}

TEST_F(FullLinkTest, MinutesRunOutWhileTheDoorWaitsForRoom) {
  if (std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
  drop_.minutes = "3";
  RunOptions o = Stuck();
  o.faketime = "@2026-12-22 10:00:30 x60";
  o.deadline = std::chrono::seconds(60);
  Door door(node_, o);
  // The test reads nothing until the door has ended.
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    siginfo_t info{};
    ended = waitid(P_PID, static_cast<id_t>(door.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == door.pid();
    if (!ended) ::usleep(50 * 1000);
  }
  EXPECT_TRUE(ended) << "the wait for room does not see the minute ticks";
  EXPECT_EQ(door.Finish(), 2);
  EXPECT_EQ(Record(), record_.bytes());
}

// ---- A local screen that takes nothing --------------------------------------------------------

// A local screen nobody reads (a pipe whose reader is stuck) is waited for
// as the link is: the carrier, the minutes left and the idle watchdog end
// the run as usual, and the screen holds nothing up for good.
struct StuckScreenCase {
  const char* name;
  std::size_t text_bytes;  // VPHONE.TXT, shown before the editor waits
  const char* minutes;
  bool fast_clock;     // a minute every real second
  bool caller_leaves;  // the caller goes once the door is stuck
  int code;
};
void PrintTo(const StuckScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class StuckScreenTest : public LinkTest, public ::testing::WithParamInterface<StuckScreenCase> {};

TEST_P(StuckScreenTest, WatchdogsEndTheRunAsUsual) {
  const StuckScreenCase& c = GetParam();
  if (std::string why = c.fast_clock ? FakeTimeUnusable() : ""; !why.empty()) GTEST_SKIP() << why;
  record_.SetVoice("218-555-014");
  WriteRecord();
  std::string line(78, 's');
  std::string text;
  while (text.size() < c.text_bytes) text += line + "\r\n";
  node_.Write("VPHONE.TXT", text);
  drop_.minutes = c.minutes;
  RunOptions o = Remote();
  o.screen = Screen::kStuckPipe;
  if (c.fast_clock) o.faketime = "@2026-12-22 10:00:30 x60";
  o.deadline = std::chrono::seconds(60);
  Door door(node_, o);
  if (c.caller_leaves) {
    // The caller reads on while the door writes; the local copy is what
    // stops it.
    ASSERT_TRUE(door.WaitForCaller(line)) << door.Describe();
    ::usleep(2000 * 1000);
    door.Disconnect();
  }
  EXPECT_EQ(door.Finish(), c.code) << door.Describe();
  EXPECT_EQ(Record(), record_.bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Watchdogs, StuckScreenTest,
    ::testing::Values(StuckScreenCase{"CallerGone", 4u << 20, "60", false, true, 1},
                      StuckScreenCase{"MinutesUsedUp", 4u << 20, "3", true, false, 2},
                      // Less than the pipe and the buffer hold: the editor's
                      // wait for a key is reached with the screen still full.
                      StuckScreenCase{"IdleAtTheEditor", 70000, "60", true, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Links that end the run at once ---------------------------------------------------------

struct OpenFailCase {
  const char* name;
  std::string value;  // GRDV_COM2
  std::string shown;
  std::string error;
};
void PrintTo(const OpenFailCase& c, std::ostream* os) {
  *os << c.name;
}

class CannotOpenTest : public LinkTest, public ::testing::WithParamInterface<OpenFailCase> {};

TEST_P(CannotOpenTest, OneLineAndExitOne) {
  // A FIFO in the node, for the value that names one.
  ASSERT_EQ(mkfifo(node_.Path("LINE.FIFO").c_str(), 0600), 0);
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "no ANSI");
    drop_.graphics = ansi ? "1" : "0";
    drop_.port = "COM2";
    WriteDrop();
    RunOptions o;
    o.com[1] = GetParam().value;
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 1);
    Transcript t = UpToTheEcho(false, ansi);
    t.LocalRaw(CannotOpen(2, GetParam().shown, GetParam().error));
    EXPECT_EQ(r.screen, t.screen());
    EXPECT_EQ(Record(), record_.bytes());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CannotOpenTest,
    ::testing::Values(
        OpenFailCase{"NoSuchDevice", "/nonexistent/tty", "/nonexistent/tty",
                     "No such file or directory"},
        OpenFailCase{"SuffixNotShown", "/nonexistent/tty,raw", "/nonexistent/tty",
                     "No such file or directory"},
        OpenFailCase{"InvalidValue", "modem", "modem", "Invalid argument"},
        OpenFailCase{"DescriptorBelowThree", "fd:2", "fd:2", "Invalid argument"},
        OpenFailCase{"DescriptorNotOpen", "fd:9", "fd:9", "Bad file descriptor"},
        // The host passes nothing above 2 here: the lowest free
        // numbers go to the door's own descriptors, which are
        // not the caller's.
        OpenFailCase{"DescriptorThreeNotPassed", "fd:3", "fd:3", "Bad file descriptor"},
        OpenFailCase{"DescriptorFourNotPassed", "fd:4", "fd:4", "Bad file descriptor"},
        // Only a character device is a serial line: the record
        // itself, or a FIFO, is never read as keys or written.
        OpenFailCase{"RegularFile", "./EXITINFO.BBS", "./EXITINFO.BBS", "No such device"},
        OpenFailCase{"Fifo", "./LINE.FIFO", "./LINE.FIFO", "No such device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, EmptyValueIsTheDefaultDevice) {
  // An empty GRDV_COM4 is the same as an unset one: /dev/ttyS3.
  if (access("/dev/ttyS3", F_OK) == 0) GTEST_SKIP() << "this machine has a /dev/ttyS3";
  drop_.port = "COM4";
  WriteDrop();
  RunOptions o;
  o.com[3] = "";
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 1);
  Transcript t = UpToTheEcho(false, true);
  t.LocalRaw(CannotOpen(4, "/dev/ttyS3", "No such file or directory"));
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(LinkTest, SuffixAloneIsTheDefaultDevice) {
  // GRDV_COM4=,raw chooses the telnet handling of /dev/ttyS3 and nothing
  // else.
  if (access("/dev/ttyS3", F_OK) == 0) GTEST_SKIP() << "this machine has a /dev/ttyS3";
  drop_.port = "COM4";
  WriteDrop();
  RunOptions o;
  o.com[3] = ",raw";
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 1);
  Transcript t = UpToTheEcho(false, true);
  t.LocalRaw(CannotOpen(4, "/dev/ttyS3", "No such file or directory"));
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(LinkTest, RefusedTcpConnection) {
  // A port on which nobody listens.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string value = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  drop_.port = "COM2";
  WriteDrop();
  RunOptions o;
  o.com[1] = value + ",telnet";
  RunResult r = RunDoor(node_, o);
  close(fd);
  EXPECT_EQ(r.exit_code, 1);
  Transcript t = UpToTheEcho(false, true);
  t.LocalRaw(CannotOpen(2, value, "Connection refused"));
  EXPECT_EQ(r.screen, t.screen());
}

// Whether process `pid` runs the door and holds a socket: a door whose only
// link is a tcp: port holds one once it has begun to connect. (Before its
// exec the child still holds the test's own.)
bool DoorHoldsASocket(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (std::filesystem::read_symlink(proc + "/exe", ec) !=
      std::filesystem::canonical(BinaryPath(), ec)) {
    return false;
  }
  // The door may end meanwhile: every step reports instead of throwing.
  std::filesystem::directory_iterator entry(proc + "/fd", ec), end;
  for (; !ec && entry != end; entry.increment(ec)) {
    std::string target = std::filesystem::read_symlink(entry->path(), ec).string();
    if (target.rfind("socket:", 0) == 0) return true;
  }
  return false;
}

TEST_F(LinkTest, StopSignalDuringATcpConnectEndsWithOneAndNoReason) {
  // A listener whose backlog is full: the door's connection is never made.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  drop_.port = "COM2";
  WriteDrop();
  RunOptions o;
  o.com[1] = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  Door door(node_, o);
  bool connecting = false;
  for (int i = 0; i < 500 && !connecting; ++i) {
    connecting = DoorHoldsASocket(door.pid());
    if (!connecting) ::usleep(10 * 1000);
  }
  ASSERT_TRUE(connecting) << door.Describe();
  kill(door.pid(), SIGTERM);
  int code = door.Finish();
  close(filler);
  close(listener);
  EXPECT_EQ(code, 1) << door.Describe();
  EXPECT_EQ(door.screen(), UpToTheEcho(false, true).screen()) << "no reason for a stopped wait";
  EXPECT_EQ(Record(), record_.bytes());
}

TEST_F(LinkTest, CallerOnANonePortEndsSilentlyAtTheFirstCheck) {
  drop_.port = "COM2";
  WriteDrop();
  RunOptions o;
  o.com[1] = "none";
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 1);
  Transcript t = Started(false);
  t.NewLine();
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(Record(), record_.bytes());
}

TEST_F(LinkTest, UsedUpMinutesEndAtTheFirstCheck) {
  for (const char* minutes : {"1", "0", "-5", "60 "}) {
    SCOPED_TRACE(minutes);
    AvoidMidnight();
    drop_.minutes = minutes;
    Door door(node_, Remote());
    int code = door.Finish();
    EXPECT_EQ(code, 2) << door.Describe();
    Transcript t = Started(false);
    t.NewLine();  // a line end carries no check; the heading's text does
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
  }
}

// ---- Telnet -------------------------------------------------------------------------------------

// Keys with telnet commands between them. A command's bytes include digits,
// so any command taken as keys shows in the number.
const std::string kTelnetKeys = std::string("612") + "\xff\xfb" + "5" + "555" +
                                "\xff"
                                "9" +
                                "\xff\xfa\x18\x00" + "77" + "\xff\xf0" + "01" + "\xff\xff" + "00" +
                                "\r\n";

struct TelnetCase {
  const char* name;
  Link link;
  std::string suffix;
  bool telnet;
};
void PrintTo(const TelnetCase& c, std::ostream* os) {
  *os << c.name;
}

class TelnetTest : public LinkTest, public ::testing::WithParamInterface<TelnetCase> {};

TEST_P(TelnetTest, CommandsAreDroppedAndByte255Doubled) {
  const TelnetCase& c = GetParam();
  record_.SetVoice("218-555-014");
  WriteRecord();
  // A text screen with the byte 255 in it.
  std::vector<std::string> vphone = {"Your voice number is short.", "Cost: 5\xff"};
  node_.Write("VPHONE.TXT", DosLines(vphone));
  RunOptions o = Remote(c.link);
  o.link_suffix = c.suffix;
  Door door(node_, o);
  ASSERT_TRUE(door.WaitForCaller("> (")) << door.Describe();
  // Split inside a command, so it must be put together again.
  door.Send(kTelnetKeys.substr(0, 4));
  door.Send(kTelnetKeys.substr(4));
  int code = door.Finish();
  EXPECT_EQ(code, 0) << door.Describe();

  Transcript t = Started(false);
  PhoneCheckHeader(t);
  VoiceLine(t, "218-555-014");
  TextScreen(t, 15, vphone);
  std::string number;
  if (c.telnet) {
    Attempt(t, "6125550100", 'Y');
    number = "612-555-0100";
  } else {
    // Every byte is a key: the commands' digits are typed too, and the rest
    // after the tenth digit meets the question, where only the CR counts.
    Attempt(t, "6125555977", 'Y');
    number = "612-555-5977";
  }
  DataLine(t, kData);
  PhonesVerified(t);
  Closing(t, drop_.bbs);
  std::string caller = t.caller();
  if (c.telnet) {
    std::string doubled;
    for (char ch : caller) {
      doubled += ch;
      if (ch == '\xff') doubled += ch;
    }
    caller = doubled;
  }
  EXPECT_EQ(door.caller(), caller);
  EXPECT_EQ(door.screen(), t.screen());
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice(number).bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Links, TelnetTest,
    ::testing::Values(TelnetCase{"TcpDescriptor", Link::kTcpFd, "", true},
                      TelnetCase{"TcpConnect", Link::kTcpConnect, "", true},
                      TelnetCase{"TcpDescriptorRaw", Link::kTcpFd, ",raw", false},
                      TelnetCase{"SocketPair", Link::kSocketPair, "", false},
                      TelnetCase{"SocketPairTelnet", Link::kSocketPair, ",telnet", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
