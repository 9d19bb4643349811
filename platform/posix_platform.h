// The POSIX face: the platform the grendavo binary runs on.
//
// Its parts live in module-level state of their own files:
//   posix_platform.cpp  start-up wiring, files, clock, delay, directories,
//                       command line
//   posix_screen.cpp    the local screen (CP437 shown as UTF-8 on a UTF-8
//                       terminal, never written when it is the caller's link)
//   posix_link*.cpp     the four ports of GRDV_COM1..GRDV_COM4, telnet,
//                       carrier, waiting and the end-of-run drain
//   posix_keyboard.cpp  the local keyboard on a terminal or a plain input
//   posix_signals.cpp   the four stop signals and the broken pipe
#pragma once

#include "platform/platform.h"

namespace platform {

class PosixPlatform final : public Platform {
 public:
  // Opens descriptors 0..2 on /dev/null where closed, reads GRDV_COM1..4,
  // sets up the local screen, the keyboard and the signals.
  PosixPlatform(int argc, char** argv);

  DriverInfo LinkDetect(int port) override;
  std::uint16_t LinkStatus(int port) override;
  std::uint8_t LinkReceive(int port) override;
  std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size) override;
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
  int argc_;
  char** argv_;
};

}  // namespace platform
