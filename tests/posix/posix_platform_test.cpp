// The POSIX face as the grendavo binary has it: a link opened by the first
// operation that needs it, and the end of the run when it cannot be
// opened. Each case runs the face in a child of its own, whose standard
// output (the local screen) is a pipe.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "link_support.h"
#include "platform/run_end.h"

namespace platform {
namespace {

struct FaceRun {
  int status = -1;     // the child's exit status
  std::string screen;  // what reached the local screen
};

// Runs `body` on a PosixPlatform made in a child whose GRDV_COM1..4 are
// `ports` (empty: not set), standard input /dev/null and standard output a
// pipe; `body`'s result is the child's exit status.
FaceRun RunFace(const std::vector<std::string>& ports,
                const std::function<int(PosixPlatform&)>& body) {
  FaceRun run;
  int screen[2];
  if (pipe(screen) != 0) return run;
  run.status = linktest::InChild([&] {
    for (std::size_t i = 0; i < 4; ++i) {
      std::string name = "GRDV_COM" + std::to_string(i + 1);
      if (i < ports.size() && !ports[i].empty()) {
        setenv(name.c_str(), ports[i].c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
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

TEST(PosixPlatformTest, ALinkThatCannotBeOpenedWritesOneLineAndEndsTheRun) {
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

}  // namespace
}  // namespace platform
