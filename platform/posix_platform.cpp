// The POSIX face's start-up wiring and its plain services: files and
// directories under the DOS rules, the clock, the pause, the command line
// and the end of the run. The link, the wait, the keyboard and the signals
// live in their own files.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos_paths.h"
#include "platform/posix_parts.h"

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

// The broken-down local time of the last second asked for: the time-zone
// conversion runs once a second at most, however often the door looks.
struct ClockCache {
  time_t second = -1;
  LocalTime local;
};
ClockCache g_clock;

LocalTime ToLocalTime(time_t second) {
  struct tm parts {};
  LocalTime local;
  if (localtime_r(&second, &parts) == nullptr) return local;
  local.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  local.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
  local.day = static_cast<std::uint8_t>(parts.tm_mday);
  local.hour = static_cast<std::uint8_t>(parts.tm_hour);
  local.minute = static_cast<std::uint8_t>(parts.tm_min);
  // A leap second is shown as the last second of its minute.
  local.second = static_cast<std::uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  return local;
}

void SleepFully(unsigned ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // An absolute deadline keeps a signal from stretching or shortening the
  // pause: the sleep resumes for exactly what is left.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// The current directory as GetCurrentDir() last reported it. The door hands
// it back to ChangeDir() to return there, and it is a host path already:
// read by the DOS rules it could lead to a sibling that differs only in
// letter case, or be split at a backslash in a name.
char g_reported_dir[kMaxHostPath] = "";

FileError OpenDosPath(std::string_view path, OpenMode mode, FileHandle* handle) {
  *handle = kNoFile;
  char host_path[kMaxHostPath];
  if (!ResolveDosPath("", path, host_path, sizeof host_path)) return FileError::kNotFound;
  return HostOpen(host_path, mode, handle);
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {
  FillStandardDescriptors();
  tzset();
  posix::LinksConfigure();
  posix::ScreenStart(posix::AnyPortIsStdio());
  // The handlers come first, so a stop that arrives as the terminal is
  // switched still ends the run the normal way, which switches it back.
  posix::SignalsStart();
  posix::KeyboardStart(!posix::AnyPortIsStdio());
}

bool PosixPlatform::ScreenWrite(const std::uint8_t* data, std::size_t size) {
  return posix::ScreenPut(data, size);
}

bool PosixPlatform::ScreenFlush() {
  return posix::ScreenDrain();
}

LocalTime PosixPlatform::Now() {
  timespec now;
  // The coarse clock is read from memory the kernel keeps up to date: a
  // check before every text may read it, and a few milliseconds of
  // lateness at a minute change show nowhere.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != g_clock.second) {
    g_clock.second = now.tv_sec;
    g_clock.local = ToLocalTime(now.tv_sec);
  }
  LocalTime local = g_clock.local;
  local.millis = static_cast<std::uint16_t>(now.tv_nsec / 1000000L);
  return local;
}

void PosixPlatform::Delay(unsigned ms) {
  posix::LinksFlushAll();
  // A screen failure sticks and is reported by the next screen write.
  posix::ScreenDrain();
  SleepFully(ms);
}

bool PosixPlatform::FindFirst(std::string_view pattern) {
  return DosFindFirst("", pattern);
}

FileError PosixPlatform::Open(std::string_view path, OpenMode mode, FileHandle* handle) {
  return OpenDosPath(path, mode, handle);
}

FileError PosixPlatform::Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  return HostRead(handle, buffer, size, got);
}

FileError PosixPlatform::Write(FileHandle handle, const void* data, std::size_t size) {
  return HostWrite(handle, data, size);
}

FileError PosixPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  return HostSeek(handle, offset);
}

FileError PosixPlatform::Sync(FileHandle handle) {
  return HostSync(handle);
}

FileError PosixPlatform::Close(FileHandle handle) {
  return HostClose(handle);
}

bool PosixPlatform::GetCurrentDir(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0 || getcwd(buffer, size) == nullptr) return false;
  std::size_t length = std::strlen(buffer);
  if (length < sizeof g_reported_dir) {
    std::memcpy(g_reported_dir, buffer, length + 1);
  } else {
    g_reported_dir[0] = '\0';
  }
  return true;
}

bool PosixPlatform::ChangeDir(std::string_view path) {
  if (g_reported_dir[0] != '\0' && path == g_reported_dir) return chdir(g_reported_dir) == 0;
  char host_path[kMaxHostPath];
  if (!ResolveDosPath("", path, host_path, sizeof host_path)) return false;
  return chdir(host_path) == 0;
}

int PosixPlatform::ParamCount() {
  return argc_ > 1 ? argc_ - 1 : 0;
}

std::string_view PosixPlatform::ParamStr(int index) {
  if (index < 1 || index > ParamCount() || argv_[index] == nullptr) return {};
  return argv_[index];
}

void PosixPlatform::Finish(int /*exit_code*/) {
  posix::LinksFinish();
  posix::KeyboardRestore();
  posix::ScreenDrain();
}

}  // namespace platform
