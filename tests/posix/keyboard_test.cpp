// The local keyboard on a pseudo-terminal and on a pipe as standard input:
// the keys a PC keyboard gives, the escape sequences and their time limit,
// and the terminal's settings for the run and after it.
#include "platform/posix/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_support.h"
#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/clock.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/link_io.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/wait.h"
#include "platform/run_end.h"

namespace platform::posix {
namespace {

using linktest::SendAll;

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Standard input is replaced for each case and put back afterwards.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stdin_ = dup(STDIN_FILENO);
    // With standard input closed, the descriptors the case opens must not
    // land on it before it is replaced.
    if (saved_stdin_ < 0) open("/dev/null", O_RDONLY);
  }
  void TearDown() override {
    KeyboardRestore();
    KeyboardStart(false);
    if (saved_stdin_ >= 0) {
      dup2(saved_stdin_, STDIN_FILENO);
      close(saved_stdin_);
    } else {
      close(STDIN_FILENO);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // A pseudo-terminal as standard input, set up as a sysop's terminal
  // usually is; `host_` keeps its settings.
  void StartOnTerminal() {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios settings;
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    settings.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    settings.c_iflag |= ICRNL | IXON;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_cc[VERASE] = 127;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
    ASSERT_EQ(tcgetattr(slave_, &host_), 0);
    dup2(slave_, STDIN_FILENO);
    KeyboardStart(true);
  }

  // Up to `count` keys, waiting a bounded time for them.
  static std::string Keys(std::size_t count) {
    std::string got;
    for (int pass = 0; got.size() < count && pass < 50; ++pass) {
      while (got.size() < count && KeyWaiting()) got.push_back(static_cast<char>(ReadKey()));
      if (got.size() < count) Wait(-1, WaitFor::kInput, 200);
    }
    return got;
  }

  // True when no key comes within a short wait.
  static bool NoMoreKeys() {
    return Wait(-1, WaitFor::kInput, 100) == WakeReason::kDeadline && !KeyWaiting();
  }

  int saved_stdin_ = -1;
  int master_ = -1;
  int slave_ = -1;
  termios host_{};
};

std::string Scan(int code) {
  return std::string(1, '\0') + static_cast<char>(code);
}

TEST_F(KeyboardTest, CursorAndFunctionKeysArriveAsZeroAndScanCode) {
  StartOnTerminal();
  // The keys as the sysop's documentation lists them: each key's PC scan
  // code and every sequence a terminal may send for it, without its ESC.
  struct Key {
    const char* name;
    int scan;
    std::vector<std::string> sequences;
  };
  const std::vector<Key> keys = {
      {"Up", 72, {"[A", "OA"}},
      {"Down", 80, {"[B", "OB"}},
      {"Right", 77, {"[C", "OC"}},
      {"Left", 75, {"[D", "OD"}},
      {"Home", 71, {"[H", "OH", "[1~", "[7~"}},
      {"End", 79, {"[F", "OF", "[4~", "[8~"}},
      {"Ins", 82, {"[2~"}},
      {"Del", 83, {"[3~"}},
      {"PgUp", 73, {"[5~"}},
      {"PgDn", 81, {"[6~"}},
      {"F1", 59, {"OP", "[11~", "[[A"}},
      {"F2", 60, {"OQ", "[12~", "[[B"}},
      {"F3", 61, {"OR", "[13~", "[[C"}},
      {"F4", 62, {"OS", "[14~", "[[D"}},
      {"F5", 63, {"[15~", "[[E"}},
      {"F6", 64, {"[17~"}},
      {"F7", 65, {"[18~"}},
      {"F8", 66, {"[19~"}},
      {"F9", 67, {"[20~"}},
      {"F10", 68, {"[21~"}},
  };
  struct Row {
    const char* key;
    std::string sequence;
    int scan;
  };
  std::vector<Row> rows;
  for (const Key& key : keys) {
    for (const std::string& sequence : key.sequences)
      rows.push_back({key.name, sequence, key.scan});
  }
  // One at a time, then all in one burst with plain keys between them.
  for (const Row& row : rows) {
    SendAll(master_, "\x1b" + row.sequence);
    EXPECT_EQ(Keys(2), Scan(row.scan)) << row.key << ": " << row.sequence;
  }
  std::string burst, expected;
  for (const Row& row : rows) {
    burst += "\x1b" + row.sequence + "k";
    expected += Scan(row.scan) + "k";
  }
  SendAll(master_, burst);
  EXPECT_EQ(Keys(expected.size()), expected);
  EXPECT_TRUE(NoMoreKeys());
}

TEST_F(KeyboardTest, KeysComeAsTypedWithoutTheTerminalsLineHandling) {
  StartOnTerminal();
  // Erase is the PC's Backspace; CR stays CR; the control keys that would
  // signal, stop output or edit the line are keys like any other.
  const std::string typed = std::string("a\x7f\b\r\n\x03\x1a\x13\x11\x16\x04\x15", 13);
  const std::string keys = std::string("a\b\b\r\n\x03\x1a\x13\x11\x16\x04\x15", 13);
  SendAll(master_, typed);
  EXPECT_EQ(Keys(keys.size()), keys);
  EXPECT_TRUE(NoMoreKeys());
  // Nothing was echoed.
  EXPECT_EQ(linktest::ReadNow(master_), "");
}

TEST_F(KeyboardTest, EscapeSequencesThatAreNoKeyArriveAsTheirBytes) {
  StartOnTerminal();
  struct Case {
    std::string typed;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"\x1b", "\x1b"},      // a lone ESC, after its time
      {"\x1b[1", "\x1b[1"},  // left incomplete
      {"\x1b[Z", "\x1b[Z"},  // not in the table
      {"\x1bx", "\x1bx"},
      {"\x1b[99~", "\x1b[99~"},
      {"\x1b\x1b[A", "\x1b" + Scan(72)},  // the second ESC begins a key
      {"\x1b\x7f", "\x1b\b"},             // as does the erase key
      {"\x1bO", "\x1bO"},
  };
  for (const Case& c : cases) {
    SendAll(master_, c.typed);
    EXPECT_EQ(Keys(c.keys.size()), c.keys) << testing::PrintToString(c.typed);
    EXPECT_TRUE(NoMoreKeys()) << testing::PrintToString(c.typed);
  }
}

TEST_F(KeyboardTest, AnEscapeIsNotAKeyWhileItsSequenceMayGoOn) {
  StartOnTerminal();
  std::int64_t typed_ms = MonotonicMs();
  SendAll(master_, "\x1b[");
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, 10000), 1);
  KeyboardPump();
  // Only meaningful while the time for the rest has not run out.
  if (MonotonicMs() - typed_ms < 40) {
    EXPECT_FALSE(KeyWaiting());
  }
  // The wait wakes for it when the time is up.
  WakeReason why = Wait(-1, WaitFor::kInput, 1000);
  EXPECT_EQ(why, WakeReason::kLocalKey);
  EXPECT_EQ(Keys(2), "\x1b[");
}

