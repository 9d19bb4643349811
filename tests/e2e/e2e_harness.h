// The end-to-end harness: runs the real grendavo binary in a temporary node
// directory, plays the caller on a real link, the sysop on the local keyboard,
// and records what the caller and the local screen received.
//
// Expected output is composed from the named fragments of the shared model
// of the caller's screen (tests/support/caller_screen.h).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/caller_screen.h"

namespace e2e {

// Closes `fd` when it is open and marks it closed (-1).
void CloseFd(int& fd);

// `strings` as the NULL-ended array execve() takes; it points into them.
std::vector<char*> ExecArray(std::vector<std::string>& strings);

// In a freshly forked child: default SIGPIPE handling, no signal blocked,
// a session of its own, as a host starts a door.
void StartAsAHostWould();

// One look at a running door's byte streams, for up to `timeout_ms`: what
// the caller's side of the link (`caller_fd`) and the local screen
// (`screen_fd`) hold is appended to `caller` and `screen`; a connection on
// `listen_fd` becomes `caller_fd`, and the listener is closed. A stream at
// its end (or at the EIO of a pseudo-terminal whose other side is gone) is
// closed. A closed descriptor (-1) is not looked at. False when nothing came.
bool PumpDoorStreams(int& caller_fd, int& screen_fd, int& listen_fd, std::string& caller,
                     std::string& screen, int timeout_ms);

// ---- Where things are ----------------------------------------------------

std::string BinaryPath();
std::string SourceDir();

// The libfaketime library for LD_PRELOAD, or empty when it is not installed.
std::string FakeTimeLibrary();

// Why the door cannot run under libfaketime here, or empty when it can: the
// library is not installed, the door is a static program (which loads no
// preloaded library), or the door built with this toolchain does not start
// under it (the answer is found once, by starting the door with --version
// under it). A test that needs a fake clock skips with this text,
// so a run that leaves those tests out says why.
std::string FakeTimeUnusable();

// The sanitizer settings a door under libfaketime needs: ASan's allocator
// otherwise reads the monotonic clock while it holds its own lock, and
// libfaketime's first clock call allocates, which waits for that lock for
// ever.
inline constexpr const char* kFakeTimeAsanOptions =
    "verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1";

// ---- The host's files ------------------------------------------------------

inline constexpr std::size_t kExitInfoSize = 1493;
inline constexpr std::size_t kDataPhoneOffset = 319;
inline constexpr std::size_t kVoicePhoneOffset = 332;
inline constexpr std::size_t kAccessFlagsOffset = 361;  // A, B, C, D
inline constexpr std::size_t kHandleOffset = 929;
inline constexpr std::size_t kBirthDateOffset = 1080;

// A 1493-byte EXITINFO.BBS record. Every byte the door does not own is random,
// so a write-back that touches more than its field shows.
class ExitInfo {
 public:
  ExitInfo(std::string_view voice, std::string_view data, unsigned seed = 1493);
  // Stores `value` as length byte and characters; bytes behind stay.
  ExitInfo& SetField(std::size_t offset, std::string_view value);
  ExitInfo& SetVoice(std::string_view v) { return SetField(kVoicePhoneOffset, v); }
  ExitInfo& SetData(std::string_view v) { return SetField(kDataPhoneOffset, v); }
  ExitInfo& SetHandle(std::string_view v) { return SetField(kHandleOffset, v); }
  ExitInfo& SetBirthDate(std::string_view v) { return SetField(kBirthDateOffset, v); }
  ExitInfo& SetByte(std::size_t offset, std::uint8_t value);
  // Sets the raw length byte of a field.
  ExitInfo& SetLengthByte(std::size_t offset, std::uint8_t length);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// USERSXI.BBS: one 253-byte record per handle, each the handle's length
// byte and characters followed by arbitrary bytes.
std::string UsersXiFile(const std::vector<std::string>& handles);

// dorinfo1.def, twelve lines.
struct DropFile {
  std::string bbs = "Lakeside Relay BBS";
  std::string sysop_first = "Sam";
  std::string sysop_last = "Sysop";
  std::string port = "COM1";
  std::string baud = "38400 BAUD,N,8,1";
  std::string unused = "0";
  std::string user_first = "CAROL";
  std::string user_last = "CALLER";
  std::string city = "Duluth, MN";
  std::string graphics = "1";
  std::string security = "20";
  std::string minutes = "60";
  std::string Bytes() const;  // each line CR LF ended
};

// GRDV.CFG of two lines, CR LF ended.
std::string ConfigFile(std::string_view ctl_line, std::string_view usersxi_line);

// A DOS text file: each line CR LF ended.
std::string DosLines(const std::vector<std::string>& lines);

// A temporary node directory, removed with everything in it at the end.
class NodeDir {
 public:
  NodeDir();
  ~NodeDir();
  NodeDir(const NodeDir&) = delete;
  NodeDir& operator=(const NodeDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const;  // path() + "/" + name
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  void MakeDir(std::string_view name) const;
  void Remove(std::string_view name) const;  // a file or an empty directory
  bool Exists(std::string_view name) const;
  // Puts the modification time of `name` far into the past, so a write shows.
  void AgeFile(std::string_view name) const;
  struct timespec ModTime(std::string_view name) const;

 private:
  std::string path_;
};

// ---- What the door writes ---------------------------------------------------

// The model of the caller's screen and the local screen that the unit
// tests share (tests/support/caller_screen.h): Transcript and its
// fragments.
using namespace screenmodel;

// ---- Watching the record ------------------------------------------------------

// The opens of one file from now on, in order, each as what was done with
// it before its close: 'r' read only, 'w' written only, 'u' read and
// written, '-' neither. Built on inotify, so a test sees how often the door
// read and rewrote the record without touching it.
class FileOpens {
 public:
  explicit FileOpens(const std::string& path);
  ~FileOpens();
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  // The opens so far; an open that is not closed yet ends the log with '+'.
  std::string Log();

