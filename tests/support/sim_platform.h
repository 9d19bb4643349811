// The simulated face: the whole machine in memory for the unit tests.
//
// Files live in a scratch directory of the host (with the same DOS rules as
// the POSIX face); any file operation can be made to fail, a file-size
// limit set, and another program's change of a file scripted at a time. The
// clock is set by the test; local keys, bytes from the caller, carrier drops
// and settings of the system clock are scripted at simulated times. Wait()
// moves the clock to the earlier of its deadline and the next scripted
// event, Delay() moves it by its length, so long idle waits run in
// microseconds. The local screen can be made to take nothing for a while;
// one that takes nothing for kScreenGiveUpMs is given up as the POSIX
// face gives it up. Link output and the local screen are
// captured. Halt() ends a run by throwing through platform::RunDoor(), so a
// test watches a run end without its own process ending. A run whose clock
// runs far past anything scripted ends with kStalledExitCode, so a door
// that waits for what never comes fails its test instead of hanging it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Which file operation an injected failure hits: every call of the file,
// directory and run-log services the door makes.
enum class SimFileOp : std::uint8_t {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kSync,
  kClose,
  kRoom,
  kLock,
  kCreate,
  kFindFirst,
  kFindNext,
  kCurrentDir,  // GetCurrentDir
  kChangeDir,
  kRunLog,  // AppendRunLog
  kTruncate,
};
inline constexpr int kSimFileOps = 15;

// The kinds of failure a file call can be given: each error a file
// operation answers, and a write that stops partway through its changes.
// A call that answers only yes or no (a search, the current directory, a
// change of directory, the run log) answers no, whatever the kind.
enum class SimFault : std::uint8_t {
  kNotFound,
  kNotAFile,
  kAccessDenied,
  kIo,
  kTooLarge,
  kExists,
  // A write puts its bytes in the file up to the middle of those that
  // change what the file held there, then fails with kIo, as a disk that
  // fails in the middle of it; any other call fails with kIo.
  kWritePartway,
};
inline constexpr SimFault kSimFaults[] = {
    SimFault::kNotFound, SimFault::kNotAFile, SimFault::kAccessDenied, SimFault::kIo,
    SimFault::kTooLarge, SimFault::kExists,   SimFault::kWritePartway,
};

class SimPlatform final : public Platform {
 public:
  // The exit code with which a run ends when its simulated clock runs past
  // the stall limit: a door that waits for something never scripted ends
  // instead of spinning for ever.
  static constexpr int kStalledExitCode = 254;

  // Milliseconds since midnight of day 0 for a time of day.
  static constexpr std::int64_t TimeMs(int hour, int minute, int second = 0, int millis = 0) {
    return ((hour * 60LL + minute) * 60LL + second) * 1000LL + millis;
  }
  static constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

  // Files are taken from `scratch_dir`, which becomes the current directory.
  explicit SimPlatform(std::string scratch_dir);
  ~SimPlatform() override;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // ---- Set-up by the test ---------------------------------------------
  // Sets the time of day; the day the clock has run on to stays.
  void SetClock(int hour, int minute, int second, int millis = 0);
  void SetDate(int year, int month, int day);
  // Milliseconds since midnight of the simulated clock (days run on).
  std::int64_t ClockMs() const { return now_ms_; }
  // Sets the clock to `ms` since midnight of day 0.
  void SetClockMs(std::int64_t ms) { now_ms_ = ms; }

