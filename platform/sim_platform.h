// The simulated face: the whole machine in memory for the unit tests.
//
// Files live in a scratch directory of the host (with the same DOS rules as
// the POSIX face) and any file operation can be made to fail. The clock is
// set by the test; local keys, bytes from the caller and carrier drops are
// scripted at simulated times. Wait() moves the clock to the earlier of its
// deadline and the next scripted event, Delay() moves it by its length, so
// long idle waits run in microseconds. Link output and the local screen are
// captured. Halt() ends a run by throwing through platform::RunDoor(), so a
// test watches a run end without its own process ending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Which file operation an injected failure hits.
enum class SimFileOp : std::uint8_t { kOpen, kRead, kWrite, kSeek, kSync, kClose };

class SimPlatform final : public Platform {
 public:
  // Files are taken from `scratch_dir`, which becomes the current directory.
  explicit SimPlatform(std::string scratch_dir);

  // ---- Set-up by the test ---------------------------------------------
  void SetClock(int hour, int minute, int second, int millis = 0);
  void SetDate(int year, int month, int day);
  // Milliseconds since midnight of the simulated clock (days run on).
  std::int64_t ClockMs() const { return now_ms_; }

  // A driver answers on `port` (default: on every port).
  void SetDriver(int port, bool answers);
  // A local key that arrives at simulated time `at_ms` (default: now).
  void ScriptKey(std::uint8_t key, std::int64_t at_ms = -1);
  void ScriptKeys(std::string_view keys, std::int64_t at_ms = -1);
  // Bytes from the caller on `port` arriving at `at_ms` (default: now).
  void ScriptLinkInput(int port, std::string_view bytes, std::int64_t at_ms = -1);
  // The carrier of `port` drops at `at_ms` (default: now).
  void ScriptCarrierDrop(int port, std::int64_t at_ms = -1);
  // The port takes no output until `until_ms`.
  void BlockOutput(int port, std::int64_t until_ms);
  // A stop signal arrives at `at_ms` (default: now).
  void ScriptSignal(std::int64_t at_ms = -1);
  // The `nth` (1 = next) call of `op` from now on fails with `error`.
  void FailFile(SimFileOp op, FileError error, int nth = 1);
  // Every local screen write from the `nth` on fails.
  void FailScreen(int nth = 1);
  // The `nth` wait from now on fails.
  void FailWait(int nth = 1);
  void SetParams(std::vector<std::string> params);

  // ---- What the run did -----------------------------------------------
  const std::string& LinkOutput(int port) const { return link_out_[port]; }
  const std::string& Screen() const { return screen_; }
  void ClearCaptures();
  // How many times each file operation was called (successful or not).
  int FileCalls(SimFileOp op) const { return file_calls_[static_cast<int>(op)]; }
  // Files currently open.
  int OpenFiles() const { return open_files_; }
  bool Finished() const { return finished_; }
  int FinishedCode() const { return finished_code_; }
  int WaitCount() const { return wait_count_; }
  WakeReason LastWake() const { return last_wake_; }
  // The scratch directory as a host path.
  const std::string& ScratchDir() const { return scratch_; }

  // ---- Platform ---------------------------------------------------------
  DriverInfo LinkDetect(int port) override;
  std::uint16_t LinkStatus(int port) override;
  std::uint8_t LinkReceive(int port) override;
  std::uint16_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size) override;
  void LinkFlush(int port) override;
  bool LinkCarrier(int port) override;
  WakeReason Wait(int port, WaitFor what, unsigned max_ms) override;
  bool StopRequested() override;
  bool KeyWaiting() override;
  std::uint8_t ReadKey() override;
  bool ScreenWrite(const std::uint8_t* data, std::size_t size) override;
  bool ScreenFlush() override;
  LocalTime Now() override;
  void Delay(unsigned ms) override;
  bool FindFirst(std::string_view pattern) override;
  FileError Open(std::string_view path, OpenMode mode, FileHandle* handle) override;
  FileError Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override;
  FileError Write(FileHandle handle, const void* data, std::size_t size) override;
  FileError Seek(FileHandle handle, std::uint32_t offset) override;
  FileError Sync(FileHandle handle) override;
  FileError Close(FileHandle handle) override;
  bool GetCurrentDir(char* buffer, std::size_t size) override;
  bool ChangeDir(std::string_view path) override;
  int ParamCount() override;
  std::string_view ParamStr(int index) override;
  void Finish(int exit_code) override;

 private:
  struct Event {
    std::int64_t at_ms;
    enum Kind : std::uint8_t { kKey, kLinkByte, kCarrierDrop, kSignal } kind;
    int port;
    std::uint8_t byte;
  };
  struct Injection {
    SimFileOp op;
    FileError error;
    int countdown;
  };

  std::int64_t At(std::int64_t at_ms) const { return at_ms < 0 ? now_ms_ : at_ms; }
  FileError Injected(SimFileOp op);
  bool Due(const Event& e) const { return e.at_ms <= now_ms_; }
  bool KeyDue() const;
  bool LinkByteDue(int port) const;
  bool CarrierGone(int port) const;
  std::int64_t NextEventAfterNow() const;

  std::string scratch_;
  std::string cwd_;
  std::int64_t now_ms_ = 10 * 3600 * 1000;
  int year_ = 2026, month_ = 12, day_ = 22;
  bool driver_[kPortCount] = {true, true, true, true};
  std::vector<Event> events_;  // in the order scripted; taken when due
  std::int64_t blocked_until_[kPortCount] = {};
  std::vector<Injection> injections_;
  int file_calls_[6] = {};
  int open_files_ = 0;
  int screen_fail_at_ = 0;
  int screen_writes_ = 0;
  bool screen_failed_ = false;
  int wait_fail_at_ = 0;
  int wait_count_ = 0;
  WakeReason last_wake_ = WakeReason::kDeadline;
  std::string link_out_[kPortCount];
  std::string screen_;
  std::vector<std::string> params_;
  bool finished_ = false;
  int finished_code_ = -1;
  bool stop_ = false;
};

}  // namespace platform