 private:
  int fd_ = -1;
  std::string log_;
  bool open_ = false;
  bool read_ = false;
  bool written_ = false;
};

// ---- Running the door ---------------------------------------------------------

enum class Link {
  kNone,        // local run: the drop file says COM0 or the port is `none`
  kSocketPair,  // fd:N of an AF_UNIX stream socket pair
  kPty,         // the slave path of a pseudo-terminal
  kTcpFd,       // fd:N of an accepted loopback TCP socket
  kTcpConnect,  // tcp:127.0.0.1:PORT to a listening socket of the test
  kStdio,       // the door's standard input and output are the caller's socket
};

enum class Keyboard { kDevNull, kPipe, kPty, kClosed };
// The local screen: a pipe the test reads, a pseudo-terminal, closed, a
// pipe whose reader is gone, /dev/null, /dev/full (every write fails), or
// a pipe the test holds but never reads (it fills and takes nothing more).
enum class Screen { kPipe, kPty, kClosed, kBrokenPipe, kDevNull, kDevFull, kStuckPipe };

// The descriptor number of an fd:N link in the door.
inline constexpr int kDoorLinkFd = 5;

struct RunOptions {
  Link link = Link::kNone;
  // GRDV_COM1..4; the caller's link, when there is one, replaces the entry
  // of `link_port` (0 = COM1). Unused ports are `none`; COM1 of a local run
  // is a path that is never opened.
  std::array<std::string, 4> com = {"/dev/null", "none", "none", "none"};
  int link_port = 0;
  std::string link_suffix;  // e.g. ",raw" or ",telnet"
  // The link is passed as ever (descriptor kDoorLinkFd, or standard input
  // and output), but the entry of `link_port` stays as `com` has it: the
  // host's drop file names the link.
  bool link_by_drop_file = false;
  // kTcpConnect: the test listens on ::1 and the door is given "[::1]".
  bool tcp_v6 = false;
  // With no link: descriptor kDoorLinkFd is this file (opened for reading
  // and writing) or directory (for reading) all the same, as a host that
  // names a descriptor of its own files by mistake passes it.
  std::string file_as_link_fd;
  std::vector<std::string> args;
  std::string lc_all = "C";
  Keyboard keyboard = Keyboard::kDevNull;
  Screen screen = Screen::kPipe;
  // In a stdio run: standard error is the caller's socket too (as under inetd).
  bool stderr_on_link = false;
  // The test keeps a copy of the door's end of an fd:N link, to see that the
  // descriptor outlives the run untouched.
  bool keep_link_copy = false;
  // A FAKETIME value for libfaketime; empty: the real clock.
  // libfaketime (0.9.10, Debian's) fakes the real-time, monotonic, coarse
  // and raw clocks alike from the start it is given, divides the timeouts
  // of poll, ppoll, epoll and select by its rate, and converts the time of
  // an absolute real-time timerfd when it is armed (older versions do not,
  // and the door's scaled poll timeout still ends its wait). Right after
  // the start the coarse clocks may lag by a tick times the rate, which is
  // why the tests' clocks start at second 30.
  std::string faketime;
  // Instead: a file that holds the FAKETIME value, read afresh at every
  // look at the clock, so that a test can set the door's clock while it
  // runs (SetFakeTime()). A new "@" time restarts the fake clocks there,
  // the monotonic ones too; the kernel knows nothing of it, so no timer
  // is cancelled as by a setting of the system clock.
  std::string faketime_file;
  // More of the door's environment, each "NAME=value" (GRDV_LOG=...).
  std::vector<std::string> extra_env;
  std::chrono::seconds deadline{30};
  // The user and group the door runs as (the test must be root to give
  // them); -1: the test's own.
  int uid = -1;
  int gid = -1;
  // The door's limit on the size of the files it writes (RLIMIT_FSIZE),
  // or none.
  std::optional<std::uint64_t> file_size_limit;
  // Socket links: what the caller sent before the door started, and
  // whether they had hung up by then as well, so the door finds it all
  // waiting at its first look.
  std::string sent_before_start;
  bool hung_up_before_start = false;
};

// One running door.
class Door {
 public:
  Door(const NodeDir& node, const RunOptions& options);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pid_t pid() const { return pid_; }
  // The test's copy of the door's end of the link (keep_link_copy), or -1.
  int door_link_copy() const { return door_link_copy_; }

