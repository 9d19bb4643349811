// A caller on Debian's telnet client, typing on a real terminal, reaches the
// door through sample/serve exactly as through a host that passes the
// socket: the dialogue of the sample node is answered prompt by prompt, the
// record the door wrote back holds the answers and nothing else new, and
// the run log has the run's line. Whatever stops the server stops the
// doors it runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  return got.str();
}

// Why a wait for text ended.
enum class Woke { kSeen, kEnded, kDeadline };

const char* WokeName(Woke w) {
  switch (w) {
    case Woke::kSeen:
      return "seen";
    case Woke::kEnded:
      return "output ended";
    case Woke::kDeadline:
      return "deadline passed";
  }
  return "?";
}

// A child process whose output the test reads from `fd` (a pipe or a
// pseudo-terminal master) and accumulates.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string got;
  bool ended = false;

  // Reads until `text` appears after `from`, the output ends or the
  // deadline passes.
  Woke WaitFor(const std::string& text, std::size_t from, Clock::time_point deadline) {
    for (;;) {
      if (got.find(text, from) != std::string::npos) return Woke::kSeen;
      if (ended) return Woke::kEnded;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Woke::kDeadline;
      struct pollfd p {
        fd, POLLIN, 0
      };
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) continue;
      char block[4096];
      ssize_t r = read(fd, block, sizeof block);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A pseudo-terminal master reports EIO once its slave side is gone.
      if (r <= 0) {
        ended = true;
        continue;
      }
      got.append(block, static_cast<std::size_t>(r));
    }
  }

  void Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Waits for the process to end within the deadline (then kills it);
  // its exit status, or -1.
  int Reap(Clock::time_point deadline) {
    if (pid < 0) return -1;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
      }
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (poll(&p, 1, 50) > 0) {
        char block[4096];
        ssize_t n = read(fd, block, sizeof block);
        if (n > 0) got.append(block, static_cast<std::size_t>(n));
      }
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
};

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// sample/serve on a free loopback port, its standard output on a pipe.
void StartServer(Child& server, const std::vector<std::string>& door_parameters,
                 const std::string& log_path) {
  std::vector<std::string> args = {
      "python3", SourceDir() + "/sample/serve", "-p", "0", "--no-screen", BinaryPath()};
  args.insert(args.end(), door_parameters.begin(), door_parameters.end());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  server.pid = fork();
  ASSERT_GE(server.pid, 0);
  if (server.pid == 0) {
    dup2(out[1], 1);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    setenv("GRDV_LOG", log_path.c_str(), 1);
    std::vector<char*> argv = Argv(args);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  server.fd = out[0];
}

// The telnet client on a pseudo-terminal of its own, as a caller runs it.
void StartTelnet(Child& telnet, const std::string& program, int port) {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  telnet.pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(telnet.pid, 0);
  if (telnet.pid == 0) {
    setenv("TERM", "ansi", 1);
    std::vector<std::string> args = {program, "127.0.0.1", std::to_string(port)};
    std::vector<char*> argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  telnet.fd = master;
}

// What the caller waits to see, and what the caller then types.
struct Exchange {
  std::string prompt;
  std::string keys;
};

// Bytes of the record the dialogue leaves different from the sample's.
struct RecordChange {
  std::size_t offset;
  std::string bytes;
};

// A string field as the door stores it: length byte and characters.
RecordChange Field(std::size_t offset, const std::string& value) {
  return {offset, std::string(1, static_cast<char>(value.size())) + value};
}

struct Dialogue {
  std::vector<std::string> door_parameters;
  std::vector<Exchange> exchanges;
  std::vector<RecordChange> record_changes;
  std::string log_tail;  // the run log's line after the node directory
};

// The sample node with every step: its voice number is good, its data
// number has nine digits, it has no handle and no birth date, and flags A1
// and A2 are set. The caller gives a new data number, tries a handle that
// another user has, then one that is free, and a birth date; A1 is cleared.
Dialogue SampleNodeDialogue() {
  return Dialogue{
      {"A1", "/H", "/B"},
      {
          {std::string(kPhoneRequest), "2125550143"},
          {std::string(kPhoneQuestion), "Y"},
          {std::string(kHandleRequest), "red baron\r"},
          {std::string(kCorrectQuestion), "Y"},
          {std::string(kHandleInUse), ""},
          {std::string(kHandleRequest), "starfire\r"},
          {std::string(kCorrectQuestion), "Y"},
          {std::string(kBirthDateRequest), "051762"},
          {std::string(kCorrectQuestion), "Y"},
      },
      {
          Field(kDataPhoneOffset, "212-555-0143"),
          Field(929, "Starfire"),
          Field(1080, "05-17-62"),
          {361, "\x02"},
      },
      " caller=\"CAROL CALLER\" changed=data-phone,handle:\"Starfire\",birth-date cleared=A1 "
      "exit=0 normal end\n",
  };
}

TEST(TelnetCallerTest, AnswersTheSampleNodeAndTheRecordHoldsTheAnswers) {
  std::string telnet_program = FindInPath("telnet");
  if (telnet_program.empty()) GTEST_SKIP() << "no telnet client installed";
  if (FindInPath("python3").empty()) GTEST_SKIP() << "no python3 for sample/serve";
  const Dialogue dialogue = SampleNodeDialogue();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(40);

  char log_dir[] = "/tmp/grdv-telnet-log-XXXXXX";
  ASSERT_NE(mkdtemp(log_dir), nullptr);
  const std::string log_path = std::string(log_dir) + "/grdv.log";

  Child server;
  StartServer(server, dialogue.door_parameters, log_path);
  if (HasFatalFailure()) return;
  const std::string listening = "listening on 127.0.0.1:";
  ASSERT_EQ(server.WaitFor("; connect with", 0, deadline), Woke::kSeen) << server.got;
  std::size_t at = server.got.find(listening) + listening.size();
  int port = std::atoi(server.got.c_str() + at);
  ASSERT_GT(port, 0) << server.got;

  Child telnet;
  StartTelnet(telnet, telnet_program, port);
  if (HasFatalFailure()) return;
  std::size_t from = 0;
  for (const Exchange& e : dialogue.exchanges) {
    Woke woke = telnet.WaitFor(e.prompt, from, deadline);
    ASSERT_EQ(woke, Woke::kSeen) << "waiting for " << e.prompt << ": " << WokeName(woke)
                                 << "\ncaller saw:\n"
                                 << Escaped(telnet.got);
    from = telnet.got.find(e.prompt, from) + e.prompt.size();
    if (!e.keys.empty()) telnet.Send(e.keys);
  }
  Woke closing = telnet.WaitFor(std::string(kReturningTo), from, deadline);
  EXPECT_EQ(closing, Woke::kSeen) << WokeName(closing) << "\n" << Escaped(telnet.got);
  // The door's end closes the connection, and the client goes with it.
  Woke gone = telnet.WaitFor("Connection closed by foreign host.", from, deadline);
  EXPECT_EQ(gone, Woke::kSeen) << WokeName(gone) << "\n" << Escaped(telnet.got);
  EXPECT_NE(telnet.Reap(deadline), -1) << "telnet did not end";

  const std::string ended = ": grendavo ended with exit code ";
  Woke reported = server.WaitFor(ended, 0, deadline);
  ASSERT_EQ(reported, Woke::kSeen) << WokeName(reported) << "\n" << server.got;
  std::size_t end_at = server.got.find(ended);
  std::size_t line_start = server.got.rfind("grendavo-serve: ", end_at) + 16;
  std::string node = server.got.substr(line_start, end_at - line_start);
  EXPECT_EQ(server.got.substr(end_at + ended.size(), 2), "0 ") << server.got;

  std::string want = ReadFile(SourceDir() + "/sample/node/EXITINFO.BBS");
  ASSERT_EQ(want.size(), kExitInfoSize);
  for (const RecordChange& change : dialogue.record_changes) {
    want.replace(change.offset, change.bytes.size(), change.bytes);
  }
  EXPECT_EQ(ReadFile(node + "/EXITINFO.BBS"), want) << "record in " << node;

  // The run's line in the log the server's environment named: the date
  // and time, then what this node's run did.
  std::string log = ReadFile(log_path);
  const std::size_t kWhen = std::string("2026-12-23 21:14:03").size();
  ASSERT_GT(log.size(), kWhen) << log;
  EXPECT_EQ(log.substr(kWhen), " node=\"" + node + "\"" + dialogue.log_tail) << log;
  EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";

  // Ctrl-C as the sysop gives it: the server stops cleanly.
  kill(server.pid, SIGINT);
  EXPECT_EQ(server.Reap(deadline), 0) << server.got;
  EXPECT_NE(server.got.find("grendavo-serve: stopped\n"), std::string::npos) << server.got;

  std::error_code ec;
  std::filesystem::remove_all(log_dir, ec);
  if (node.rfind("/", 0) == 0 && node.find("grendavo-serve.") != std::string::npos) {
    std::filesystem::remove_all(node, ec);
  }
}

// sample/serve as the session leader of a terminal of its own, as in the
// sysop's terminal window; its output is read from the terminal's master.
void StartServerOnTerminal(Child& server, const std::string& log_path) {
  int master = -1;
  server.pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(server.pid, 0);
  if (server.pid == 0) {
    setenv("GRDV_LOG", log_path.c_str(), 1);
    std::vector<std::string> args = {
        "python3", SourceDir() + "/sample/serve", "-p", "0", "--no-screen", BinaryPath()};
    std::vector<char*> argv = Argv(args);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  server.fd = master;
}

// A caller on a plain TCP connection to the server.
void Connect(Child& caller, int port) {
  caller.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(caller.fd, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
}

// How the sysop stops the server: a signal sent to it, or the terminal it
// runs in closed (SIGHUP to its session, and a terminal that takes nothing
// more).
struct StopCase {
  const char* name;
  int signal;
  bool close_terminal;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerStopTest : public ::testing::TestWithParam<StopCase> {};

// Whatever stops the server, the door it runs for a caller waiting at a
// prompt ends through its normal exit (its run log says so), the caller's
// connection closes, and the server exits 0 with no door left running.
TEST_P(ServerStopTest, StopsTheServerAndTheDoorsItRuns) {
  const StopCase& c = GetParam();
  if (FindInPath("python3").empty()) GTEST_SKIP() << "no python3 for sample/serve";
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(40);
  char log_dir[] = "/tmp/grdv-serve-stop-XXXXXX";
  ASSERT_NE(mkdtemp(log_dir), nullptr);
  const std::string log_path = std::string(log_dir) + "/grdv.log";

  Child server;
  if (c.close_terminal) {
    StartServerOnTerminal(server, log_path);
  } else {
    StartServer(server, {}, log_path);
  }
  if (HasFatalFailure()) return;
  const std::string listening = "listening on 127.0.0.1:";
  ASSERT_EQ(server.WaitFor("; connect with", 0, deadline), Woke::kSeen) << server.got;
  int port = std::atoi(server.got.c_str() + server.got.find(listening) + listening.size());
  ASSERT_GT(port, 0) << server.got;

  Child caller;
  Connect(caller, port);
  if (HasFatalFailure()) return;
  const std::string prompt(kPhoneRequest);
  Woke asked = caller.WaitFor(prompt, 0, deadline);
  ASSERT_EQ(asked, Woke::kSeen) << WokeName(asked) << "\n" << Escaped(caller.got);
  const std::string started = " (pid ";
  ASSERT_EQ(server.WaitFor(started, 0, deadline), Woke::kSeen) << server.got;
  ASSERT_EQ(server.WaitFor(")", server.got.find(started), deadline), Woke::kSeen) << server.got;
  std::size_t node_at = server.got.find("node copy ") + 10;
  std::string node = server.got.substr(node_at, server.got.find(started) - node_at);
  pid_t door = std::atoi(server.got.c_str() + server.got.find(started) + started.size());
  ASSERT_GT(door, 0) << server.got;

  if (c.close_terminal) {
    close(server.fd);
    server.fd = -1;
  } else {
    kill(server.pid, c.signal);
  }
  Woke hung_up = caller.WaitFor("\x01never sent", 0, deadline);
  EXPECT_EQ(hung_up, Woke::kEnded) << WokeName(hung_up) << ": the door still holds the caller";
  EXPECT_EQ(server.Reap(deadline), 0) << server.got;
  if (!c.close_terminal) {
    EXPECT_NE(server.got.find(node + ": grendavo ended with exit code 1 "), std::string::npos)
        << server.got;
    EXPECT_NE(server.got.find("grendavo-serve: stopped\n"), std::string::npos) << server.got;
  }
  EXPECT_TRUE(kill(door, 0) != 0 && errno == ESRCH) << "door " << door << " still runs";
  std::string log = ReadFile(log_path);
  EXPECT_NE(log.find(" exit=1 stop signal reason=\"stop signal\"\n"), std::string::npos) << log;

  std::error_code ec;
  std::filesystem::remove_all(log_dir, ec);
  if (node.rfind("/", 0) == 0 && node.find("grendavo-serve.") != std::string::npos) {
    std::filesystem::remove_all(node, ec);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStopTest,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, false},
                                           StopCase{"Terminate", SIGTERM, false},
                                           StopCase{"HangUp", SIGHUP, false},
                                           StopCase{"Quit", SIGQUIT, false},
                                           StopCase{"TerminalClosed", SIGHUP, true}));

}  // namespace
}  // namespace e2e
