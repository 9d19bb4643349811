// The caller's link on the POSIX face: the four ports of GRDV_COM1..4.
// Internal to the POSIX face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

DriverInfo LinkDetect(int port);
std::uint16_t LinkStatus(int port);
std::uint8_t LinkReceive(int port);
std::uint16_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size);
void LinkFlush(int port);
bool LinkCarrier(int port);
WakeReason Wait(int port, WaitFor what, unsigned max_ms);

bool KeyWaiting();
std::uint8_t ReadKey();

bool StopRequested();

}  // namespace platform::posix
