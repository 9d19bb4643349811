// The local screen on pseudo-terminals and pipes. The screen reads the
// locale and its descriptor when it starts, so each case runs in a child
// whose standard output is the descriptor under test.
#include "platform/posix/screen.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_support.h"
#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/posix/signals.h"
#include "platform/posix/wait.h"

namespace platform::posix {
namespace {

bool Put(const std::string& bytes) {
  return ScreenPut(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string AllBytesFrom(int first, int last) {
  std::string bytes;
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

void UseLocale(const char* locale) {
  unsetenv("LANG");
  unsetenv("LC_CTYPE");
  setenv("LC_ALL", locale, 1);
}

using linktest::ReadUpTo;

// Anything more that turns up within a short look (a pty reports the
// writer's end as an error; a pipe as the end of the file).
std::string ReadRest(int fd) {
  return ReadUpTo(fd, std::string::npos, 200);
}

struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    // No output processing, so the test sees exactly the bytes written.
    termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void CloseSlave() {
    close(slave);
    slave = -1;
  }
  int master = -1;
  int slave = -1;
};

// What the screen shows of `bytes` on a pseudo-terminal under `locale`.
std::string ShownOnTerminal(const char* locale, const std::string& bytes,
                            std::size_t expected_size) {
  Pty pty;
  if (pty.master < 0) return "<no pty>";
  posixtest::ScreenChild child(pty.slave, STDOUT_FILENO, [&] {
    UseLocale(locale);
    ScreenStart(STDOUT_FILENO, false);
    bool ok = Put(bytes) && ScreenDrain();
    // Nothing else in the door may depend on the user's locale.
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    return ok && now != nullptr && std::strcmp(now, "C") == 0 ? 0 : 1;
  });
  if (!child.started()) return "<no child>";
  pty.CloseSlave();
  std::string shown = ReadUpTo(pty.master, expected_size);
  int status = child.Finish();
  shown += ReadRest(pty.master);
  if (status != 0) shown += "<child status " + std::to_string(status) + ">";
  return shown;
}

std::string Cp437ToUtf8ByIconv(const std::string& bytes) {
  iconv_t convert = iconv_open("UTF-8", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) return "";
  std::string in = bytes;
  std::string out(in.size() * 4, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size(), out_left = out.size();
  std::size_t done = iconv(convert, &in_at, &in_left, &out_at, &out_left);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return "";
  out.resize(out.size() - out_left);
  return out;
}

bool Utf8LocaleAvailable() {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = before != nullptr ? before : "C";
  bool available = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  return available;
}

TEST(ScreenTest, Utf8TerminalShowsTheCodePageCharacters) {
  if (!Utf8LocaleAvailable()) GTEST_SKIP() << "no C.UTF-8 locale";
  const std::string message = "\a\xfe Fossil detected\r\n\x1b[1;37;40m\xfe\x1b[0m";
  const std::string shown_message =
      "\a\xe2\x96\xa0 Fossil detected\r\n\x1b[1;37;40m\xe2\x96\xa0\x1b[0m";
  EXPECT_EQ(ShownOnTerminal("C.UTF-8", message, shown_message.size()), shown_message);
}

TEST(ScreenTest, Utf8TerminalShowsEveryByteAsTheCodePageGivesIt) {
  if (!Utf8LocaleAvailable()) GTEST_SKIP() << "no C.UTF-8 locale";
  const std::string upper = AllBytesFrom(128, 255);
  const std::string expected_upper = Cp437ToUtf8ByIconv(upper);
  if (expected_upper.empty()) GTEST_SKIP() << "no CP437 converter";
  // The lower half, control characters included, passes as it is.
  const std::string bytes = AllBytesFrom(0, 127) + upper;
  const std::string expected = AllBytesFrom(0, 127) + expected_upper;
  EXPECT_EQ(ShownOnTerminal("C.UTF-8", bytes, expected.size()), expected);
}

TEST(ScreenTest, Utf8TerminalOutputLongerThanTheBuffer) {
  if (!Utf8LocaleAvailable()) GTEST_SKIP() << "no C.UTF-8 locale";
  // Three bytes shown for each one written cross every buffer boundary.
  std::string bytes, expected;
  for (int i = 0; i < 5000; ++i) {
    bytes += (i % 7 == 0) ? "A" : "\xfe";
    expected += (i % 7 == 0) ? "A" : "\xe2\x96\xa0";
  }
  EXPECT_EQ(ShownOnTerminal("C.UTF-8", bytes, expected.size()), expected);
}

TEST(ScreenTest, TerminalInTheCLocaleGetsTheBytes) {
  const std::string bytes = "\xfe Fossil detected\r\n" + AllBytesFrom(128, 255);
  EXPECT_EQ(ShownOnTerminal("C", bytes, bytes.size()), bytes);
}

TEST(ScreenTest, PipeGetsTheBytesWhateverTheLocale) {
  if (!Utf8LocaleAvailable()) GTEST_SKIP() << "no C.UTF-8 locale";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string bytes = "\xfe Fossil detected\r\n" + AllBytesFrom(0, 255);
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    UseLocale("C.UTF-8");
    ScreenStart(STDOUT_FILENO, false);
    return Put(bytes) && ScreenDrain() ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  std::string got = ReadUpTo(pipe_fds[0], bytes.size());
  EXPECT_EQ(child.Finish(), 0);
  got += ReadRest(pipe_fds[0]);
  close(pipe_fds[0]);
  EXPECT_EQ(got, bytes);
}

// The screen moves when the caller's link turns out to be standard input
// and output: what it gathered for a UTF-8 terminal reaches a pipe as the
// code page's bytes, and the other way round.
TEST(ScreenTest, MovedScreenGetsWhatWasGatheredInItsOwnForm) {
  if (!Utf8LocaleAvailable()) GTEST_SKIP() << "no C.UTF-8 locale";
  const std::string bytes = "\xfe Fossil detected\r\n" + AllBytesFrom(128, 255);
  const std::string shown = Cp437ToUtf8ByIconv(bytes);
  if (shown.empty()) GTEST_SKIP() << "no CP437 converter";
  for (bool to_terminal : {false, true}) {
    SCOPED_TRACE(to_terminal ? "pipe to terminal" : "terminal to pipe");
    Pty pty;
    int pipe_fds[2];
    ASSERT_GE(pty.master, 0);
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int from = to_terminal ? pipe_fds[1] : pty.slave;
    const int to = to_terminal ? pty.slave : pipe_fds[1];
    posixtest::ScreenChild child(from, STDOUT_FILENO, [&] {
      dup2(to, STDERR_FILENO);
      UseLocale("C.UTF-8");
      ScreenStart(STDOUT_FILENO, false);
      ScreenPutLocal(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ScreenMove(STDERR_FILENO, false);
      return ScreenDrain() ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    pty.CloseSlave();
    close(pipe_fds[1]);
    const int reader = to_terminal ? pty.master : pipe_fds[0];
    const int other = to_terminal ? pipe_fds[0] : pty.master;
    const std::string& expected = to_terminal ? shown : bytes;
    std::string got = ReadUpTo(reader, expected.size());
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ReadRest(other), "") << "the first screen got nothing";
    close(pipe_fds[0]);
  }
}

TEST(ScreenTest, OutputIsHeldUntilDrainedAndKeepsItsOrder) {
  int pipe_fds[2], to_parent[2], to_child[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    ScreenStart(STDOUT_FILENO, false);
    bool ok = Put("first ") && Put("second");
    char mark = ok ? 'y' : 'n';
    ssize_t ignored = write(to_parent[1], &mark, 1);
    (void)ignored;
    // Wait until the parent has looked at the pipe before draining.
    char byte;
    ignored = read(to_child[0], &byte, 1);
    return ok && ScreenDrain() ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  EXPECT_EQ(ReadUpTo(to_parent[0], 1), "y");
  pollfd entry{pipe_fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 0), 0) << "written before the drain";
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  EXPECT_EQ(ReadUpTo(pipe_fds[0], 12), "first second");
  EXPECT_EQ(child.Finish(), 0);
  for (int fd : {pipe_fds[0], to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST(ScreenTest, NonBlockingDescriptorLosesNothing) {
  // A terminal's descriptors often share one open file, so the keyboard
  // side's flags can make the screen's writes non-blocking.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    ScreenStart(STDOUT_FILENO, false);
    return Put(bytes) && ScreenDrain() ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  std::string got = ReadUpTo(pipe_fds[0], bytes.size());
  EXPECT_EQ(child.Finish(), 0);
  close(pipe_fds[0]);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

// A file or /dev/null takes a text longer than the buffer in one write and
// says so before it; a pipe does not, and is given it in pieces. A full
// device fails the whole text as door output lost.
TEST(ScreenTest, AFileTakesALongTextWholeAndAFullDeviceFailsIt) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  char path[] = "/tmp/grdv-screen-file-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  posixtest::ScreenChild to_file(file, STDOUT_FILENO, [&] {
    ScreenStart(STDOUT_FILENO, false);
    int status = 0;
    if (!ScreenHasRoom(bytes.size())) status |= 1;
    if (!Put("head") || !Put(bytes) || !ScreenDrain()) status |= 2;
    return status;
  });
  ASSERT_TRUE(to_file.started());
  EXPECT_EQ(to_file.Finish(), 0);
  std::string got;
  char chunk[65536];
  ssize_t n;
  while ((n = pread(file, chunk, sizeof chunk, static_cast<off_t>(got.size()))) > 0) {
    got.append(chunk, static_cast<std::size_t>(n));
  }
  close(file);
  unlink(path);
  EXPECT_TRUE(got == "head" + bytes);

  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    posixtest::ScreenChild to_full(full, STDOUT_FILENO, [&] {
      ScreenStart(STDOUT_FILENO, false);
      int status = 0;
      if (!ScreenHasRoom(bytes.size())) status |= 1;
      if (Put(bytes)) status |= 2;
      if (!ScreenLostDoorOutput()) status |= 4;
      return status;
    });
    ASSERT_TRUE(to_full.started());
    EXPECT_EQ(to_full.Finish(), 0);
    close(full);
  }

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posixtest::ScreenChild to_pipe(pipe_fds[1], STDOUT_FILENO, [&] {
    ScreenStart(STDOUT_FILENO, false);
    return ScreenHasRoom(bytes.size()) ? 1 : 0;
  });
  ASSERT_TRUE(to_pipe.started());
  close(pipe_fds[1]);
  EXPECT_EQ(to_pipe.Finish(), 0);
  close(pipe_fds[0]);
}

TEST(ScreenTest, FailedWriteSticks) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // nobody reads: every write is a broken pipe
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    signal(SIGPIPE, SIG_IGN);
    ScreenStart(STDOUT_FILENO, false);
    int status = 0;
    if (!Put("buffered")) status |= 1;  // nothing written yet
    if (ScreenDrain()) status |= 2;
    if (Put("later")) status |= 4;
    if (ScreenDrain()) status |= 8;
    return status;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  EXPECT_EQ(child.Finish(), 0);
}

// A screen nobody reads any more (a stuck pipe, a stopped terminal) must not
// hold a door that was told to stop: the write gives up and the rest of the
// screen text is dropped, so the door can end on the signal.
TEST(ScreenTest, StopSignalReleasesAWriteTheScreenDoesNotTake) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    alarm(20);  // a write that never gives up ends the child, not the suite
    SignalsStart();
    ScreenStart(STDOUT_FILENO, false);
    // The door has one thread: the signal goes to the one that writes.
    pthread_t writer = pthread_self();
    std::thread stopper([writer] {
      usleep(100000);
      pthread_kill(writer, SIGTERM);
    });
    std::string lots(1 << 20, 'x');
    bool put = Put(lots) && ScreenDrain();
    stopper.join();
    int status = 0;
    if (!StopRequested()) status |= 1;
    if (!put) status |= 2;  // dropped, not a failure of the screen
    if (!Put("after") || !ScreenDrain()) status |= 4;
    return status;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  EXPECT_EQ(child.Finish(), 0);
  close(pipe_fds[0]);
}

// ---- A screen that takes nothing --------------------------------------------------

enum class ScreenKind : std::uint8_t { kPipe, kTerminal, kSocket };

// 200 bytes numbered by their place, so a piece lost or out of order shows.
std::string NumberedPiece(std::uint32_t index) {
  std::string piece(200, '.');
  for (std::size_t k = 0; k < 8; ++k) piece[k] = static_cast<char>('0' + (index >> (3 * k)) % 8);
  return piece;
}

struct FullScreenCase {
  const char* name;
  ScreenKind kind;
};
void PrintTo(const FullScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class FullScreenTest : public ::testing::TestWithParam<FullScreenCase> {
 protected:
  // The case's screen: the end the door writes and the end the test reads.
  void OpenEnds() {
    int pair[2] = {-1, -1};
    switch (GetParam().kind) {
      case ScreenKind::kPipe:
        ASSERT_EQ(pipe(pair), 0);
        break;
      case ScreenKind::kTerminal:
        ASSERT_GE(pty_.master, 0);
        reader_ = pty_.master;
        writer_ = pty_.slave;
        return;
      case ScreenKind::kSocket:
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        break;
    }
    reader_ = pair[0];
    writer_ = pair[1];
  }

  // Once the door's child has its end, the test keeps only its own.
  void KeepOnlyTheReader() {
    if (GetParam().kind == ScreenKind::kTerminal) {
      pty_.CloseSlave();
    } else {
      close(writer_);
    }
  }

  Pty pty_;
  int reader_ = -1;
  int writer_ = -1;
};

// Whatever the screen is, a screen whose reader has stopped fills the
// buffer and then reports no room, and handing over never blocks, so that
// the door can wait for it with its watchdogs. The descriptor the host
// shares keeps its flags, and once the reader reads again every byte
// arrives in order.
TEST_P(FullScreenTest, FillsWithoutBlockingAndLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenEnds());
  const int reader = reader_, writer = writer_;
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  posixtest::ScreenChild child(writer, STDOUT_FILENO, [&] {
    alarm(20);  // a write that blocks ends the child, not the suite
    UseLocale("C");
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    ScreenStart(STDOUT_FILENO, false);
    std::uint32_t total = 0, i = 0;
    // A terminal hands what it took on to its reader's side a moment
    // later, which can make room again: the screen is filled until it
    // stays full.
    for (int settle = 0; settle < 50; ++settle) {
      for (; i < 100000 && ScreenHasRoom(200); ++i) {
        if (!Put(NumberedPiece(i))) return 1;
        total += 200;
      }
      usleep(20000);
      if (!ScreenHasRoom(200)) break;
    }
    if (ScreenHasRoom(200)) return 2;  // never filled
    if (!ScreenHandOver()) return 3;
    if (ScreenPollFd() < 0) return 4;  // the wait must watch it
    if (fcntl(STDOUT_FILENO, F_GETFL) != flags) return 5;
    ssize_t told = write(to_parent[1], &total, sizeof total);
    if (told != sizeof total) return 6;
    if (!ScreenDrain() || ScreenLostDoorOutput()) return 7;
    return fcntl(STDOUT_FILENO, F_GETFL) == flags ? 0 : 8;
  });
  ASSERT_TRUE(child.started());
  KeepOnlyTheReader();
  std::uint32_t total = 0;
  std::string told = ReadUpTo(to_parent[0], sizeof total);
  ASSERT_EQ(told.size(), sizeof total);
  std::memcpy(&total, told.data(), sizeof total);
  EXPECT_GT(total, 0u);
  close(to_parent[0]);
  close(to_parent[1]);
  // The child stopped with its screen full; now the reader takes it all.
  std::string got = ReadUpTo(reader, total);
  EXPECT_EQ(child.Finish(), 0);
  ASSERT_EQ(got.size(), total);
  std::string expected;
  for (std::uint32_t i = 0; i < total / 200; ++i) expected += NumberedPiece(i);
  EXPECT_TRUE(got == expected) << "bytes lost or out of order";
  if (GetParam().kind != ScreenKind::kTerminal) close(reader);
}

// A screen that takes nothing for the give-up time (short here; 10 seconds
// in the door) is given up: the wait for room wakes for it, what it holds
// and all later text are dropped without a failure, it has room from then
// on and the end of the run waits for it no more.
TEST(ScreenTest, AScreenThatTakesNothingIsGivenUp) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    alarm(20);  // a wait that is never given up ends the child, not the suite
    ScreenStart(STDOUT_FILENO, false, 300);
    std::uint32_t pieces = 0;
    while (ScreenHasRoom(200)) {
      if (!Put(NumberedPiece(pieces++))) return 1;
      if (pieces > 100000) return 2;  // never filled
    }
    if (ScreenGivenUp()) return 3;
    if (Wait(-1, WaitFor::kScreen, 60000) != WakeReason::kScreenRoom) return 4;
    if (!ScreenGivenUp()) return 5;
    if (!ScreenHasRoom(200) || ScreenPollFd() >= 0) return 6;
    if (!Put("after it was given up") || !ScreenDrain()) return 7;
    if (ScreenLostDoorOutput()) return 8;
    return 0;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  // What the pipe held when the screen was given up, and nothing after.
  EXPECT_EQ(child.Finish(), 0);
  std::string got = ReadRest(pipe_fds[0]);
  close(pipe_fds[0]);
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got.find("after"), std::string::npos);
  EXPECT_EQ(got.compare(0, 200, NumberedPiece(0)), 0);
}

// A screen that takes its text slowly but steadily is waited for, never
// given up, though the whole takes far longer than the give-up time: the
// time counts from the last text it took. Every byte arrives.
TEST(ScreenTest, AScreenThatTakesSlowlyIsNotGivenUp) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  constexpr std::uint32_t kPieces = 2000;  // 400,000 bytes
  posixtest::ScreenChild child(pipe_fds[1], STDOUT_FILENO, [&] {
    alarm(20);
    ScreenStart(STDOUT_FILENO, false, 1000);
    for (std::uint32_t i = 0; i < kPieces; ++i) {
      while (!ScreenHasRoom(200)) {
        if (Wait(-1, WaitFor::kScreen, 60000) != WakeReason::kScreenRoom) return 1;
      }
      if (!Put(NumberedPiece(i))) return 2;
    }
    if (!ScreenDrain()) return 3;
    return ScreenGivenUp() ? 4 : 0;
  });
  ASSERT_TRUE(child.started());
  close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  // About a hundred reads with a pause after each: two seconds in all.
  while (got.size() < kPieces * 200) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    usleep(20000);
  }
  EXPECT_EQ(child.Finish(), 0);
  close(pipe_fds[0]);
  std::string expected;
  for (std::uint32_t i = 0; i < kPieces; ++i) expected += NumberedPiece(i);
  EXPECT_TRUE(got == expected) << "bytes lost or out of order";
}

// Door output in pieces long and short, as the door hands a text screen's
// lines over (a long piece goes to the screen as it is, behind what was
// gathered before it), reaches a pipe and a socket whole and in order, the
// screen waiting for room as the door does.
TEST_P(FullScreenTest, LongAndShortPiecesArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(OpenEnds());
  const int reader = reader_, writer = writer_;
  std::string expected;
  std::vector<std::string> pieces;
  std::uint32_t index = 0;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t size : {30u, 16384u, 4096u, 200u, 9000u, 4095u}) {
      std::string piece;
      while (piece.size() < size) piece += NumberedPiece(index++);
      piece.resize(size);
      pieces.push_back(piece);
      expected += piece;
    }
  }
  posixtest::ScreenChild child(writer, STDOUT_FILENO, [&] {
    alarm(20);
    UseLocale("C");
    ScreenStart(STDOUT_FILENO, false);
    for (const std::string& piece : pieces) {
      while (!ScreenHasRoom(piece.size())) {
        if (Wait(-1, WaitFor::kScreen, 60000) != WakeReason::kScreenRoom) return 1;
      }
      if (!Put(piece)) return 2;
    }
    return ScreenDrain() && !ScreenLostDoorOutput() ? 0 : 3;
  });
  ASSERT_TRUE(child.started());
  KeepOnlyTheReader();
  std::string got = ReadUpTo(reader, expected.size());
  EXPECT_EQ(child.Finish(), 0);
  if (GetParam().kind != ScreenKind::kTerminal) close(reader);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "bytes lost or out of order";
}

