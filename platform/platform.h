// The door's one interface to the machine.
//
// Everything the door needs from the operating system goes through the
// Platform installed with Install(): the caller's link on the four port
// indexes (COM1..COM4), the wait, the local keyboard and screen, the clock,
// files and directories, the command line and the end of the run.
//
// Two faces implement it: the POSIX face that the grendavo binary uses
// (platform/posix/posix_platform.h) and the simulated face of the unit
// tests (tests/support/sim_platform.h). Nothing above platform/ includes
// an operating-system header.
//
// Unless a contract says otherwise an operation never throws; the only way
// out of one is the end of the run (run_end.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace platform {

// Bits of the link status word, as a FOSSIL driver reports them.
inline constexpr std::uint16_t kStatusCharWaiting = 0x0100;
inline constexpr std::uint16_t kStatusOutputEmpty = 0x4000;

inline constexpr int kPortCount = 4;

// What the serial driver answers when asked to initialise a port.
struct DriverInfo {
  bool answered = false;          // a driver is there for the port
  std::uint8_t max_function = 0;  // highest function the driver offers
  std::uint8_t revision = 0;      // driver specification revision
};

// Why Wait() returned.
enum class WakeReason : std::uint8_t {
  kLinkInput,   // a character from the caller is waiting on the port
  kLinkRoom,    // the port can take output again (only when asked for)
  kScreenRoom,  // the local screen can take output again (only when asked for)
  kLocalKey,    // a local key is waiting
  kHangUp,      // the port's carrier is gone
  kSignal,      // a stop signal arrived (StopRequested() is now true)
  kDeadline,    // the time given ran out
  kClockSet,    // the system clock was set: the time given no longer holds
  kFailed,      // the wait itself failed; the caller ends the run
  // The local keyboard has ended: no key is waiting and none will ever
  // come (only a wait for input on no port reports it).
  kKeyboardEnded,
};

// What Wait() waits for besides a hang-up and a stop signal: input (a
// character from the caller or a local key), room on the port, room on the
// local screen, or nothing more (kNothing: only what ends any wait, a
// hang-up, a stop signal, a setting of the clock and the time, as a wait
// for a file lock sleeps).
enum class WaitFor : std::uint8_t { kInput, kRoom, kScreen, kNothing };

// The longest piece of door output the door hands to ScreenWrite() at once
// after ScreenHasRoom(); a wait for room on the screen waits for this much.
// A block of a text screen's lines fits in one.
inline constexpr std::size_t kScreenPieceMax = 16384;

// The longest a single Wait() sleeps: a minute, the longest time to the
// next change of the clock's minute.
inline constexpr unsigned kMaxWaitMs = 60000;

// How often Lock() looks again at a lock another program holds. No system
// tells a waiter when a flock() is let go in a way a wait could sleep on
// beside the link and the signals, and a blocked flock() hears neither a
// hang-up nor the clock: so a lock wait sleeps as Wait() does, on what ends
// a wait, and tries the lock again each time this passes. A lock let go is
// taken within it; a door that waits costs a try ten times a second.
inline constexpr unsigned kLockRetryMs = 100;

// A local screen that takes nothing for this long is given up for the rest
// of the run.
inline constexpr unsigned kScreenGiveUpMs = 10000;

struct LocalTime {
  std::uint16_t year = 1980;  // four digits
  std::uint8_t month = 1;     // 1..12
  std::uint8_t day = 1;       // 1..31
  std::uint8_t hour = 0;      // 0..23
  std::uint8_t minute = 0;    // 0..59
  std::uint8_t second = 0;    // 0..59
  std::uint16_t millis = 0;   // 0..999
};

// Outcome of a file operation. kNone is success.
enum class FileError : std::uint8_t {
  kNone,
  kNotFound,      // no such file or path
  kNotAFile,      // a directory or another non-regular file opened as a file
  kAccessDenied,  // permissions, read-only file or file system
  kIo,            // any other failure of the system call
  kTooLarge,      // the write would pass the file-size limit the door runs under
  kExists,        // a file that was to be made new has the name already
  kBusy,          // Lock() alone: another program still holds the lock
  kNoLocks,       // Lock() alone: the file system keeps no such locks
};

enum class OpenMode : std::uint8_t {
  kRead,       // an existing file, for reading
  kReadWrite,  // an existing file, for reading and writing; never created
};

