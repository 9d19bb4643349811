/*
 * Turns a setup entry printed by grdv-record into a running door process and plays the host and
 * the caller around it. Text goes from RunRecordTool through SetupEntry to HostArgv, whose
 * argument list HostedDoor::Start executes. The constructor opens the descriptors of the layout,
 * Start hands the door its ends across fork, and from then on Pump gathers output into caller_ and
 * screen_. The waits and Finish are loops around Pump that share one deadline and one record of
 * whether the child was reaped.
 */
#include "tests/e2e/host_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/e2e/e2e_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must directly follow the failed call, before another call can change the
// value.
[[noreturn]] void Fatal(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The search resumes behind the inserted text, so a value that contains its own placeholder is not
// expanded again. An empty `from` would match forever.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Placeholders are replaced one after another in list order, each over the result of the one
// before, so a value holding the text of a later placeholder is expanded too.
std::string Expanded(std::string text, const Expansion& x) {
  for (const auto& [placeholder, value] : x.placeholders) {
    text = ReplaceAll(text, placeholder, value);
  }
  return text;
}

// Words as a shell splits a simple command: blanks separate, single quotes
// keep everything, double quotes keep everything but a backslash before
// " \ $ or `, a backslash outside quotes keeps the next character.
std::vector<std::string> ShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that a quoted empty string, '' or "", still yields a word.
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::runtime_error("unclosed ' in the entry");
      word += line.substr(i + 1, end - i - 1);
      // Leaves i on the closing quote; the loop's own increment then steps past it.
      i = end;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += line[i];
      }
      if (i == line.size()) throw std::runtime_error("unclosed \" in the entry");
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      // A backslash that ends the line also comes here and is kept as itself.
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Stream extraction skips runs of blanks, so no empty word can result, and quotes do not hold
// words together.
std::vector<std::string> BlankWords(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fatal("socket");
  // The zeroed port makes the kernel pick a free one at bind; getsockname reads the choice back
  // for the caller. Tests running side by side therefore do not collide on a port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fatal("bind");
  if (listen(fd, 1) != 0) Fatal("listen");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// A connected pair of loopback TCP sockets: the caller's end and the
// door's.
void LoopbackPair(int* caller, int* door) {
  int port = 0;
  int listener = ListenLoopback(&port);
  *caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Connecting before accepting works in one thread because the kernel completes the handshake
  // from the listener's backlog.
  if (connect(*caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fatal("connect");
  *door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (*door < 0) Fatal("accept");
  close(listener);
}

// Serves both kinds of caller link, a socket and a pseudo-terminal master. Throws when the door
// leaves the link full for 20 seconds.
void WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    struct pollfd p {
      fd, POLLOUT, 0
    };
    if (poll(&p, 1, 20000) <= 0) throw std::runtime_error("the door takes no input");
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // send() works on sockets only; the master of a pseudo-terminal answers ENOTSOCK and gets a
    // plain write. For sockets, MSG_NOSIGNAL turns a closed peer into an error instead of a
    // SIGPIPE that would end the test.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the door is gone; what it received is what counts
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string RunRecordTool(const std::vector<std::string>& args) {
  std::string command = "'" GRDV_RECORD_BINARY "'";
  // Single quotes shield blanks and shell characters, so an argument must not contain a single
  // quote itself.
  for (const std::string& a : args) command += " '" + a + "'";
  std::FILE* out = popen((command + " 2>&1").c_str(), "r");
  if (out == nullptr) Fatal("popen");
  std::string text;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, out)) > 0;) text.append(block, n);
  if (pclose(out) != 0) throw std::runtime_error("grdv-record failed: " + text);
  return text;
}

std::vector<std::string> SetupEntry(const std::string& output, std::string_view id) {
  std::istringstream in(output);
  // The closing bracket is part of the match, so asking for "enigma" does not find "[enigma-stdio]
  // ".
  const std::string head = "[" + std::string(id) + "] ";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) != 0) continue;
    std::vector<std::string> entry;
    while (std::getline(in, line) && line != "[end]") entry.push_back(line);
    return entry;
  }
  throw std::runtime_error("setup printed no entry " + std::string(id) + ":\n" + output);
}

