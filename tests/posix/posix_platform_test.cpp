// The POSIX face as the grendavo binary has it: what it sets up at start
// (the standard descriptors, the local screen), its plain services, and a
// link opened by the first operation that needs it, with the end of the
// run when it cannot be. Each case runs the face in a child of its own.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "child_support.h"
#include "file_support.h"
#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/run_end.h"

namespace platform {
namespace {

// Sets GRDV_COM1..4 in this process; a missing or empty value: not set.
void SetPorts(const std::vector<std::string>& ports) {
  for (std::size_t i = 0; i < 4; ++i) {
    std::string name = "GRDV_COM" + std::to_string(i + 1);
    if (i < ports.size() && !ports[i].empty()) {
      setenv(name.c_str(), ports[i].c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// Standard input from /dev/null, so that the face's keyboard leaves the
// terminal the tests may run on alone.
void NoKeyboard() {
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  close(null);
}

// GRDV_COM1 as `setting`, or not set at all for null.
void SetCom1(const char* setting) {
  if (setting == nullptr) {
    unsetenv("GRDV_COM1");
  } else {
    setenv("GRDV_COM1", setting, 1);
  }
}

bool WriteLocal(PosixPlatform& face, const std::string& text) {
  return face.ScreenWrite(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
         face.ScreenFlush();
}

struct FaceRun {
  int status = -1;     // the child's exit status
  std::string screen;  // what reached the local screen
};

// Runs `body` on a PosixPlatform made in a child whose GRDV_COM1..4 are
// `ports`, standard input /dev/null and standard output a pipe; `body`'s
// result is the child's exit status.
FaceRun RunFace(const std::vector<std::string>& ports,
                const std::function<int(PosixPlatform&)>& body) {
  FaceRun run;
  int screen[2];
  if (pipe(screen) != 0) return run;
  run.status = posixtest::InChild([&] {
    SetPorts(ports);
    NoKeyboard();
    dup2(screen[1], STDOUT_FILENO);
    close(screen[0]);
    close(screen[1]);
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    Install(&face);
    return body(face);
  });
  close(screen[1]);
  run.screen = linktest::ReadUpTo(screen[0], std::string::npos, 1000);
  close(screen[0]);
  return run;
}

class PosixPlatformTest : public posixtest::ScratchDirTest {};

bool IsDevNull(int fd) {
  struct stat opened, null_device;
  return fstat(fd, &opened) == 0 && stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == null_device.st_rdev;
}

TEST_F(PosixPlatformTest, FaceStartsWithClosedStandardDescriptors) {
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    for (const char* name : {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3", "GRDV_COM4"}) unsetenv(name);
    close(0);
    close(1);
    close(2);
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    for (int fd = 0; fd <= 2; ++fd) {
      report.Check(IsDevNull(fd), "descriptor " + std::to_string(fd) + " is not /dev/null");
    }
    // A file the door opens now gets a number of its own.
    posixtest::WriteFile(Path("GRDV.CFG"), "");
    FileHandle handle = kNoFile;
    report.Check(face.Open(DosDir() + "\\grdv.cfg", OpenMode::kRead, &handle) == FileError::kNone,
                 "open after start");
    report.Check(handle > 2, "the file took a standard descriptor");
    face.Close(handle);
    face.Finish(0);
  });
}

TEST_F(PosixPlatformTest, FaceServices) {
  MakeDir("Node1");
  posixtest::WriteFile(Path("Node1/DORINFO1.DEF"), "BBS");
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    for (const char* name : {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3", "GRDV_COM4"}) unsetenv(name);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    close(devnull);
    char program[] = "grendavo";
    char flag[] = "A1 /H";  // one parameter with a blank inside stays one
    char empty[] = "";
    char last[] = "/b";
    char* argv[] = {program, flag, empty, last, nullptr};
    PosixPlatform face(4, argv);

    report.Check(face.ParamCount() == 3, "parameter count");
    report.Check(face.ParamStr(1) == "A1 /H", "parameter 1");
    report.Check(face.ParamStr(2).empty(), "parameter 2");
    report.Check(face.ParamStr(3) == "/b", "parameter 3");
    report.Check(face.ParamStr(0).empty() && face.ParamStr(4).empty(), "outside the range");

    char before[PATH_MAX];
    report.Check(face.GetCurrentDir(before, sizeof before), "current directory");
    char tiny[2];
    report.Check(!face.GetCurrentDir(tiny, sizeof tiny), "a directory that does not fit");

    report.Check(face.ChangeDir(DosDir() + "\\NODE1\\"), "change to the node directory");
    char now_in[PATH_MAX];
    char* real = realpath(Path("Node1").c_str(), nullptr);
    report.Check(
        face.GetCurrentDir(now_in, sizeof now_in) && real != nullptr && std::string(now_in) == real,
        std::string("now in ") + now_in);
    std::free(real);
    report.Check(face.FindFirst("dorinfo1.def"), "search in the current directory");
    FileHandle handle = kNoFile;
    report.Check(face.Open("C:DorInfo1.Def", OpenMode::kRead, &handle) == FileError::kNone,
                 "open in the current directory");
    char buffer[8];
    std::size_t got = 0;
    report.Check(face.Read(handle, buffer, sizeof buffer, &got) == FileError::kNone &&
                     std::string(buffer, got) == "BBS",
                 "read");
    report.Check(face.Close(handle) == FileError::kNone, "close");
    report.Check(!face.ChangeDir("nothere"), "change to a directory that is not there");
    report.Check(!face.ChangeDir("dorinfo1.def"), "change to a file");
    report.Check(face.ChangeDir(before), "change back");

    // The clock gives the system's local date, whichever side of a
    // midnight the reading falls on.
    time_t first = time(nullptr);
    LocalTime local = face.Now();
    time_t second = time(nullptr);
    auto same_day = [&local](time_t at) {
      struct tm parts;
      localtime_r(&at, &parts);
      return local.year == parts.tm_year + 1900 && local.month == parts.tm_mon + 1 &&
             local.day == parts.tm_mday;
    };
    report.Check(same_day(first) || same_day(second), "the clock's date");
    report.Check(local.hour < 24 && local.minute < 60 && local.second < 60 && local.millis < 1000,
                 "the clock's fields");
    face.Delay(1);
    face.Finish(0);
  });
}

// ---- The local screen ------------------------------------------------------------

TEST_F(PosixPlatformTest, LocalScreenIsStandardErrorWhenAPortIsStdio) {
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  posixtest::ScreenChild child(err_pipe[1], STDERR_FILENO, [&] {
    dup2(out_pipe[1], STDOUT_FILENO);
    SetPorts({"", "stdio"});
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    bool ok = WriteLocal(face, "to the sysop");
    close(STDOUT_FILENO);
    return ok ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string on_error = linktest::ReadUpTo(err_pipe[0], 12);
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(on_error, "to the sysop");
  EXPECT_EQ(linktest::ReadUpTo(out_pipe[0], std::string::npos, 200), "");
  close(out_pipe[0]);
  close(err_pipe[0]);
}

TEST_F(PosixPlatformTest, LocalScreenIsSilentWhenItIsTheCallersLink) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  posixtest::ScreenChild child(pair[0], STDOUT_FILENO, [&] {
    // The host passed the caller's socket as descriptor 9, and standard
    // output is the same socket.
    dup2(pair[0], 9);
    SetPorts({"fd:9"});
    NoKeyboard();
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    return WriteLocal(face, "local only\r\n") ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  close(pair[0]);
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(linktest::ReadUpTo(pair[1], std::string::npos, 200), "");
  close(pair[1]);
}

// The host names the caller's terminal by its path, and the door's
// standard output is that same terminal: the link is not open yet when the
// screen starts, but local-only text must not reach the caller either.
TEST_F(PosixPlatformTest, LocalScreenIsSilentWhenItIsTheCallersDeviceByPath) {
  linktest::Pty pty;
  ASSERT_GE(pty.master, 0);
  posixtest::ScreenChild child(pty.slave, STDOUT_FILENO, [&] {
    SetPorts({pty.name});
    NoKeyboard();
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    return WriteLocal(face, "local only\r\n") ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  close(pty.slave);
  pty.slave = -1;
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(linktest::ReadUpTo(pty.master, std::string::npos, 200), "");
}

// ---- The caller's link -----------------------------------------------------------

struct FailureCase {
  int port;
  std::string value;
  std::string line;
  int operation;  // 0 carrier, 1 transmit, 2 receive
};

// The operation of the case under way, for the run's body.
int g_port = 0;
int g_operation = 0;

void UseThePort() {
  const std::uint8_t byte = 'a';
  if (g_operation == 0) Sys().LinkCarrier(g_port);
  if (g_operation == 1) Sys().LinkTransmit(g_port, &byte, 1);
  if (g_operation == 2) Sys().LinkReceive(g_port);
}

TEST_F(PosixPlatformTest, ALinkThatCannotBeOpenedWritesOneLineAndEndsTheRun) {
  linktest::Listener closed_listener;
  int refused_port = closed_listener.port;
  close(closed_listener.fd);
  closed_listener.fd = -1;
  std::string refused = "tcp:127.0.0.1:" + std::to_string(refused_port);

  const std::vector<FailureCase> cases = {
      {1, "/nonexistent/ttyQ9",
       "\xFE Cannot open COM2 (/nonexistent/ttyQ9): " + std::string(std::strerror(ENOENT)), 0},
      {0, "/dev/null/tty,telnet",
       "\xFE Cannot open COM1 (/dev/null/tty): " + std::string(std::strerror(ENOTDIR)), 1},
      {2, "bogus", "\xFE Cannot open COM3 (bogus): " + std::string(std::strerror(EINVAL)), 2},
      {3, "fd:987", "\xFE Cannot open COM4 (fd:987): " + std::string(std::strerror(EBADF)), 0},
      {0, "tcp:example.invalid:23,telnet",
       "\xFE Cannot open COM1 (tcp:example.invalid:23): " + std::string(std::strerror(EINVAL)), 0},
      {1, refused, "\xFE Cannot open COM2 (" + refused + "): " + std::strerror(ECONNREFUSED), 1},
  };
  for (const FailureCase& c : cases) {
    std::vector<std::string> ports(4);
    ports[c.port] = c.value;
    g_port = c.port;
    g_operation = c.operation;
    FaceRun run = RunFace(ports, [&](PosixPlatform& face) {
      int code = RunDoor(UseThePort);
      // Whatever the exit procedures still do, the line is not repeated.
      const std::uint8_t byte = 'a';
      if (face.LinkCarrier(c.port)) return 90;
      if (face.LinkTransmit(c.port, &byte, 1) != 1) return 91;  // taken and discarded
      face.ScreenFlush();
      return code;
    });
    EXPECT_EQ(run.status, 1) << c.value;
    EXPECT_EQ(run.screen, c.line + "\r\n") << c.value;
  }
}

// ---- A link the host's drop file names -------------------------------------------

// door32.sys names the caller's descriptor; the port's setting decides
// whether it is taken, and with which telnet handling. A TCP socket (telnet
// on by default) shows the handling: the byte 255 is doubled under telnet.
TEST_F(PosixPlatformTest, DropFileLinkIsTakenWhereTheSettingLeavesItOpen) {
  const struct {
    const char* setting;   // GRDV_COM1; null: not set
    const char* on_named;  // what the drop file's descriptor 9 carries
    const char* on_set;    // what the setting's descriptor 8 carries
  } cases[] = {
      {nullptr, "\xFF\xFF", ""},   {"", "\xFF\xFF", ""},     {",raw", "\xFF", ""},
      {",telnet", "\xFF\xFF", ""}, {"fd:8", "", "\xFF\xFF"}, {"fd:8,raw", "", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "not set" : c.setting);
    linktest::TcpPair named, set;
    ASSERT_GE(named.door, 0);
    ASSERT_GE(set.door, 0);
    int status = posixtest::InChild([&] {
      int named_end = fcntl(named.door, F_DUPFD, 64), set_end = fcntl(set.door, F_DUPFD, 64);
      dup2(named_end, 9);
      dup2(set_end, 8);
      close(named_end);
      close(set_end);
      SetCom1(c.setting);
      NoKeyboard();
      char program[] = "grendavo";
      char* argv[] = {program, nullptr};
      PosixPlatform face(1, argv);
      face.LinkAdopt(0, HostLink{HostLinkKind::kDescriptor, 9});
      const std::uint8_t byte = 0xFF;
      bool sent = face.LinkTransmit(0, &byte, 1) == 1;
      face.LinkFlush(0);
      face.Finish(0);
      return sent ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    close(named.door);
    named.door = -1;
    close(set.door);
    set.door = -1;
    EXPECT_EQ(linktest::ReadUpTo(named.caller, std::string::npos, 300), c.on_named);
    EXPECT_EQ(linktest::ReadUpTo(set.caller, std::string::npos, 300), c.on_set);
  }
}

// The descriptor must be one the host passed: one the door opened after
// its start is never the caller's link.
TEST_F(PosixPlatformTest, DropFileDescriptorTheHostDidNotPassCannotBeOpened) {
  linktest::SocketPair pair;
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  int status = posixtest::InChild([&] {
    int screen_end = fcntl(screen[1], F_DUPFD, 64), door_end = fcntl(pair.door, F_DUPFD, 64);
    dup2(screen_end, STDOUT_FILENO);
    close(9);
    unsetenv("GRDV_COM1");
    NoKeyboard();
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    Install(&face);
    // Taken after the start, close-on-exec as the door's own all are.
    if (dup3(door_end, 9, O_CLOEXEC) != 9) return 99;
    face.LinkAdopt(0, HostLink{HostLinkKind::kDescriptor, 9});
    g_port = 0;
    g_operation = 0;
    int code = RunDoor(UseThePort);
    face.ScreenFlush();
    return code;
  });
  close(screen[1]);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(linktest::ReadUpTo(screen[0], std::string::npos, 1000),
            "\xFE Cannot open COM1 (fd:9): " + std::string(std::strerror(EBADF)) + "\r\n");
  close(screen[0]);
}

// A drop file that says the caller is on line but names no descriptor: the
// port is a link that cannot be opened, never its default serial device,
// unless the setting names the link itself. Descriptor 8 is the setting's.
TEST_F(PosixPlatformTest, DropFileLinkThatNamesNoDescriptorCannotBeOpened) {
  const struct {
    const char* setting;  // GRDV_COM1; null: not set
    const char* named;    // what the drop file names
    const char* line;     // the local line; empty: the link is descriptor 8
  } cases[] = {
      {nullptr, "-1", "\xFE Cannot open COM1 (fd:-1): "},
      {nullptr, "", "\xFE Cannot open COM1 (fd:): "},
      {",raw", "2147483648", "\xFE Cannot open COM1 (fd:2147483648): "},
      {"fd:8", "-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting == nullptr ? "not set" : c.setting) + " / " + c.named);
    linktest::SocketPair set;
    int screen[2];
    ASSERT_EQ(pipe(screen), 0);
    int status = posixtest::InChild([&] {
      dup2(screen[1], STDOUT_FILENO);
      close(screen[0]);
      dup2(set.door, 8);
      SetCom1(c.setting);
      NoKeyboard();
      char program[] = "grendavo";
      char* argv[] = {program, nullptr};
      PosixPlatform face(1, argv);
      Install(&face);
      face.LinkAdopt(0, HostLink{HostLinkKind::kUnusable, -1, c.named});
      g_port = 0;
      g_operation = 1;
      int code = RunDoor(UseThePort);
      face.LinkFlush(0);
      face.ScreenFlush();
      return code;
    });
    close(screen[1]);
    close(set.door);
    set.door = -1;
    const std::string on_screen = linktest::ReadUpTo(screen[0], std::string::npos, 1000);
    close(screen[0]);
    if (*c.line == '\0') {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(on_screen, "");
      EXPECT_EQ(linktest::ReadUpTo(set.caller, std::string::npos, 300), "a");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(on_screen, c.line + std::string(std::strerror(EBADF)) + "\r\n");
    }
  }
}

// A descriptor that is a plain file or a directory is no link, whoever
// names it: the door would read it as keys and grow it with its output.
TEST_F(PosixPlatformTest, AFileOrDirectoryDescriptorCannotBeOpened) {
  posixtest::WriteFile(Path("record"), "kept as it is");
  const struct {
    const char* what;
    bool directory;
    bool by_drop_file;
  } cases[] = {
      {"a file by the setting", false, false},
      {"a directory by the setting", true, false},
      {"a file by the drop file", false, true},
      {"a directory by the drop file", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int screen[2];
    ASSERT_EQ(pipe(screen), 0);
    int status = posixtest::InChild([&] {
      dup2(screen[1], STDOUT_FILENO);
      close(screen[0]);
      int fd = c.directory ? open(dir_.c_str(), O_RDONLY | O_DIRECTORY)
                           : open(Path("record").c_str(), O_RDWR);
      if (fd < 0) return 2;
      dup2(fd, 9);
      if (c.by_drop_file) {
        unsetenv("GRDV_COM1");
      } else {
        setenv("GRDV_COM1", "fd:9", 1);
      }
      NoKeyboard();
      char program[] = "grendavo";
      char* argv[] = {program, nullptr};
      PosixPlatform face(1, argv);
      Install(&face);
      if (c.by_drop_file) face.LinkAdopt(0, HostLink{HostLinkKind::kDescriptor, 9});
      g_port = 0;
      g_operation = 1;
      int code = RunDoor(UseThePort);
      face.LinkFlush(0);
      face.ScreenFlush();
      return code;
    });
    close(screen[1]);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(linktest::ReadUpTo(screen[0], std::string::npos, 1000),
              "\xFE Cannot open COM1 (fd:9): " + std::string(std::strerror(ENODEV)) + "\r\n");
    close(screen[0]);
  }
  std::FILE* f = std::fopen(Path("record").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char bytes[64] = "";
  std::size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  EXPECT_EQ(std::string(bytes, got), "kept as it is");
}

// A host that lowers the descriptor limit still has its descriptor found.
TEST_F(PosixPlatformTest, DropFileDescriptorIsFoundUnderALowDescriptorLimit) {
  linktest::SocketPair pair;
  int status = posixtest::InChild([&] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    limit.rlim_cur = 32;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    dup2(pair.door, 9);
    unsetenv("GRDV_COM1");
    NoKeyboard();
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    face.LinkAdopt(0, HostLink{HostLinkKind::kDescriptor, 9});
    const std::uint8_t byte = 'x';
    bool sent = face.LinkTransmit(0, &byte, 1) == 1;
    face.LinkFlush(0);
    face.Finish(0);
    return sent ? 0 : 1;
  });
  close(pair.door);
  pair.door = -1;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(linktest::ReadUpTo(pair.caller, std::string::npos, 300), "x");
}

// Standard input and output named by the drop file: the caller is there,
// and the local screen moves to standard error, with what was written to
// it before.
TEST_F(PosixPlatformTest, DropFileStandardIoMovesTheLocalScreenToStandardError) {
  linktest::SocketPair pair;
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  // Typed before the door starts: it is the caller's, never a local key.
  linktest::SendAll(pair.caller, "k");
  int status = posixtest::InChild([&] {
    dup2(pair.door, STDIN_FILENO);
    dup2(pair.door, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[0]);
    unsetenv("GRDV_COM1");
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    const std::string before = "\xFE start-up\r\n", after = "after\r\n", caller = "to the caller";
    face.ScreenWriteLocal(reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
    face.LinkAdopt(0, HostLink{HostLinkKind::kStandardIo, -1});
    face.ScreenWriteLocal(reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
    bool sent = face.LinkTransmit(0, reinterpret_cast<const std::uint8_t*>(caller.data()),
                                  caller.size()) == caller.size();
    face.LinkFlush(0);
    bool no_key = !face.KeyWaiting();
    face.Finish(0);
    return sent && no_key ? 0 : 1;
  });
  close(err_pipe[1]);
  close(pair.door);
  pair.door = -1;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(linktest::ReadUpTo(err_pipe[0], std::string::npos, 300), "\xFE start-up\r\nafter\r\n");
  EXPECT_EQ(linktest::ReadUpTo(pair.caller, std::string::npos, 300), "to the caller");
  close(err_pipe[0]);
}

}  // namespace
}  // namespace platform