  // A driver answers on `port` (default: on every port). A port without a
  // driver is like the POSIX face's `none`: no carrier, output discarded.
  void SetDriver(int port, bool answers);
  // A local key that arrives at simulated time `at_ms` (default: now).
  void ScriptKey(std::uint8_t key, std::int64_t at_ms = -1);
  void ScriptKeys(std::string_view keys, std::int64_t at_ms = -1);
  // The local keyboard ends at `at_ms` (default: now), as standard input at
  // its end: the keys scripted before then are still read, none after it
  // (a key scripted later never comes), and a wait for input on no port
  // then wakes with kKeyboardEnded. Default: it never ends.
  void ScriptKeyboardEnd(std::int64_t at_ms = -1);
  // Bytes from the caller on `port` arriving at `at_ms` (default: now).
  void ScriptLinkInput(int port, std::string_view bytes, std::int64_t at_ms = -1);
  // The carrier of `port` drops at `at_ms` (default: now). It is reported
  // gone once every byte that arrived before the drop has been taken.
  void ScriptCarrierDrop(int port, std::int64_t at_ms = -1);
  // The port takes no output until `until_ms`.
  void BlockOutput(int port, std::int64_t until_ms);
  // A stop signal arrives at `at_ms` (default: now).
  void ScriptSignal(std::int64_t at_ms = -1);
  // At `at_ms` the system clock is set to `to_ms` (both on the simulated
  // clock; the events scripted stay at the times they were given). A wait
  // that sleeps then wakes with kClockSet; a delay goes on for the rest of
  // its length on the new clock.
  void ScriptClockSet(std::int64_t at_ms, std::int64_t to_ms);
  // The `nth` (1 = next) call of `op` from now on fails with `error`.
  void FailFile(SimFileOp op, FileError error, int nth = 1);
  // The `nth` write from now on puts its first `landed` bytes in the file
  // and then fails with kIo, as a disk that fills up in the middle of it.
  void FailWritePartway(std::size_t landed, int nth = 1);
  // The `nth` (1 = next) file call from now on, of whatever operation,
  // fails with `fault`: a sweep over every call a run makes.
  void FailFileCall(SimFault fault, int nth);
  // The file-size limit the door runs under: a write stops at it, the part
  // below it in the file, and fails with kTooLarge; WriteRoom() tells it
  // beforehand. Default: none.
  void SetFileSizeLimit(std::uint64_t bytes) { file_size_limit_ = bytes; }
  // `action` runs once the simulated clock has reached `at_ms`, at the
  // first wait or delay from then on, before the wait looks at anything:
  // another program changing a file while the door waits for the caller.
  void ScriptAction(std::function<void()> action, std::int64_t at_ms);
  // Every local screen write from the `nth` on fails (door output and
  // local-only text alike).
  void FailScreen(int nth = 1);
  // The local screen takes no door output until `until_ms`; once the door
  // has found it without room for kScreenGiveUpMs it is given up.
  void BlockScreen(std::int64_t until_ms) { screen_blocked_until_ = until_ms; }
  // The local screen takes door output that lies in a file straight from
  // the file, as a pipe does on Linux (default: never, as any other
  // screen). What it takes so is read from the file at once and counted
  // in ScreenFileRanges().
  void TakeScreenFromFiles(bool takes = true) { screen_takes_files_ = takes; }
  // The `nth` wait from now on fails.
  void FailWait(int nth = 1);
  // Reading the current directory fails while `fails` holds.
  void FailCurrentDir(bool fails = true) { current_dir_fails_ = fails; }
  void SetParams(std::vector<std::string> params);
  // The value the host gives `setting` (default: none).
  void SetSetting(HostSetting setting, std::string value) {
    settings_[static_cast<int>(setting)] = std::move(value);
  }
  // A run log is named (default: none); with `fails` appending to it fails.
  void SetRunLog(bool named, bool fails = false) {
    run_log_named_ = named;
    run_log_fails_ = fails;
  }
  // The run ends with kStalledExitCode once a wait or a delay finds the
  // clock past `limit_ms` (default: two simulated days after the start).
  void SetStallLimitMs(std::int64_t limit_ms) { stall_limit_ms_ = limit_ms; }

