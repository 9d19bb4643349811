// The PosixPlatform's link, wait and keyboard operations, handed to the
// link, keyboard and signal parts.
#include "platform/posix_link.h"
#include "platform/posix_platform.h"

namespace platform {

// The posix:: qualifier is needed here and in the methods below: a bare LinkDetect(port) would
// find this member first and call itself without end.
DriverInfo PosixPlatform::LinkDetect(int port) {
  return posix::LinkDetect(port);
}
std::uint16_t PosixPlatform::LinkStatus(int port) {
  return posix::LinkStatus(port);
}
std::uint8_t PosixPlatform::LinkReceive(int port) {
  return posix::LinkReceive(port);
}
// The count comes back as posix::LinkTransmit() gives it; nothing here retries or loops, so a
// caller must compare it with size itself.
std::size_t PosixPlatform::LinkTransmit(int port, const std::uint8_t* data, std::size_t size) {
  return posix::LinkTransmit(port, data, size);
}
void PosixPlatform::LinkFlush(int port) {
  posix::LinkFlush(port);
}
bool PosixPlatform::LinkCarrier(int port) {
  return posix::LinkCarrier(port);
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

}  // namespace platform
