// Emulated BBS hosts for the end-to-end tests: the door started from the
// entry `grdv-record setup` prints for the host, exactly as the host turns
// its door setup into a process (its placeholders, its shell or none, the arguments it adds),
// with the descriptors that host gives it (a pseudo-terminal that is the
// door's controlling terminal, a pipe the host logs, /dev/null, an
// inherited socket, a loopback port the host listens on) and the caller on
// the far side of that link.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

// ---- The entries ------------------------------------------------------------------

// Runs `grdv-record` with `args` (the setup command) and returns what it
// printed; throws when it fails.
std::string RunRecordTool(const std::vector<std::string>& args);

// The entry `id` of setup's output: its lines after "[id] ..." up to
// "[end]". Throws when there is none.
std::vector<std::string> SetupEntry(const std::string& output, std::string_view id);

// The value of the entry's line "  label:  value"; throws when there is
// none.
std::string EntryField(const std::vector<std::string>& entry, std::string_view label);

// How a host turns its door setup line into the door's process.
enum class Launch {
  // ENiGMA½'s entry block: the `cmd` and the `args` list; each placeholder
  // replaced inside its argument; no shell.
  kArguments,
  // A command line the host splits at every blank after replacing its
  // placeholders; no shell, quotes are ordinary characters.
  kWords,
  // Synchronet: the line cut at 100 characters, as it stores it; then run
  // through /bin/sh -c when it holds any of < > | ; " and split at blanks
  // otherwise.
  kSynchronet,
  // A command line the host runs through /bin/sh -c after replacing its
  // placeholders.
  kShell,
  // As kShell, through /bin/bash -c (WWIV).
  kBash,
  // A command line the host runs through /bin/sh -c with the node number
  // and the socket's descriptor number appended (as system(3) would).
  kShellNodeSocket,
};

// What the host puts in place of its placeholders.
struct Expansion {
  // Each placeholder as the host spells it ("%n") and its value.
  std::vector<std::pair<std::string, std::string>> placeholders;
  int node = 1;
  int socket = -1;
};

// The door's process arguments as the host makes them from `entry`, the
// lines setup printed for it.
std::vector<std::string> HostArgv(Launch launch, const std::vector<std::string>& entry,
                                  const Expansion& x);

// ---- The host's process ------------------------------------------------------------

// The door's descriptors as the host gives them, and where the caller is.
enum class Layout {
  // 0, 1 and 2 one pseudo-terminal, the door's controlling terminal; the
  // caller at its master.
  kPty,
  // 0 and 1 the pseudo-terminal as above, 2 a pipe the host logs (the local
  // screen, read by the test) and relays to the caller too, as Synchronet's
  // Standard I/O does.
  kPtyErrorRelay,
  // 0, 1 and 2 a pseudo-terminal whose master the host reads and drops
  // (read by the test as the local screen); the caller through the TCP
  // connection the door makes to the host's loopback port.
  kPtyBridge,
  // 0, 1 and 2 /dev/null; the caller's loopback TCP socket inherited.
  kSocketNull,
  // 0 /dev/null, 1 and 2 a pipe (the local screen); the caller's loopback
  // TCP socket inherited.
  kSocketPipe,
};

// Why a wait for the door's output ended.
enum class Woke { kSeen, kDiffers, kEnded, kDeadline };
const char* WokeName(Woke woke);

class HostedDoor {
 public:
  // `socket_fd`: the descriptor number the door gets an inherited socket
  // on (kSocketNull, kSocketPipe).
  explicit HostedDoor(Layout layout, int socket_fd = 7);
  ~HostedDoor();
  HostedDoor(const HostedDoor&) = delete;
  HostedDoor& operator=(const HostedDoor&) = delete;

  // kPtyBridge: the port the host listens on, known before the start.
  int port() const { return port_; }
  // The descriptor number of the inherited socket, or -1.
  int socket() const { return socket_fd_; }

  // Starts `argv` (argv[0] looked up in the PATH of `env`) in `cwd` with
  // exactly the environment `env`.
  void Start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env);
  pid_t pid() const { return pid_; }

  // The caller's side.
  void Send(std::string_view bytes);
  // The caller goes: the master of a pseudo-terminal link is closed (the
  // door's session gets SIGHUP), a socket is closed.
  void HangUp();
  // The host signals the door's process.
  void Signal(int signal_number);

  // Reads until the caller has received `text` after `from`, the door has
  // ended and all its output is read, or the deadline passes.
  Woke WaitForCaller(std::string_view text, std::size_t from = 0);
  // Reads until the caller has received exactly `expected` so far (more
  // may follow), what was received differs from it, the door has ended
  // short of it, or the deadline passes.
  Woke WaitForCallerPrefix(std::string_view expected);
  // As WaitForCaller, for the first of `texts` to arrive; *which is its
  // index.
  Woke WaitForCallerAny(const std::vector<std::string>& texts, std::size_t from,
                        std::size_t* which);
  // Reads everything until the door has ended; its exit code, -1 when the
  // deadline passed (the door is then killed), -1000 - N for a death by
  // signal N.
  int Finish();

  const std::string& caller() const { return caller_; }
  const std::string& screen() const { return screen_; }
  std::string Describe() const;

 private:
  bool Pump(int timeout_ms);
  void Drain();
  void ReapIfExited();
  void Kill();
  bool PastDeadline() const;

  Layout layout_;
  int socket_fd_ = -1;
  int port_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  bool timed_out_ = false;
  int caller_fd_ = -1;
  int listen_fd_ = -1;
  int screen_fd_ = -1;
  // The door's ends, given to it at the start.
  int door_pty_ = -1;
  int door_pipe_ = -1;
  int door_socket_ = -1;
  std::string caller_;
  std::string screen_;
  std::chrono::steady_clock::time_point deadline_;
};

// The bytes a caller on a telnet link receives for `bytes`: every 255
// doubled.
std::string TelnetFramed(std::string_view bytes);

}  // namespace e2e