std::string EntryField(const std::vector<std::string>& entry, std::string_view label) {
  const std::string head = "  " + std::string(label) + ":";
  for (const std::string& line : entry) {
    if (line.rfind(head, 0) != 0) continue;
    const std::size_t at = line.find_first_not_of(' ', head.size());
    return at == std::string::npos ? "" : line.substr(at);
  }
  throw std::runtime_error("the entry has no " + std::string(label));
}

namespace {

// ENiGMA½'s `cmd` and the quoted words of its `args` list.
std::vector<std::string> EnigmaArgv(const std::vector<std::string>& entry) {
  std::vector<std::string> argv;
  bool in_args = false;
  for (const std::string& line : entry) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at);
    // Inserted at the front, so the command comes first even if the args list stands before it in
    // the entry.
    if (text.rfind("cmd: ", 0) == 0) argv.insert(argv.begin(), text.substr(5));
    if (text == "args: [") {
      in_args = true;
    } else if (in_args && text == "]") {
      in_args = false;
    } else if (in_args) {
      argv.push_back(ShellWords(text).at(0));
    }
  }
  return argv;
}

// Synchronet keeps no more of a command line than this.
constexpr std::size_t kSynchronetLineMax = 100;

}  // namespace

std::vector<std::string> HostArgv(Launch launch, const std::vector<std::string>& entry,
                                  const Expansion& x) {
  if (launch == Launch::kArguments) {
    std::vector<std::string> argv = EnigmaArgv(entry);
    // Expansion follows the splitting, so a value with blanks stays within one argument.
    for (std::string& argument : argv) argument = Expanded(argument, x);
    return argv;
  }
  const std::string written = EntryField(entry, "Command line");
  switch (launch) {
    case Launch::kArguments:
      break;
    case Launch::kWords:
      return BlankWords(Expanded(written, x));
    case Launch::kSynchronet: {
      // The cut comes before the expansion: "%n" counts as two of the 100 characters, however long
      // the directory that replaces it.
      const std::string kept = Expanded(written.substr(0, kSynchronetLineMax), x);
      // The expanded line is tested, so a character brought in by a placeholder's value can also
      // bring in the shell.
      if (kept.find_first_of("<>|;\"") != std::string::npos) return {"/bin/sh", "-c", kept};
      return BlankWords(kept);
    }
    case Launch::kShell:
      return {"/bin/sh", "-c", Expanded(written, x)};
    case Launch::kBash:
      return {"/bin/bash", "-c", Expanded(written, x)};
    case Launch::kShellNodeSocket:
      // The line is passed on without expansion; node 1 and socket 8 simply add " 1 8" to it.
      return {"/bin/sh", "-c",
              written + " " + std::to_string(x.node) + " " + std::to_string(x.socket)};
  }
  return {};
}

const char* WokeName(Woke woke) {
  switch (woke) {
    case Woke::kSeen:
      return "seen";
    case Woke::kDiffers:
      return "the caller received something else";
    case Woke::kEnded:
      return "the door ended";
    case Woke::kDeadline:
      return "the deadline passed";
  }
  return "?";
}

// In telnet 255 introduces a command, and two in a row stand for one data byte.
std::string TelnetFramed(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    if (c == '\xff') out += c;
  }
  return out;
}

