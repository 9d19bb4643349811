#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/exit_codes.h"
#include "platform/posix/clock.h"
#include "platform/posix/dos_path_lookup.h"
#include "platform/posix/file_io.h"
#include "platform/posix/files.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/link_io.h"
#include "platform/posix/port_table.h"
#include "platform/posix/run_log_file.h"
#include "platform/posix/screen.h"
#include "platform/posix/signals.h"
#include "platform/posix/wait.h"
#include "platform/run_end.h"

namespace platform {
namespace {

// Every descriptor 0..2 that is closed is opened on /dev/null, so that no
// file the door opens later can land on standard input, output or error
// and receive the local screen's text or be read as keys.
void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) continue;
    // The lowest free number is taken, and the lower ones are open by now,
    // so this is `fd` itself; the check only guards against surprises.
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// GRDV_SCREEN, when set, takes the local screen away from standard output
// and error: "none" sends it nowhere, any other value names a file it is
// appended to. A host that shows the door's standard error to the caller
// (Synchronet's Standard I/O) is given nowhere, so the caller sees no
// local-only line. A file that cannot be opened sends it nowhere too, and
// the run log notes the screen as given up.
struct ScreenSetting {
  bool given = false;
  int file = -1;  // the opened file; -1: nowhere
  bool unopened = false;
};
ScreenSetting g_screen_setting;

void ReadScreenSetting() {
  const char* value = std::getenv("GRDV_SCREEN");
  if (value == nullptr || *value == '\0') return;
  g_screen_setting.given = true;
  if (std::string_view(value) == "none") return;
  g_screen_setting.file = open(value, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0666);
  g_screen_setting.unopened = g_screen_setting.file < 0;
}

// The local screen is standard output, or standard error when the caller
// is on standard input and output; it stays silent when it is the same
// open file as a caller's link, so that local-only text never reaches the
// caller.
int ScreenFd(bool caller_on_stdio) {
  if (g_screen_setting.file >= 0) return g_screen_setting.file;
  return caller_on_stdio ? STDERR_FILENO : STDOUT_FILENO;
}

bool ScreenSilent(int fd) {
  if (g_screen_setting.given && g_screen_setting.file < 0) return true;
  return posix::LinkSharesFileWith(fd);
}

void StartScreen(bool caller_on_stdio) {
  ReadScreenSetting();
  int fd = ScreenFd(caller_on_stdio);
  posix::ScreenStart(fd, ScreenSilent(fd));
  if (g_screen_setting.unopened) posix::ScreenMarkGivenUp();
}

// "■ Cannot open COM2 (/dev/ttyS1): " and the system's reason, on the
// local screen alone; then the run ends through the normal exit path. A
// link whose opening a stop signal cut short has no reason to give: the
// run ends on the signal.
[[noreturn]] void EndCannotOpen(const posix::OpenFailure& failure) {
  if (failure.stopped) Halt(kExitCarrierLost);
  std::string line = "\xFE Cannot open COM";
  line += static_cast<char>('1' + failure.port);
  line += " (";
  line += failure.shown;
  line += "): ";
  line += failure.reason;
  line += "\r\n";
  posix::ScreenPutLocal(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  Halt(kExitCarrierLost, line);
}

// A link is opened by the first operation that needs it: receive,
// transmit or carrier.
void OpenOnNeed(int port) {
  if (!posix::LinkAwaitsOpening(port)) return;
  posix::OpenFailure failure = posix::LinkOpen(port);
  if (failure.failed) EndCannotOpen(failure);
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {
  FillStandardDescriptors();
  // Before the door opens anything of its own (the time zone, the signals'
  // pipe): the `fd:N` descriptors open now are the ones the host passed.
  posix::LinksConfigure();
  posix::ClockStart();
  bool caller_on_stdio = posix::AnyPortIsStdio();
  StartScreen(caller_on_stdio);
  // The handlers come first, so a stop that arrives as the terminal is
  // switched still ends the run the normal way, which switches it back.
  posix::SignalsStart();
  posix::KeyboardStart(!caller_on_stdio);
}

DriverInfo PosixPlatform::LinkDetect(int port) {
  return posix::LinkDetect(port);
}

std::uint16_t PosixPlatform::LinkStatus(int port) {
  return posix::LinkStatus(port);
}

std::uint8_t PosixPlatform::LinkReceive(int port) {
  OpenOnNeed(port);
  return posix::LinkReceive(port);
}

std::size_t PosixPlatform::LinkTransmit(int port, const std::uint8_t* data, std::size_t size) {
  OpenOnNeed(port);
  return posix::LinkTransmit(port, data, size);
}

void PosixPlatform::LinkFlush(int port) {
  posix::LinkFlush(port);
}

bool PosixPlatform::LinkCarrier(int port) {
  OpenOnNeed(port);
  return posix::LinkCarrier(port);
}

void PosixPlatform::LinkAdopt(int port, const HostLink& link) {
  if (!posix::LinkAdopt(port, link)) return;
  // The screen and the keyboard were chosen for the links the settings
  // named; the caller may now be where one of them is.
  bool caller_on_stdio = posix::AnyPortIsStdio();
  if (caller_on_stdio) {
    posix::KeyboardRestore();
    posix::KeyboardStart(false);
  }
  int fd = ScreenFd(caller_on_stdio);
  posix::ScreenMove(fd, ScreenSilent(fd));
  if (g_screen_setting.unopened) posix::ScreenMarkGivenUp();
}

WakeReason PosixPlatform::Wait(int port, WaitFor what, unsigned max_ms) {
  return posix::Wait(port, what, max_ms);
}

bool PosixPlatform::StopRequested() {
  return posix::StopRequested();
}

bool PosixPlatform::KeyWaiting() {
  return posix::KeyWaiting();
}

std::uint8_t PosixPlatform::ReadKey() {
  return posix::ReadKey();
}

bool PosixPlatform::ScreenHasRoom(std::size_t size) {
  return posix::ScreenHasRoom(size);
}

bool PosixPlatform::ScreenWrite(const std::uint8_t* data, std::size_t size) {
  return posix::ScreenPut(data, size);
}

bool PosixPlatform::ScreenWriteFromFile(FileHandle handle, std::uint64_t offset, std::size_t size) {
  return posix::ScreenPutFromFile(handle, offset, size);
}

void PosixPlatform::ScreenWriteLocal(const std::uint8_t* data, std::size_t size) {
  posix::ScreenPutLocal(data, size);
}

bool PosixPlatform::ScreenFlush() {
  return posix::ScreenHandOver();
}

bool PosixPlatform::ScreenFlushAtEnd() {
  posix::ScreenDrain();
  return !posix::ScreenLostDoorOutput();
}

bool PosixPlatform::ScreenGivenUp() {
  return posix::ScreenGivenUp();
}

LocalTime PosixPlatform::Now() {
  return posix::LocalNow();
}

void PosixPlatform::Delay(unsigned ms) {
  posix::Pause(ms);
}

bool PosixPlatform::FindFirst(FilePath pattern) {
  return posix::DosFindFirst("", pattern);
}

bool PosixPlatform::FindNext(FilePath pattern, std::string_view after, char* name,
                             std::size_t size) {
  return posix::DosFindNext("", pattern, after, name, size);
}

FileError PosixPlatform::Open(FilePath path, OpenMode mode, FileHandle* handle) {
  return posix::OpenFile(path, mode, handle);
}

FileError PosixPlatform::CreateWhole(FilePath path, const void* data, std::size_t size) {
  return posix::CreateFile(path, data, size);
}

FileError PosixPlatform::Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  return posix::HostRead(handle, buffer, size, got);
}

FileError PosixPlatform::Write(FileHandle handle, const void* data, std::size_t size) {
  return posix::HostWrite(handle, data, size);
}

FileError PosixPlatform::WriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size) {
  return posix::HostWriteRoom(handle, offset, size);
}

FileError PosixPlatform::Lock(FileHandle handle, int port, unsigned max_ms, WakeReason* woke) {
  return posix::WaitForLock(handle, port, max_ms, woke);
}

FileError PosixPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  return posix::HostSeek(handle, offset);
}