// A path handed to a file operation. Its first `as_written` bytes are a
// Unix path the sysop gave in the environment (GRDV_USERS, GRDV_HOME,
// GRDV_DROPFILE), taken exactly as written: letters are not folded, a
// backslash is part of a name, `/` alone separates, and a relative one
// starts from the current directory. What follows them (after the
// separators that join it on) is a DOS-era name, found by the DOS rules
// of the file operations below that directory; a path whose every byte is
// as written names its entry exactly. By default the whole path is a DOS
// one.
struct FilePath {
  std::string_view text;
  std::size_t as_written = 0;

  // Any text is a DOS path; a temporary text lives as long as the call
  // that is handed it.
  template <typename Text,
            typename = std::enable_if_t<std::is_convertible_v<const Text&, std::string_view>>>
  constexpr FilePath(const Text& dos_path) : text(dos_path) {}  // NOLINT: implicit by design
  constexpr FilePath(std::string_view path, std::size_t written)
      : text(path), as_written(written < path.size() ? written : path.size()) {}
  // A Unix path as written, all of it.
  static constexpr FilePath AsWritten(std::string_view path) { return {path, path.size()}; }
};

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Where a host's drop file says the caller's link is.
enum class HostLinkKind : std::uint8_t {
  kStandardIo,  // the door's own standard input and output
  kDescriptor,  // a descriptor the host passed open
  kUnusable,    // a caller on line, but what the file names is no descriptor
};

struct HostLink {
  HostLinkKind kind = HostLinkKind::kStandardIo;
  int fd = -1;  // kDescriptor: its number, 3 or more
  // kUnusable: what the file names instead, as the host wrote it; valid
  // during the call that takes it.
  std::string_view named = {};
};

