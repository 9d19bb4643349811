#include "platform/posix_link.h"

#include "platform/posix_parts.h"

namespace platform::posix {

void LinksConfigure() {}
bool AnyPortIsStdio() { return false; }
bool LinkSharesFileWith(int) { return false; }
void LinksFlushAll() {}
void LinksFinish() {}

DriverInfo LinkDetect(int port) {
  DriverInfo info;
  if (port == 0) info = {true, 0x1B, 5};
  return info;
}
std::uint16_t LinkStatus(int) { return kStatusOutputEmpty; }
std::uint8_t LinkReceive(int) { return 0; }
std::uint16_t LinkTransmit(int, const std::uint8_t*, std::size_t) { return kStatusOutputEmpty; }
void LinkFlush(int) {}
bool LinkCarrier(int) { return false; }
WakeReason Wait(int, WaitFor, unsigned) { return WakeReason::kDeadline; }

}  // namespace platform::posix