HostedDoor::HostedDoor(Layout layout, int socket_fd) : layout_(layout) {
  switch (layout) {
    case Layout::kPty:
    case Layout::kPtyErrorRelay:
    case Layout::kPtyBridge: {
      // The host's pseudo-terminal, in the settings a new one has (line
      // editing, echo, CR and LF translation): the door must set it up.
      int master = -1;
      if (openpty(&master, &door_pty_, nullptr, nullptr, nullptr) != 0) Fatal("openpty");
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(door_pty_, F_SETFD, FD_CLOEXEC);
      (layout == Layout::kPtyBridge ? screen_fd_ : caller_fd_) = master;
      // Listening starts here rather than in Start because the port goes into the door's
      // arguments.
      if (layout == Layout::kPtyBridge) listen_fd_ = ListenLoopback(&port_);
      break;
    }
    case Layout::kSocketNull:
    case Layout::kSocketPipe:
      socket_fd_ = socket_fd;
      LoopbackPair(&caller_fd_, &door_socket_);
      break;
  }
  // The same pipe carries standard error alone in the first layout, and standard output as well in
  // the second.
  if (layout == Layout::kPtyErrorRelay || layout == Layout::kSocketPipe) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) Fatal("pipe");
    screen_fd_ = p[0];
    door_pipe_ = p[1];
  }
}

HostedDoor::~HostedDoor() {
  if (pid_ > 0 && !exited_) Kill();
  for (int* fd : {&caller_fd_, &listen_fd_, &screen_fd_, &door_pty_, &door_pipe_, &door_socket_}) {
    CloseFd(*fd);
  }
}

void HostedDoor::Start(const std::vector<std::string>& argv_in, const std::string& cwd,
                       const std::vector<std::string>& env_in) {
  // One limit of 30 seconds covers the whole run; the later waits do not restart it.
  deadline_ = Clock::now() + std::chrono::seconds(30);
  std::vector<std::string> args = argv_in, env = env_in;
  std::vector<char*> argv = ExecArray(args), envp = ExecArray(env);
  if (argv.size() < 2) throw std::runtime_error("no command");
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const Layout layout = layout_;
  const int pty = door_pty_, pipe_end = door_pipe_, sock = door_socket_, sock_at = socket_fd_;

  pid_ = fork();
  if (pid_ < 0) Fatal("fork");
  if (pid_ == 0) {
    StartAsAHostWould();
    // Copies at 100 and above keep a dup2 onto a low number from overwriting a source still
    // needed. They also matter when an end already has its target number: dup2 onto itself would
    // leave close-on-exec set, and exec would close it.
    auto lift = [](int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 100); };
    int p = lift(pty), o = lift(pipe_end), s = lift(sock), n = lift(null_fd);
    switch (layout) {
      case Layout::kPty:
      case Layout::kPtyBridge:
      case Layout::kPtyErrorRelay:
        // As forkpty(3) does: the terminal becomes the session's.
        ioctl(p, TIOCSCTTY, 0);
        dup2(p, 0);
        dup2(p, 1);
        dup2(layout == Layout::kPtyErrorRelay ? o : p, 2);
        break;
      case Layout::kSocketNull:
        dup2(n, 0);
        dup2(n, 1);
        dup2(n, 2);
        dup2(s, sock_at);
        break;
      case Layout::kSocketPipe:
        dup2(n, 0);
        dup2(o, 1);
        dup2(o, 2);
        dup2(s, sock_at);
        break;
    }
    // Every other descriptor of the host is closed.
    if (sock_at >= 3) {
      if (sock_at > 3) close_range(3, static_cast<unsigned>(sock_at) - 1, 0);
      close_range(static_cast<unsigned>(sock_at) + 1, ~0U, 0);
    } else {
      close_range(3, ~0U, 0);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(127);
  }
  close(null_fd);
  // The door's ends are the door's now; the master sees the terminal's
  // hang-up when the door's last copy goes.
  CloseFd(door_pty_);
  CloseFd(door_pipe_);
  CloseFd(door_socket_);
}

void HostedDoor::Send(std::string_view bytes) {
  // A bridged caller is there once the door has connected.
  while (caller_fd_ < 0 && listen_fd_ >= 0 && !PastDeadline()) Pump(100);
  // Once the caller has hung up, or if no bridged door ever connected, the bytes are dropped
  // silently.
  if (caller_fd_ >= 0) WriteAll(caller_fd_, bytes);
}