TEST_F(KeyboardTest, TerminalIsSwitchedForTheRunAndRestored) {
  StartOnTerminal();
  termios during;
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF), 0u);
  // The screen's output processing stays as it was.
  EXPECT_EQ(during.c_oflag, host_.c_oflag);
  EXPECT_EQ(during.c_cflag, host_.c_cflag);
  KeyboardRestore();
  termios after;
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(SameSettings(after, host_));
  // A second restore (the end of the run after an earlier one) leaves
  // whatever the terminal has now.
  termios changed = after;
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &changed), 0);
  KeyboardRestore();
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag & ECHO, 0u);
}

TEST_F(KeyboardTest, PlainInputGivesItsBytesInOrderThenNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  KeyboardStart(true);
  const std::string typed = "\x1b[A\x7fz\r\n";
  SendAll(fds[1], typed);
  close(fds[1]);
  EXPECT_EQ(Keys(typed.size()), typed);
  EXPECT_EQ(Wait(-1, WaitFor::kInput, 100), WakeReason::kKeyboardEnded);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKey(), 0);
}

TEST_F(KeyboardTest, WaitWakesOnAKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  KeyboardStart(true);
  std::thread sysop([&] {
    usleep(50000);
    SendAll(fds[1], "q");
  });
  WakeReason why = Wait(-1, WaitFor::kInput, 1000);
  sysop.join();
  EXPECT_EQ(why, WakeReason::kLocalKey);
  EXPECT_EQ(Keys(1), "q");
  close(fds[1]);
}

TEST_F(KeyboardTest, NoKeyboardReadsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  SendAll(fds[1], "x");
  KeyboardStart(false);
  EXPECT_FALSE(KeyWaiting());
  // Nobody can ever type: a wait for a key with no caller says so.
  EXPECT_EQ(Wait(-1, WaitFor::kInput, 50), WakeReason::kKeyboardEnded);
  EXPECT_EQ(ReadKey(), 0);
  close(fds[1]);
}