  // The caller's side of the link.
  void Send(std::string_view bytes);
  // The caller stops sending and goes (the door sees a hang-up); what the
  // door sent before can still be read.
  void HangUp();
  // The caller's side goes entirely, unread output and all.
  void Disconnect();
  // The local keyboard (a pipe or a pseudo-terminal).
  void Type(std::string_view keys);
  void CloseKeyboard();
  // The terminal settings of the keyboard's or the link's pseudo-terminal.
  struct termios KeyboardTermios() const;
  struct termios LinkTermios() const;
  // The keyboard's settings as they were before the door started.
  const struct termios& KeyboardTermiosAtStart() const { return keyboard_at_start_; }
  // The local screen's reader goes: the door's next write to it fails.
  void CloseScreen();

  // What the door sent that the caller (or the local screen) has not read,
  // and a wait until it is at least `bytes`, reading nothing. True when it
  // got there; false when the door ended first or the deadline passed.
  enum class Side { kCaller, kScreen };
  std::size_t Unread(Side side) const;
  bool WaitForUnread(Side side, std::size_t bytes);
  // Waits until the door has ended, reading nothing it sent. True when it
  // ended; false when the deadline passed (the door is then killed).
  bool WaitForEndUnread();

  // Reads until the caller has received `text` (after `from`), the door ends
  // or the deadline passes. True when it arrived.
  bool WaitForCaller(std::string_view text, std::size_t from = 0);
  bool WaitForScreen(std::string_view text, std::size_t from = 0);

  // Reads everything until the door has ended; returns its exit code, or -1
  // when the deadline passed (the door is then killed) or it died by a signal.
  int Finish();

  const std::string& caller() const { return caller_; }
  const std::string& screen() const { return screen_; }
  std::string Describe() const;  // what was received, for failure messages

 private:
  // The rooms of a start, in order: each opens the test's end (kept here)
  // and returns the door's end (-1: the door gets none).
  int OpenLink(const RunOptions& options, std::array<std::string, 4>& com);
  int OpenScreen(const RunOptions& options);
  int OpenKeyboard(const RunOptions& options);
  // After the fork: the door's ends belong to the door now.
  void HandOver(const RunOptions& options, int door_link, int door_screen, int door_keyboard);
  // Pumps output until `got` (the caller's or the screen's) holds `text`.
  bool WaitForText(const std::string& got, std::string_view text, std::size_t from);
  bool Pump(int timeout_ms);
  bool PastDeadline() const;
  void Kill();
  void ReapIfExited();
  void Drain();

  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  bool timed_out_ = false;
  int caller_fd_ = -1;  // the test's end of the link
  int door_link_copy_ = -1;
  int listen_fd_ = -1;        // tcp: waiting for the door to connect
  int link_slave_ = -1;       // pty link: kept open to read its settings
  int screen_fd_ = -1;        // reading end of the local screen
  int stuck_screen_fd_ = -1;  // reading end of a screen nobody reads
  int screen_slave_ = -1;
  int keyboard_fd_ = -1;  // writing end of the keyboard
  int keyboard_slave_ = -1;
  struct termios keyboard_at_start_ {};
  std::string caller_;
  std::string screen_;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs the door to its end with nothing typed.
struct RunResult {
  int exit_code;
  std::string caller;
  std::string screen;
};
RunResult RunDoor(const NodeDir& node, const RunOptions& options);

// Puts `spec` into the FAKETIME file `path` at once, as one change (a
// door that reads it never sees half of it).
void SetFakeTime(const std::string& path, const std::string& spec);

// Blocks until the local clock is safely away from midnight, so a minute
// tick is certain at the first check and no run crosses the day.
void AvoidMidnight();

// Whether two terminal settings are the same, speeds included.
bool SameTermios(const struct termios& a, const struct termios& b);

// Printable form of bytes for failure messages.
std::string Escaped(std::string_view bytes);

}  // namespace e2e