void HostedDoor::HangUp() {
  CloseFd(caller_fd_);
  CloseFd(listen_fd_);
}

void HostedDoor::Signal(int signal_number) {
  // After the child is reaped its number may belong to another process, so nothing is sent then.
  if (pid_ > 0 && !exited_) kill(pid_, signal_number);
}

bool HostedDoor::Pump(int timeout_ms) {
  // Marks where this round's bytes begin: with 10 bytes before and 14 after, only the last 4 are
  // relayed.
  const std::size_t relayed = screen_.size();
  const bool more =
      PumpDoorStreams(caller_fd_, screen_fd_, listen_fd_, caller_, screen_, timeout_ms);
  // The host shows the caller whatever reaches the door's standard error.
  if (layout_ == Layout::kPtyErrorRelay) caller_ += screen_.substr(relayed);
  return more;
}

// Collects what the door wrote just before it ended. The limit of 3 seconds matters when another
// process still holds the stream open.
void HostedDoor::Drain() {
  auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    if (!Pump(200)) break;
  }
}

void HostedDoor::ReapIfExited() {
  if (exited_ || pid_ <= 0) return;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

void HostedDoor::Kill() {
  if (pid_ <= 0 || exited_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  exited_ = true;
  // Makes Finish return -1, whichever wait ran out of time.
  timed_out_ = true;
}

bool HostedDoor::PastDeadline() const {
  return Clock::now() > deadline_;
}

Woke HostedDoor::WaitForCaller(std::string_view text, std::size_t from) {
  std::size_t which = 0;
  return WaitForCallerAny({std::string(text)}, from, &which);
}

Woke HostedDoor::WaitForCallerAny(const std::vector<std::string>& texts, std::size_t from,
                                  std::size_t* which) {
  auto arrived = [&] {
    // If several texts are present at the same check, the one listed first wins, wherever they lie
    // in caller_.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (caller_.find(texts[i], from) != std::string::npos) {
        *which = i;
        return true;
      }
    }
    return false;
  };
  while (!arrived()) {
    if (PastDeadline()) {
      Kill();
      return Woke::kDeadline;
    }
    ReapIfExited();
    if (exited_) {
      Drain();
      // The last output may have arrived only in Drain, so the text is looked for once more.
      return arrived() ? Woke::kSeen : Woke::kEnded;
    }
    Pump(100);
  }
  return Woke::kSeen;
}

Woke HostedDoor::WaitForCallerPrefix(std::string_view expected) {
  for (bool all_read = false;; Pump(100)) {
    // Only the shared length is compared. For "abcd", having "ab" means waiting on, "abx" differs,
    // and "abcde" is seen.
    const std::size_t common = std::min(caller_.size(), expected.size());
    if (caller_.compare(0, common, expected.substr(0, common)) != 0) return Woke::kDiffers;
    if (common == expected.size()) return Woke::kSeen;
    if (all_read) return Woke::kEnded;
    if (PastDeadline()) {
      Kill();
      return Woke::kDeadline;
    }
    ReapIfExited();
    if (exited_) {
      Drain();
      // Gives the comparison one more round over the drained output before kEnded is reported.
      all_read = true;
    }
  }
}

int HostedDoor::Finish() {
  while (!exited_) {
    if (PastDeadline()) {
      Kill();
      break;
    }
    // Reading on while waiting keeps the door from blocking on a full pipe or terminal and so
    // never ending.
    Pump(50);
    ReapIfExited();
  }
  if (timed_out_) return -1;
  Drain();
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // Death by SIGKILL, signal 9, gives -1009, which cannot be mistaken for an exit code of 0 to 255
  // or for the -1 of a timeout.
  return -1000 - WTERMSIG(status_);
}

std::string HostedDoor::Describe() const {
  std::string s;
  if (timed_out_) s += "[the door did not end in time and was killed]\n";
  return s + "caller received: " + Escaped(caller_) + "\nlocal screen: " + Escaped(screen_) + "\n";
}

}  // namespace e2e
