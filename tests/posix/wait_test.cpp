// The wait of the POSIX face: it hands over pending output, sleeps on the
// caller's link, the keyboard and the stop signals, and says why it woke.
#include "platform/posix/wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_support.h"
#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/file_io.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/link_io.h"
#include "platform/posix/signals.h"

namespace platform::posix {
namespace {

using linktest::ConfigurePorts;
using linktest::Fd;
using linktest::ReadUpTo;
using linktest::SendAll;

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    linktest::FillStandardDescriptors();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_ = fds[0];
    caller_ = fds[1];
    ConfigurePorts(Fd(door_));
    ASSERT_TRUE(linktest::Open(0));
    ASSERT_TRUE(LinkCarrier(0));
  }
  void TearDown() override {
    LinksFinish();
    ConfigurePorts("");
    close(door_);
    if (caller_ >= 0) close(caller_);
  }

  int door_ = -1;
  int caller_ = -1;
};

TEST_F(WaitTest, SleepsUntilItsDeadline) {
  EXPECT_EQ(Wait(0, WaitFor::kInput, 50), WakeReason::kDeadline);
  EXPECT_EQ(Wait(0, WaitFor::kInput, 0), WakeReason::kDeadline);
  // With no link, a keyboard that may still give a key: a pipe whose
  // writer is there.
  int saved_stdin = dup(STDIN_FILENO);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  dup2(keys[0], STDIN_FILENO);
  KeyboardStart(true);
  EXPECT_EQ(Wait(-1, WaitFor::kInput, 50), WakeReason::kDeadline);
  KeyboardStart(false);
  dup2(saved_stdin, STDIN_FILENO);
  for (int fd : {saved_stdin, keys[0], keys[1]}) close(fd);
}

TEST_F(WaitTest, ReturnsAtOnceWhenInputOrRoomIsThere) {
  SendAll(caller_, "k");
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kLinkInput);
  // Still there: the character has not been taken.
  EXPECT_EQ(Wait(0, WaitFor::kInput, 1000), WakeReason::kLinkInput);
  EXPECT_EQ(LinkReceive(0), 'k');
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 1000), WakeReason::kLinkRoom);
}

TEST_F(WaitTest, WakesOnInput) {
  std::thread caller([&] {
    usleep(50000);
    SendAll(caller_, "y");
  });
  WakeReason why = Wait(0, WaitFor::kInput, 1000);
  caller.join();
  EXPECT_EQ(why, WakeReason::kLinkInput);
  EXPECT_EQ(LinkReceive(0), 'y');
}

TEST_F(WaitTest, WakesOnHangUp) {
  std::thread caller([&] {
    usleep(50000);
    close(caller_);
    caller_ = -1;
  });
  WakeReason why = Wait(0, WaitFor::kInput, 1000);
  caller.join();
  EXPECT_EQ(why, WakeReason::kHangUp);
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 1000), WakeReason::kHangUp);
}

TEST_F(WaitTest, HandsOverPendingOutputFirst) {
  const std::uint8_t text[] = {'a', 'b', 'c'};
  LinkTransmit(0, text, sizeof text);
  EXPECT_EQ(Wait(0, WaitFor::kInput, 10), WakeReason::kDeadline);
  EXPECT_EQ(ReadUpTo(caller_, 3), "abc");
}

// The door cannot take the caller's input while it waits for room, so that
// input must not end the wait: it would only be entered again at once.
TEST_F(WaitTest, WaitForRoomSleepsThroughInputUntilTheCallerReads) {
  int small = 4096;
  ASSERT_EQ(setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::uint8_t block[1024] = {};
  std::size_t sent = 0;
  while (LinkTransmit(0, block, sizeof block) == sizeof block) {
    sent += sizeof block;
    ASSERT_LT(sent, 16u << 20) << "the link never filled";
  }
  SendAll(caller_, "x");
  EXPECT_EQ(Wait(0, WaitFor::kRoom, 100), WakeReason::kDeadline);
  linktest::ReadNow(caller_);
  std::thread reader([&] {
    for (int i = 0; i < 50; ++i) {
      linktest::ReadNow(caller_);
      usleep(10000);
    }
  });
  WakeReason why = Wait(0, WaitFor::kRoom, 1000);
  reader.join();
  EXPECT_EQ(why, WakeReason::kLinkRoom);
  EXPECT_EQ(LinkReceive(0), 'x');
}

// What the kernel says of the process's timers on descriptors: one
// "clockid ... flags ... value" line each.
std::string TimerDescriptors() {
  std::string found;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "<no /proc/self/fd>";
  while (dirent* entry = readdir(dir)) {
    std::string fd = entry->d_name;
    char target[64] = {};
    std::string link = "/proc/self/fd/" + fd;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target) != "anon_inode:[timerfd]") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd);
    std::string line, clock, flags, value;
    while (std::getline(info, line)) {
      if (line.rfind("clockid:", 0) == 0) clock = line;
      if (line.rfind("settime flags:", 0) == 0) flags = line;
      if (line.rfind("it_value:", 0) == 0) value = line;
    }
    found +=
        clock + " " + flags + " " + (value == "it_value: (0, 0)" ? "disarmed" : "armed") + "\n";
  }
  closedir(dir);
  return found;
}