  // ---- What the run did -----------------------------------------------
  const std::string& LinkOutput(int port) const { return link_out_[port]; }
  const std::string& Screen() const { return screen_; }
  int ScreenFileRanges() const { return screen_file_ranges_; }
  // Every byte handed to LinkTransmit on `port`, with the clock at the time.
  struct SentByte {
    std::int64_t at_ms;
    std::uint8_t byte;
  };
  const std::vector<SentByte>& LinkLog(int port) const { return link_log_[port]; }
  // Every Wait(), in order.
  struct WaitRecord {
    std::int64_t from_ms;  // clock when the wait began
    std::int64_t to_ms;    // clock when it returned
    int port;
    WaitFor what;
    unsigned max_ms;
    WakeReason reason;
  };
  const std::vector<WaitRecord>& Waits() const { return waits_; }
  // Every Delay(), with the clock when it began.
  struct DelayRecord {
    std::int64_t at_ms;
    unsigned ms;
  };
  const std::vector<DelayRecord>& Delays() const { return delays_; }
  // Every LinkAdopt(), in order. The simulated links are scripted by the
  // test whatever the drop file names, so an adoption changes nothing else.
  struct AdoptRecord {
    int port;
    HostLink link;      // its `named` not kept: see `named` here
    std::string named;  // what an unusable link names
  };
  const std::vector<AdoptRecord>& Adoptions() const { return adoptions_; }
  // Every line appended to the run log, and how many appends were asked.
  const std::vector<std::string>& RunLogLines() const { return run_log_lines_; }
  int RunLogAppends() const { return run_log_appends_; }
  void ClearCaptures();
  // Drops every scripted event not taken yet (keys, caller bytes, carrier
  // drops, signals, clock settings, the keyboard's end), for a table of
  // cases on one face.
  void ForgetScript() { events_.clear(); }
  // How many times each file operation was called (successful or not).
  int FileCalls(SimFileOp op) const { return file_calls_[static_cast<int>(op)]; }
  // How many file calls were made, of every operation together.
  int AllFileCalls() const { return all_file_calls_; }
  // Whether the failure FailFileCall() asked for has struck; *op tells the
  // operation it struck.
  bool FileCallFailed(SimFileOp* op = nullptr) const {
    if (op != nullptr) *op = struck_op_;
    return struck_;
  }
  // How many of those calls were on a handle that held the lock.
  int LockedFileCalls(SimFileOp op) const { return locked_calls_[static_cast<int>(op)]; }
  // How many Lock() calls found the lock held by another and waited.
  int LockWaits() const { return lock_waits_; }
  // Files currently open.
  int OpenFiles() const { return static_cast<int>(open_handles_.size()); }
  // Link operations on `port` so far.
  int StatusCalls(int port) const { return status_calls_[port]; }
  int ReceiveCalls(int port) const { return receive_calls_[port]; }
  int TransmitCalls(int port) const { return transmit_calls_[port]; }
  // Scripted keys and caller bytes not taken yet (due or not).
  int KeysLeft() const;
  int LinkInputLeft(int port) const;
  bool Finished() const { return finished_; }
  int FinishedCode() const { return finished_code_; }
  std::int64_t FinishedAtMs() const { return finished_at_ms_; }
  bool Stalled() const { return stalled_; }
  int WaitCount() const { return wait_count_; }
  WakeReason LastWake() const { return last_wake_; }
  // The scratch directory as a host path.
  const std::string& ScratchDir() const { return scratch_; }
  // The simulated current directory as a host path.
  const std::string& CurrentDir() const { return cwd_; }