INSTANTIATE_TEST_SUITE_P(Screens, FullScreenTest,
                         ::testing::Values(FullScreenCase{"Pipe", ScreenKind::kPipe},
                                           FullScreenCase{"Terminal", ScreenKind::kTerminal},
                                           FullScreenCase{"Socket", ScreenKind::kSocket}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of `text`, open for reading and already unlinked.
int OpenTextFile(const std::string& text) {
  char name[] = "/tmp/grendavo-screen-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return -1;
  unlink(name);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string NumberedText(std::uint32_t pieces) {
  std::string text;
  for (std::uint32_t i = 0; i < pieces; ++i) text += NumberedPiece(i);
  return text;
}

// A text file of numbered pieces, open and unlinked; a pipe that is the
// screen; a pipe on which the screen's child tells the test where it is.
struct FileToPipe {
  explicit FileToPipe(std::uint32_t pieces) : text(NumberedText(pieces)), file(OpenTextFile(text)) {
    ready = file >= 0 && pipe(screen) == 0 && pipe(to_parent) == 0;
  }
  ~FileToPipe() {
    for (int fd : {file, screen[0], screen[1], to_parent[0], to_parent[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // The test's copy of the screen's writing end, once the child has its own.
  void CloseScreenWriter() {
    close(screen[1]);
    screen[1] = -1;
  }
  std::string text;
  int file = -1;
  int screen[2] = {-1, -1};
  int to_parent[2] = {-1, -1};
  bool ready = false;
};

// A pipe takes door output that lies in a file straight from the file: more
// than the pipe holds is owed while later output waits behind it, a range
// that does not follow on is left to the door, and the rest arrives in
// order after the door has closed the file.
TEST(ScreenTest, APipeTakesTextFromTheFileInItsPlace) {
  FileToPipe f(1500);  // 300,000 bytes
  ASSERT_TRUE(f.ready);
  const int file = f.file;
  posixtest::ScreenChild child(f.screen[1], STDOUT_FILENO, [&] {
    alarm(20);
    ScreenStart(STDOUT_FILENO, false);
    int code = 0;
    if (!Put("before ")) code = 1;
    if (code == 0 && !ScreenPutFromFile(file, 10, 200000)) code = 2;
    if (code == 0 && !ScreenPutFromFile(file, 200010, 50000)) code = 3;
    if (code == 0 && ScreenPutFromFile(file, 0, 5)) code = 4;  // not where the owed range ends
    if (code == 0 && ScreenHasRoom(10)) code = 5;              // the pipe holds 64 KiB at most
    if (code == 0 && ScreenPollFd() < 0) code = 6;
    ScreenFileClosed(file);
    close(file);
    if (code == 0 && !Put(" after")) code = 7;
    char mark = static_cast<char>('0' + code);
    ssize_t ignored = write(f.to_parent[1], &mark, 1);
    (void)ignored;
    if (code == 0 && !ScreenDrain()) code = 8;
    if (code == 0 && ScreenLostDoorOutput()) code = 9;
    return code;
  });
  ASSERT_TRUE(child.started());
  f.CloseScreenWriter();
  EXPECT_EQ(ReadUpTo(f.to_parent[0], 1), "0");
  const std::string expected = "before " + f.text.substr(10, 250000) + " after";
  std::string got = ReadUpTo(f.screen[0], expected.size());
  EXPECT_EQ(child.Finish(), 0);
  got += ReadRest(f.screen[0]);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// What a pipe owes from a file is dropped with it when its reader stops
// reading, as gathered output is; of a file cut short before the pipe has
// taken its range (a sysop's edit while the screen is shown) the pipe
// gets what is left, and the screen goes on unfailed.
TEST(ScreenTest, WhatAPipeOwesFromAFileEndsWithTheScreen) {
  enum Ending { kReaderStops, kFileCutShort };
  for (Ending ending : {kReaderStops, kFileCutShort}) {
    SCOPED_TRACE(ending == kReaderStops ? "the reader stops" : "the file is cut short");
    FileToPipe f(1000);  // 200,000 bytes
    ASSERT_TRUE(f.ready);
    const int file = f.file;
    const std::string& text = f.text;
    posixtest::ScreenChild child(f.screen[1], STDOUT_FILENO, [&] {
      alarm(20);
      ScreenStart(STDOUT_FILENO, false, 300);
      if (!ScreenPutFromFile(file, 0, text.size())) return 1;
      if (ending == kFileCutShort) {
        if (ftruncate(file, 100000) != 0) return 2;
        // The parent reads from now on; the file ends before the range does.
        ssize_t ignored = write(f.to_parent[1], "c", 1);
        (void)ignored;
        if (!Put("after the cut") || !ScreenDrain()) return 3;
        return ScreenLostDoorOutput() ? 4 : 0;
      }
      if (Wait(-1, WaitFor::kScreen, 60000) != WakeReason::kScreenRoom) return 5;
      if (!ScreenGivenUp() || ScreenPollFd() >= 0 || !ScreenHasRoom(200)) return 6;
      if (!Put("after it was given up") || !ScreenDrain()) return 7;
      return ScreenLostDoorOutput() ? 8 : 0;
    });
    ASSERT_TRUE(child.started());
    f.CloseScreenWriter();
    std::string got;
    if (ending == kFileCutShort) {
      EXPECT_EQ(ReadUpTo(f.to_parent[0], 1), "c");
      got = ReadUpTo(f.screen[0], 100000, 1000);
    }
    EXPECT_EQ(child.Finish(), 0);
    got += ReadRest(f.screen[0]);
    if (ending == kFileCutShort) {
      EXPECT_TRUE(got == text.substr(0, 100000) + "after the cut") << got.size();
      continue;
    }
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), text.size());
    EXPECT_EQ(got.find("after"), std::string::npos);
    EXPECT_TRUE(got == text.substr(0, got.size()));
  }
}

}  // namespace
}  // namespace platform::posix
