// The POSIX face: the platform the grendavo binary runs on.
//
// PosixPlatform wires the face's parts to the door's interface; each part
// keeps its module state in its own files:
//   clock.h          monotonic milliseconds, the local date and time, sleep
//   port_settings.h  GRDV_COM1..GRDV_COM4 read into port settings
//   telnet.h         the telnet protocol, both ways
//   link_opening.h   devices, inherited descriptors and TCP connections
//                    opened and closed, their settings given back
//   port_table.h     the four ports' records
//   link_io.h        buffers, status, receive and transmit, carrier
//   link_drain.h     the end of the run for the links
//   keyboard.h       the local keyboard on a terminal or a plain input
//   screen.h         the local screen (CP437 shown as UTF-8 on a UTF-8
//                    terminal, never written when it is the caller's link)
//   signals.h        the four stop signals and the broken pipe
//   wait.h           the one wait, on link, keyboard and signals, and the
//                    pause
//   dos_path_lookup.h  DOS paths looked up in the Unix directories
//   file_io.h        reads, writes, locks and closes of open files
//   files.h          files and directories under the DOS rules
//   run_log_file.h   the run log that GRDV_LOG names
#pragma once

#include "platform/platform.h"

namespace platform {

class PosixPlatform final : public Platform {
 public:
  // Opens descriptors 0..2 on /dev/null where closed, reads GRDV_COM1..4,
  // chooses the local screen (standard error when a port is `stdio`,
  // silent when it is the caller's link), installs the signal handlers
  // and sets up the keyboard (none when a port is `stdio`). Opens no link.
  PosixPlatform(int argc, char** argv);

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
  bool RunLogNamed() override;
  bool AppendRunLog(std::string_view line, char* problem, std::size_t problem_size) override;
  void Finish(int exit_code) override;

 private:
  int argc_;
  char** argv_;
};

}  // namespace platform