// Standard input that has ended (at its end, closed, /dev/null) ends the
// keyboard once the keys before the end are read: a wait for a key with no
// caller then wakes to say so. A pipe whose writer is still there, and a
// terminal, go on waiting; so does a wait on the caller's link, who may
// still type.
TEST_F(KeyboardTest, AWaitForAKeySaysWhenTheKeyboardHasEnded) {
  enum class Input { kDevNull, kClosed, kPipeClosed, kPipeOpen, kTerminal };
  const struct {
    const char* name;
    Input input;
    const char* typed;
    WakeReason after_the_keys;
  } cases[] = {
      {"/dev/null", Input::kDevNull, "", WakeReason::kKeyboardEnded},
      {"closed", Input::kClosed, "", WakeReason::kKeyboardEnded},
      {"a pipe whose writer closed", Input::kPipeClosed, "ab\r", WakeReason::kKeyboardEnded},
      {"a pipe whose writer closed at once", Input::kPipeClosed, "", WakeReason::kKeyboardEnded},
      {"a pipe still open", Input::kPipeOpen, "ab\r", WakeReason::kDeadline},
      {"a terminal", Input::kTerminal, "ab\r", WakeReason::kDeadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int writer = -1;
    switch (c.input) {
      case Input::kDevNull: {
        int null = open("/dev/null", O_RDONLY);
        ASSERT_GE(null, 0);
        dup2(null, STDIN_FILENO);
        close(null);
        break;
      }
      case Input::kClosed:
        close(STDIN_FILENO);
        break;
      case Input::kPipeClosed:
      case Input::kPipeOpen: {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        writer = fds[1];
        break;
      }
      case Input::kTerminal:
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        dup2(slave_, STDIN_FILENO);
        writer = master_;
        break;
    }
    KeyboardStart(true);
    if (writer >= 0) SendAll(writer, c.typed);
    if (c.input == Input::kPipeClosed) close(writer);
    const std::string typed = c.typed;
    if (!typed.empty()) {
      EXPECT_EQ(Wait(-1, WaitFor::kInput, 1000), WakeReason::kLocalKey);
      EXPECT_EQ(Keys(typed.size()), typed);
    }
    EXPECT_EQ(Wait(-1, WaitFor::kInput, 100), c.after_the_keys);
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(KeyboardEnded(), c.after_the_keys == WakeReason::kKeyboardEnded);

    // A caller on the link may still answer, whatever the keyboard does.
    // (Standard input comes back first, so the link cannot take its number.)
    if (c.input == Input::kClosed) {
      ASSERT_EQ(open("/dev/null", O_RDONLY), STDIN_FILENO);
    }
    int link[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
    linktest::ConfigurePorts(linktest::Fd(link[0]));
    ASSERT_TRUE(linktest::Open(0));
    EXPECT_EQ(Wait(0, WaitFor::kInput, 100), WakeReason::kDeadline);
    SendAll(link[1], "y");
    EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kLinkInput);
    LinksFinish();
    linktest::ConfigurePorts("");
    close(link[0]);
    close(link[1]);

    KeyboardRestore();
    KeyboardStart(false);
    if (c.input == Input::kPipeOpen) close(writer);
    if (c.input == Input::kTerminal) {
      close(master_);
      close(slave_);
      master_ = slave_ = -1;
    }
  }
}

// A wait for room takes no keys, so an escape sequence whose time runs out
// meanwhile is no reason to wake: the wait must keep sleeping on the link
// rather than look again and again at a key it will not deliver.
TEST_F(KeyboardTest, PendingEscapeDoesNotKeepAWaitForRoomAwake) {
  StartOnTerminal();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int small = 4096;
  ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  linktest::ConfigurePorts(linktest::Fd(fds[0]));
  ASSERT_TRUE(linktest::Open(0));
  const std::uint8_t block[1024] = {};
  std::size_t sent = 0;
  while (LinkTransmit(0, block, sizeof block) == sizeof block) {
    sent += sizeof block;
    ASSERT_LT(sent, 16u << 20) << "the link never filled";
  }
  SendAll(master_, "\x1b");
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, 10000), 1);
  KeyboardPump();

  // Let the ESC's 50 ms run out: a wait that still counted that deadline
  // would poll without ever sleeping.
  usleep(60000);
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 500), WakeReason::kDeadline);
  getrusage(RUSAGE_THREAD, &after);
  // Sleeping in the system is a voluntary switch; a wait that only spun
  // made none.
  EXPECT_GE(after.ru_nvcsw - before.ru_nvcsw, 1) << "the wait for room never slept";
  // The key is still there for the next wait for a key.
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kLocalKey);
  EXPECT_EQ(Keys(1), "\x1b");
  // The caller goes first, so the end of the run drops what it never read.
  close(fds[1]);
  LinksFinish();
  linktest::ConfigurePorts("");
  close(fds[0]);
}

// The whole face in a child whose standard input is the terminal: every
// end of the run gives the terminal its settings back.
int RunOnTerminal(int slave, void (*body)()) {
  return posixtest::InChild([&] {
    termios host;
    if (tcgetattr(slave, &host) != 0) return 20;
    dup2(slave, STDIN_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (int port = 1; port <= 4; ++port) unsetenv(("GRDV_COM" + std::to_string(port)).c_str());
    char name[] = "grendavo";
    char* argv[] = {name, nullptr};
    PosixPlatform face(1, argv);
    Install(&face);
    termios during;
    if (tcgetattr(slave, &during) != 0 || (during.c_lflag & ICANON) != 0) return 21;
    int code = RunDoor(body);
    termios after;
    if (tcgetattr(slave, &after) != 0 || !SameSettings(after, host)) return 22;
    return code;
  });
}

TEST_F(KeyboardTest, SettingsComeBackAtEveryEnd) {
  ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(RunOnTerminal(slave_, [] {}), 0);
  EXPECT_EQ(RunOnTerminal(slave_, [] { Halt(3); }), 3);
  // A stop signal is acted on by the door, which ends the run as usual.
  EXPECT_EQ(RunOnTerminal(slave_,
                          [] {
                            raise(SIGTERM);
                            while (Sys().Wait(-1, WaitFor::kInput, 1000) != WakeReason::kSignal) {
                            }
                            Halt(1);
                          }),
            1);
}

}  // namespace
}  // namespace platform::posix