// A long wait is one sleep to its end, on an absolute timer of the
// real-time clock that the kernel cancels when the clock is set, so that a
// setting wakes it; the setting itself cannot be made by a test on a
// shared machine, so the kernel's own account of the timer is checked.
TEST_F(WaitTest, ALongWaitSleepsOnATimerThatASettingOfTheClockCancels) {
  std::thread caller([&] {
    usleep(50000);
    SendAll(caller_, "k");
  });
  WakeReason why = Wait(0, WaitFor::kInput, 60000);
  caller.join();
  EXPECT_EQ(why, WakeReason::kLinkInput);
  // CLOCK_REALTIME is 0; TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET is 03.
  EXPECT_EQ(TimerDescriptors(), "clockid: 0 settime flags: 03 armed\n");
}

// Each stop signal wakes a sleeping wait, in a child of its own, since the
// flag stays raised for the rest of the process.
class StopSignalTest : public WaitTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, WakesTheWaitAndStaysRaised) {
  int signal = GetParam();
  int status = posixtest::InChild([&] {
    SignalsStart();
    if (StopRequested()) return 2;
    std::thread sender([&] {
      usleep(50000);
      kill(getpid(), signal);
    });
    WakeReason why = Wait(0, WaitFor::kInput, 1000);
    sender.join();
    if (why != WakeReason::kSignal) return 3;
    if (!StopRequested()) return 4;
    // Raised once, it answers every later wait at once.
    if (Wait(0, WaitFor::kInput, 1000) != WakeReason::kSignal) return 5;
    if (Wait(-1, WaitFor::kRoom, 1000) != WakeReason::kSignal) return 6;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(SIGHUP, SIGTERM, SIGINT, SIGQUIT));

TEST_F(WaitTest, SignalBeforeTheWaitIsSeenAtOnce) {
  int status = posixtest::InChild([&] {
    SignalsStart();
    raise(SIGTERM);
    return Wait(0, WaitFor::kInput, 1000) == WakeReason::kSignal ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// A wait for a file lock that another program holds: it sleeps as a wait
// for nothing but its ends does, tries again, and comes back busy with the
// reason it woke, so the door can run its watchdogs.
class LockWaitTest : public WaitTest {
 protected:
  void SetUp() override {
    WaitTest::SetUp();
    char name[] = "/tmp/grdv-lockwait-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
    ASSERT_EQ(HostOpen(path_.c_str(), OpenMode::kReadWrite, &door_file_), FileError::kNone);
    holder_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(flock(holder_, LOCK_EX), 0);
  }
  void TearDown() override {
    if (holder_ >= 0) close(holder_);
    if (door_file_ != kNoFile) HostClose(door_file_);
    unlink(path_.c_str());
    WaitTest::TearDown();
  }
  void LetGo() {
    close(holder_);
    holder_ = -1;
  }

  std::string path_;
  FileHandle door_file_ = kNoFile;
  int holder_ = -1;
};

TEST_F(LockWaitTest, ALockLetGoMeanwhileIsTaken) {
  WakeReason woke = WakeReason::kLinkInput;
  std::thread other([&] {
    usleep(50000);
    LetGo();
  });
  FileError got = WaitForLock(door_file_, 0, 60000, &woke);
  other.join();
  EXPECT_EQ(got, FileError::kNone);
  EXPECT_EQ(woke, WakeReason::kLinkInput) << "set without being busy";
  int again = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0) << "the door does not hold it";
  close(again);
}

TEST_F(LockWaitTest, AHeldLockComesBackBusyAtItsTime) {
  WakeReason woke = WakeReason::kLinkInput;
  EXPECT_EQ(WaitForLock(door_file_, 0, 250, &woke), FileError::kBusy);
  EXPECT_EQ(woke, WakeReason::kDeadline);
  // Input nobody takes during the wait does not end it: only the time.
  SendAll(caller_, "x");
  EXPECT_EQ(WaitForLock(door_file_, 0, 250, &woke), FileError::kBusy);
  EXPECT_EQ(woke, WakeReason::kDeadline);
  EXPECT_EQ(LinkReceive(0), 'x');
}

TEST_F(LockWaitTest, TheCallerHangingUpEndsTheWait) {
  std::thread caller([&] {
    usleep(50000);
    close(caller_);
    caller_ = -1;
  });
  WakeReason woke = WakeReason::kDeadline;
  FileError got = WaitForLock(door_file_, 0, 60000, &woke);
  caller.join();
  EXPECT_EQ(got, FileError::kBusy);
  EXPECT_EQ(woke, WakeReason::kHangUp);
}

TEST_F(LockWaitTest, AStopSignalEndsTheWait) {
  int status = posixtest::InChild([&] {
    SignalsStart();
    std::thread sender([&] {
      usleep(50000);
      kill(getpid(), SIGTERM);
    });
    WakeReason woke = WakeReason::kDeadline;
    FileError got = WaitForLock(door_file_, -1, 60000, &woke);
    sender.join();
    if (got != FileError::kBusy) return 2;
    return woke == WakeReason::kSignal ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace platform::posix