// The door's settings that the host gives beside its files.
enum class HostSetting : std::uint8_t {
  kDropFile,  // the drop file's path, where it is not in the node directory
  kHome,      // the directory of the door's own files, for every node
  kUsers,     // the directory where the door keeps callers' records itself
  // A door32.sys whose line 5 gives the caller's user number, where the
  // drop file read is a DORINFO file, which has none.
  kUserNumber,
};

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- The caller's link, per port index 0..3 -------------------------
  // An index outside 0..3 is a programming error; faces treat it as `none`.

  // Whether a serial driver answers for `port`. Opens nothing, sends
  // nothing. Never fails.
  virtual DriverInfo LinkDetect(int port) = 0;

  // The status word of `port`: kStatusCharWaiting when a received character
  // is waiting, kStatusOutputEmpty when the port takes output now. A link
  // that is not open answers kStatusOutputEmpty alone and opens nothing. A
  // hang-up reports output empty and nothing waiting (carrier tells it).
  // Cheap: it need not cost a system call each time.
  virtual std::uint16_t LinkStatus(int port) = 0;

  // The next received character. Only called after the status word showed
  // one waiting; answers 0 if there is none after all. Opens the link when
  // needed.
  virtual std::uint8_t LinkReceive(int port) = 0;

  // Hands bytes to the port, in order after the bytes before them: as many
  // of the `size` bytes as it takes now without waiting. Returns how many it
  // took; fewer than `size` means the port is full, and the status word says
  // so until it drains. The face gathers bytes into blocks; LinkFlush() and
  // every Wait() hand them to the system. Bytes sent on a link whose carrier
  // is gone are taken and discarded. Opens the link when needed; a link that
  // cannot be opened writes its one local line and ends the run with exit
  // code 1.
  virtual std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size) = 0;

  // Hands everything gathered for `port` to the system, as far as it takes
  // it without blocking. Never fails; a failed write is a hang-up.
  virtual void LinkFlush(int port) = 0;

  // Whether the caller is still connected on `port`. Opens the link when
  // needed (failure: as LinkTransmit). A hang-up is reported only once
  // every byte received before it has been taken. Looks afresh, reusing no
  // earlier reading: the door asks at the start of every text, and a
  // hang-up that has reached the machine by then ends the run there.
  virtual bool LinkCarrier(int port) = 0;

  // Makes `link`, which the host's drop file names, the link of `port`,
  // unless the host's setting for the port names one itself: a setting that
  // is unset, empty, or a telnet suffix alone leaves the port to the drop
  // file (the suffix's choice then holds for it). A descriptor is taken as
  // the setting `fd:N` takes it (one the host did not pass cannot be
  // opened); standard input and output as `stdio`, which moves the local
  // screen to standard error, keeping what is written to it so far, and
  // ends the local keyboard. An unusable link is a link that cannot be
  // opened, shown as `fd:` and what the file names ("Bad file
  // descriptor"): the caller is on line, and no other device may take
  // their place. Called before the port's link is opened and before any
  // door output; opens nothing. Never fails: a link that turns out
  // unusable fails when it is opened, as its setting would.
  virtual void LinkAdopt(int port, const HostLink& link) = 0;

  // ---- Waiting ----------------------------------------------------------

  // Hands all pending link output and the local screen's to the system, as
  // far as they take it, then sleeps until `port` (when 0..3 and open; -1
  // for none) has input and a local key is waiting (WaitFor::kInput), or
  // the port has room (kRoom), or the local screen has room for
  // kScreenPieceMax bytes or is given up (kScreen), or the port hangs up
  // (with kNothing, only this and what follows end the wait),
  // a stop signal arrives, the system clock is set (kClockSet), or `max_ms`
  // (at most kMaxWaitMs) of the clock Now() reads pass. A wait for input on
  // no port (-1) also ends when the local keyboard has ended with no key
  // left (kKeyboardEnded): standard input at its end, failed, or no
  // keyboard at all, so nobody can answer; a wait on a port goes on, since
  // the caller may. It wakes for nothing else: a waiting door costs what its
  // events cost. While it sleeps, the screen is given what it takes.
  // Returns at once when one of them already holds. Reports why it woke.
  virtual WakeReason Wait(int port, WaitFor what, unsigned max_ms) = 0;

  // True once a stop signal (hang-up, terminate, interrupt, quit) has
  // arrived. Cheap; the door polls it.
  virtual bool StopRequested() = 0;

  // ---- Local keyboard ---------------------------------------------------

  // Whether a local key can be read now without waiting. Never fails.
  virtual bool KeyWaiting() = 0;

  // The next local key; 0 followed by a scan code for cursor and function
  // keys. Only called after KeyWaiting() answered true; answers 0 if no
  // key is there after all.
  virtual std::uint8_t ReadKey() = 0;

  // ---- Local screen -----------------------------------------------------
  // The screen is buffered. A screen that takes nothing (a pipe nobody
  // reads) never holds the door for good: the door asks ScreenHasRoom()
  // before door output and waits for room as it waits for the link, seeing
  // the carrier and the clock, and a screen that takes nothing for
  // kScreenGiveUpMs is given up for the rest of the run (what it holds and
  // all later text are dropped, and it has room from then on), so the
  // caller goes on at full speed. Door output that could not be written is
  // a failure of the run, even at its end (ScreenFlushAtEnd); the door's
  // local-only text is not checked. A screen given up has not failed.

  // Whether ScreenWrite() takes `size` bytes (at most kScreenPieceMax) now
  // without waiting, room for local-only text kept aside; what is buffered
  // is first handed to the screen as far as it takes it. A larger `size`
  // is answered true only by a screen that takes a text of any length in
  // one write without waiting (a file, /dev/null): false means the text
  // goes in pieces of kScreenPieceMax. Never fails.
  virtual bool ScreenHasRoom(std::size_t size) = 0;

  // Writes door output (CP437): the local copy of what the caller is sent,
  // and the door's checked messages. May buffer; after ScreenHasRoom() it
  // does not wait. Returns false when this write or an earlier buffered
  // one failed; the failure sticks.
  virtual bool ScreenWrite(const std::uint8_t* data, std::size_t size) = 0;

  // Door output that lies byte for byte in a file the door has open and
  // has just read it from: `size` bytes of `handle` from `offset` on. A
  // screen that can take them straight from the file (a pipe on Linux)
  // takes charge of them and answers true: they reach the screen after
  // what came before them and before whatever is written after them, at
  // the screen's own pace, also once the door has closed the file. Until
  // it has taken them ScreenHasRoom() is false, so later door output
  // waits for them as it waits for room. False (nothing taken) for any
  // other screen, a failed or given-up one, or a range that does not
  // follow on from the one still owed: the door writes the bytes itself
  // with ScreenWrite(). Never fails; a failure later is a failed write.
  virtual bool ScreenWriteFromFile(FileHandle handle, std::uint64_t offset, std::size_t size) = 0;

  // Writes local-only text (start-up messages, the configuration echo,
  // reports), which is not checked: never waits, and what the screen has
  // no room for is dropped. Its loss is no failure of the run.
  virtual void ScreenWriteLocal(const std::uint8_t* data, std::size_t size) = 0;

  // Hands the buffered screen output to the system as far as it takes it
  // now, without waiting; a wait hands on the rest. Returns false when it
  // or an earlier write failed.
  virtual bool ScreenFlush() = 0;

  // At the end of the run: gives the buffered output its last chance to
  // reach the screen, waiting while the screen takes some (10 seconds in
  // which it takes nothing, or a stop signal, and the rest is dropped).
  // Returns false when door output could not be written to the screen
  // during the run: a failed write with some of it buffered or after the
  // failure. May be called again; never fails.
  virtual bool ScreenFlushAtEnd() = 0;

  // Whether the screen was given up during the run (it took nothing for
  // kScreenGiveUpMs, at the end of the run too). Never fails.
  virtual bool ScreenGivenUp() = 0;

  // ---- Time ---------------------------------------------------------------

  // The local date and time of day. Cheap. Never fails.
  virtual LocalTime Now() = 0;

  // Pauses for `ms` milliseconds, after handing pending output to the
  // system. A stop signal does not shorten it.
  virtual void Delay(unsigned ms) = 0;

  // ---- Files --------------------------------------------------------------
  // Paths are DOS-style: `\` and `/` separate, a leading drive letter and
  // colon is dropped, each component is matched without regard to letter
  // case (A..Z only; the first match in byte order wins). A FilePath may
  // begin with a Unix path taken as written, the DOS rules holding only
  // below it.

  // Whether an entry matches `pattern`, whose last component may hold the
  // wildcards * and ? where it is a DOS name (a path all as written names
  // one entry, exactly). Files and directories count. False on any error.
  virtual bool FindFirst(FilePath pattern) = 0;

  // The entries that match `pattern` as FindFirst() matches them, one at a
  // time in byte order of their names: the first name after `after` (empty:
  // the first of all) goes into `name` (the last component alone,
  // NUL-terminated); a name longer than `size` allows is passed over. False
  // when no further entry matches, or on any error.
  virtual bool FindNext(FilePath pattern, std::string_view after, char* name, std::size_t size) = 0;

  // Opens an existing regular file. On success *handle is valid.
  virtual FileError Open(FilePath path, OpenMode mode, FileHandle* handle) = 0;

  // Makes the regular file `path` holding the `size` bytes of `data`, only
  // when no entry has its name: an existing file is never replaced, emptied
  // or written. The file appears under its name whole and flushed to disk
  // (on POSIX written as a file without a name and linked in, or where the
  // file system offers no such file written beside it under a scratch name
  // that a later run takes away if this one is killed), so another program
  // that opens it never finds it empty or half written; only on a file
  // system without hard links is it made in place. kExists
  // when an entry has the name already, also one made at the same moment by
  // another program (nothing is changed); kNotFound when the directory is
  // not there; kAccessDenied when the directory cannot be written; kTooLarge
  // when `size` passes the file-size limit (nothing is made); kIo otherwise.
  // A failure leaves nothing behind under the name or beside it.
  virtual FileError CreateWhole(FilePath path, const void* data, std::size_t size) = 0;

  // Reads up to `size` bytes; *got < size only at the end of the file.
  virtual FileError Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) = 0;

  // Writes all `size` bytes at the current position, or fails; a failed
  // write may have put its first bytes in the file.
  virtual FileError Write(FileHandle handle, const void* data, std::size_t size) = 0;

  // Whether `size` bytes written at byte `offset` of the open file would go
  // in whole, as far as that can be known before writing: kTooLarge when
  // they would pass the file-size limit the door runs under (the write
  // would stop at the limit), kIo when the handle is not open, kNone
  // otherwise. Writes nothing. A record write-back asks first, so that it
  // is whole or does not happen.
  virtual FileError WriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size) = 0;

  // Takes the advisory lock for a change of the open file (on POSIX
  // flock(LOCK_EX) on the file itself): grdv-record takes the same one, so a
  // read, change and write-back made under it loses nobody's update. Held
  // until the handle is closed. A lock that is free is taken at once
  // (kNone), without a wait. While another program holds it, pending output
  // is handed to the system and the face waits for it as Wait() waits with
  // WaitFor::kNothing on `port` (0..3 when open; -1 for none), trying the
  // lock again every kLockRetryMs: kNone as soon as it is taken, else kBusy
  // once the port hangs up, a stop signal arrives, the system clock is set
  // or `max_ms` (at most kMaxWaitMs) pass, with *woke saying which as
  // Wait() says it (kFailed when the wait itself failed). No other program
  // can hold the door past that: the door runs its watchdogs between two
  // calls, as between two waits for a key, and a stop signal, a lost
  // carrier or the end of the caller's time ends the run there, the file
  // closed by its owner on the way out. A file system that has no such
  // locks (an NFS mount without its lock service) gives none and answers
  // kNoLocks at once: the file can be used, but nothing guards it against
  // another program's change. kIo when the handle is not open or the lock
  // cannot be taken otherwise. *woke is set only with kBusy.
  virtual FileError Lock(FileHandle handle, int port, unsigned max_ms, WakeReason* woke) = 0;

  // Moves the position to `offset` bytes from the start.
  virtual FileError Seek(FileHandle handle, std::uint32_t offset) = 0;

  // Makes everything written reach the disk.
  virtual FileError Sync(FileHandle handle) = 0;

  // Cuts the open file to its first `size` bytes: a record appended at the
  // end that could not be written whole is taken back, so the file holds
  // whole records only. A `size` beyond the end is a programming error.
  virtual FileError Truncate(FileHandle handle, std::uint32_t size) = 0;

  // Closes the handle; it is invalid afterwards whatever the outcome.
  virtual FileError Close(FileHandle handle) = 0;

  // ---- Directories --------------------------------------------------------

  // The current directory, NUL-terminated, in `buffer` of `size` bytes.
  // False when it cannot be read or does not fit.
  virtual bool GetCurrentDir(char* buffer, std::size_t size) = 0;

  // Makes `path` the current directory. False when it cannot be entered.
  virtual bool ChangeDir(std::string_view path) = 0;

  // ---- Command line -------------------------------------------------------

  // The number of parameters after the program name.
  virtual int ParamCount() = 0;

  // Parameter `index` (1..ParamCount()), as the process received it.
  virtual std::string_view ParamStr(int index) = 0;

  // ---- The host's settings ------------------------------------------------

  // The value the host gives `setting` (on POSIX the environment's
  // GRDV_DROPFILE, GRDV_HOME and GRDV_USERS); empty when it gives none.
  // Valid for the whole run. Never fails.
  virtual std::string_view Setting(HostSetting setting) = 0;

  // ---- Run log ------------------------------------------------------------

  // Whether the host names a run log. Without one the door forms no line,
  // so a run that ends at once does not read the clock, the time zone or
  // the directory for it. Never fails.
  virtual bool RunLogNamed() = 0;

  // Appends `line` (its line end included) to the run log the host names,
  // whole or not at all, so the lines of doors sharing a log never mix and
  // a line the file cannot take whole leaves nothing of it behind. True
  // when it went in whole or no log is named. A log that cannot be opened
  // or written answers false with its name and the reason in `problem`
  // (NUL-terminated, cut to `problem_size`), and holds none of the line;
  // the run goes on as before.
  virtual bool AppendRunLog(std::string_view line, char* problem, std::size_t problem_size) = 0;

  // ---- End of the run -----------------------------------------------------

  // Called once, after the exit procedures, with the run's exit code.
  // Gives pending link output a last bounded chance, restores every device
  // and terminal the run changed, flushes the screen as ScreenFlushAtEnd()
  // does. Never fails.
  virtual void Finish(int exit_code) = 0;
};

// Installs the face every later call reaches; returns the one before.
Platform* Install(Platform* face);

// The installed face, behind Sys().
extern Platform* g_installed_face;

// The installed face. Calling it with none installed is a programming error.
// The door asks for it around every character, so it is inline.
inline Platform& Sys() {
  return *g_installed_face;
}

}  // namespace platform