FileError PosixPlatform::Sync(FileHandle handle) {
  return posix::HostSync(handle);
}

FileError PosixPlatform::Truncate(FileHandle handle, std::uint32_t size) {
  return posix::HostTruncate(handle, size);
}

FileError PosixPlatform::Close(FileHandle handle) {
  posix::ScreenFileClosed(handle);
  return posix::HostClose(handle);
}

bool PosixPlatform::GetCurrentDir(char* buffer, std::size_t size) {
  return posix::CurrentDir(buffer, size);
}

bool PosixPlatform::ChangeDir(std::string_view path) {
  return posix::ChangeDir(path);
}

int PosixPlatform::ParamCount() {
  return argc_ > 1 ? argc_ - 1 : 0;
}

std::string_view PosixPlatform::ParamStr(int index) {
  if (index < 1 || index > ParamCount() || argv_[index] == nullptr) return {};
  return argv_[index];
}

std::string_view PosixPlatform::Setting(HostSetting setting) {
  const char* value = nullptr;
  switch (setting) {
    case HostSetting::kDropFile:
      value = std::getenv("GRDV_DROPFILE");
      break;
    case HostSetting::kHome:
      value = std::getenv("GRDV_HOME");
      break;
    case HostSetting::kUsers:
      value = std::getenv("GRDV_USERS");
      break;
    case HostSetting::kUserNumber:
      value = std::getenv("GRDV_USERNUMBER");
      break;
  }
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool PosixPlatform::RunLogNamed() {
  return posix::RunLogNamed();
}

bool PosixPlatform::AppendRunLog(std::string_view line, char* problem, std::size_t problem_size) {
  return posix::RunLogAppend(line, problem, problem_size);
}

void PosixPlatform::Finish(int /*exit_code*/) {
  posix::LinksFinish();
  posix::KeyboardRestore();
  posix::ScreenDrain();
}

}  // namespace platform