  // ---- Platform ---------------------------------------------------------
  DriverInfo LinkDetect(int port) override;
  std::uint16_t LinkStatus(int port) override;
  std::uint8_t LinkReceive(int port) override;
  std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size) override;
  void LinkFlush(int port) override;
  bool LinkCarrier(int port) override;
  void LinkAdopt(int port, const HostLink& link) override;
  WakeReason Wait(int port, WaitFor what, unsigned max_ms) override;
  bool StopRequested() override;
  bool KeyWaiting() override;
  std::uint8_t ReadKey() override;
  bool ScreenHasRoom(std::size_t size) override;
  bool ScreenWrite(const std::uint8_t* data, std::size_t size) override;
  bool ScreenWriteFromFile(FileHandle handle, std::uint64_t offset, std::size_t size) override;
  void ScreenWriteLocal(const std::uint8_t* data, std::size_t size) override;
  bool ScreenFlush() override;
  bool ScreenFlushAtEnd() override;
  bool ScreenGivenUp() override;
  LocalTime Now() override;
  void Delay(unsigned ms) override;
  bool FindFirst(FilePath pattern) override;
  bool FindNext(FilePath pattern, std::string_view after, char* name, std::size_t size) override;
  FileError Open(FilePath path, OpenMode mode, FileHandle* handle) override;
  FileError CreateWhole(FilePath path, const void* data, std::size_t size) override;
  FileError Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override;
  FileError Write(FileHandle handle, const void* data, std::size_t size) override;
  FileError WriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size) override;
  FileError Lock(FileHandle handle, int port, unsigned max_ms, WakeReason* woke) override;
  FileError Seek(FileHandle handle, std::uint32_t offset) override;
  FileError Sync(FileHandle handle) override;
  FileError Truncate(FileHandle handle, std::uint32_t size) override;
  FileError Close(FileHandle handle) override;
  bool GetCurrentDir(char* buffer, std::size_t size) override;
  bool ChangeDir(std::string_view path) override;
  int ParamCount() override;
  std::string_view ParamStr(int index) override;
  std::string_view Setting(HostSetting setting) override;
  bool RunLogNamed() override { return run_log_named_; }
  bool AppendRunLog(std::string_view line, char* problem, std::size_t problem_size) override;
  void Finish(int exit_code) override;

 private:
  enum class EventKind : std::uint8_t {
    kKey,
    kLinkByte,
    kCarrierDrop,
    kSignal,
    kClockSet,
    kKeyboardEnd,
  };
  struct Event {
    std::int64_t at_ms;
    EventKind kind;
    int port;
    std::uint8_t byte;
    std::int64_t to_ms = 0;  // kClockSet: the time the clock is set to
  };
  struct Injection {
    SimFileOp op;
    FileError error;
    int countdown;
    std::size_t landed = 0;  // a write: the bytes that reach the file first
  };
  // What a failing write puts in the file before it fails.
  struct Landing {
    std::size_t bytes = 0;
    bool through_changes = false;  // up to the middle of what it changes
  };
  struct Action {
    std::int64_t at_ms;
    std::function<void()> run;
  };

  static bool ValidPort(int port) { return port >= 0 && port < kPortCount; }
  std::int64_t At(std::int64_t at_ms) const { return at_ms < 0 ? now_ms_ : at_ms; }
  void AddEvent(Event e);
  // Counts a call of `op` on `handle` (kNoFile: none yet) and answers the
  // failure injected for it, if any (*landing: what a failing write puts in
  // the file first).
  FileError Injected(SimFileOp op, FileHandle handle = kNoFile, Landing* landing = nullptr);
  // The failure FailFileCall() asked for, when this call is the one.
  FileError StruckByCallFault(SimFileOp op, Landing* landing);
  // How many of the `size` bytes of `data` a write at the current position
  // of `handle` puts in the file before it fails halfway through what it
  // changes there.
  std::size_t HalfwayThroughChanges(FileHandle handle, const void* data, std::size_t size) const;
  void RunDueActions();
  // What a write of `size` bytes at the current position of `handle` may
  // put in the file below the file-size limit.
  std::size_t BelowSizeLimit(FileHandle handle, std::size_t size) const;
  // The first scripted event of `kind` (on `port` where it matters) that is
  // due now; events_.end() when there is none.
  std::vector<Event>::iterator FirstDue(EventKind kind, int port);
  bool KeyDue();
  // When the keyboard ends; -1 when it never does.
  std::int64_t KeyboardEndMs() const;
  // Whether the keyboard has ended with no key left to read.
  bool KeyboardEnded() const;
  bool LinkByteDue(int port);
  bool CarrierGone(int port) const;
  bool OutputBlocked(int port) const;
  bool SignalDue() const;
  // Sets the clock as every setting due by now says, in their order; true
  // when there was one.
  bool ApplyClockSets();
  // The time of the first setting of the clock scripted after now and no
  // later than `until_ms`; -1 when there is none.
  std::int64_t NextClockSet(std::int64_t until_ms) const;
  // Whether the screen takes nothing now, the door having found it so; a
  // screen found so for kScreenGiveUpMs is given up here.
  bool ScreenTakesNothing();
  // Why a wait on `port` for `what` would wake now, if it would.
  bool WakeNow(int port, WaitFor what, WakeReason* reason);
  // The earliest time after now at which a wait on `port` for `what` may
  // wake; -1 when nothing is scripted.
  std::int64_t NextWakeAfterNow(int port, WaitFor what) const;
  void CheckStall();
  bool IsOpen(FileHandle handle) const;

  std::string scratch_;
  std::string cwd_;
  std::int64_t now_ms_ = TimeMs(10, 0, 0);
  int year_ = 2026, month_ = 12, day_ = 22;
  bool driver_[kPortCount] = {true, true, true, true};
  std::vector<Event> events_;  // ordered by time, then as scripted; taken when due
  std::int64_t screen_blocked_until_ = 0;
  bool screen_stalled_ = false;  // the door found the screen without room
  std::int64_t screen_stalled_since_ = 0;
  bool screen_given_up_ = false;
  bool screen_takes_files_ = false;
  int screen_file_ranges_ = 0;
  std::int64_t blocked_until_[kPortCount] = {};
  std::vector<Injection> injections_;
  bool run_log_named_ = false;
  bool run_log_fails_ = false;
  int run_log_appends_ = 0;
  std::vector<std::string> run_log_lines_;
  int file_calls_[kSimFileOps] = {};
  int all_file_calls_ = 0;
  int call_fault_at_ = 0;  // the call FailFileCall() aims at; 0 for none
  SimFault call_fault_ = SimFault::kIo;
  bool struck_ = false;
  SimFileOp struck_op_ = SimFileOp::kOpen;
  int locked_calls_[kSimFileOps] = {};
  std::vector<FileHandle> open_handles_;
  std::vector<FileHandle> locked_handles_;
  int lock_waits_ = 0;
  std::uint64_t file_size_limit_ = UINT64_MAX;
  std::vector<Action> actions_;  // ordered by time; taken when run
  int screen_fail_at_ = 0;
  int screen_writes_ = 0;
  bool screen_failed_ = false;
  bool screen_lost_door_output_ = false;
  int wait_fail_at_ = 0;
  int wait_count_ = 0;
  bool current_dir_fails_ = false;
  WakeReason last_wake_ = WakeReason::kDeadline;
  std::string link_out_[kPortCount];
  std::vector<SentByte> link_log_[kPortCount];
  int status_calls_[kPortCount] = {};
  int receive_calls_[kPortCount] = {};
  int transmit_calls_[kPortCount] = {};
  std::vector<WaitRecord> waits_;
  std::vector<DelayRecord> delays_;
  std::vector<AdoptRecord> adoptions_;
  std::string settings_[4];
  std::string screen_;
  std::vector<std::string> params_;
  bool finished_ = false;
  int finished_code_ = -1;
  std::int64_t finished_at_ms_ = -1;
  std::int64_t stall_limit_ms_ = TimeMs(10, 0, 0) + 2 * kDayMs;
  bool stalled_ = false;
};

}  // namespace platform
