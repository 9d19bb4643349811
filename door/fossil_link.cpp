#include "door/fossil_link.h"

#include "door/door_state.h"
#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/file_lock.h"
#include "runtime/io_check.h"

namespace {

constexpr char kBell = 7;

// Set while MinuteTick rings its bells. A wait for room entered from there
// must not count another minute: that would tick inside the tick.
bool g_ringing_bells = false;

std::uint16_t& StatusSlot(std::uint8_t port) {
  return Door.PortStatus[port & 3];
}

void CheckCarrier() {
  if (!CarrierDetect()) platform::Halt(platform::kExitCarrierLost);
}

// The flag is lowered however the bells end: a hang-up while they wait for
// room ends the run from inside them, and a later run must count its
// minutes again.
struct RingingBells {
  RingingBells() { g_ringing_bells = true; }
  ~RingingBells() { g_ringing_bells = false; }
  RingingBells(const RingingBells&) = delete;
  RingingBells& operator=(const RingingBells&) = delete;
};

void RingBells(int count) {
  RingingBells ringing;
  for (int i = 0; i < count; ++i) SendChar(kBell);
}

// The checks of one pass of a wait for room, made before the test for
// room: a hang-up makes the port report room, so a wait it ended must end
// the run. A stop signal ends it in either mode; in a remote run so does a
// lost carrier, and the minutes are counted, except in a wait entered from
// the bells of a minute tick, which must not tick inside the tick.
void CheckWhileWaitingForRoom() {
  CheckStopSignal();
  if (Door.LocalMode) return;
  if (g_ringing_bells) {
    CheckCarrier();
  } else {
    CheckWatchdogs();
  }
}

// Sleeps until `what` may have room, or the next check is due.
void SleepForRoom(int port, platform::WaitFor what, FailSite site) {
  platform::WakeReason why = platform::Sys().Wait(port, what, WaitSliceMs());
  if (why == platform::WakeReason::kFailed) Fail(FailureCode::kWaitError, site, FailOp::kWait);
}

}  // namespace

// The caller's terminal may be slow to drain; while the door waits for room
// it still watches the carrier and the clock, so a caller who hangs up or
// runs out of time is not held on a stuck port.
void WaitForRoom() {
  if (OutputBufferEmpty()) return;
  for (;;) {
    CheckWhileWaitingForRoom();
    if (OutputBufferEmpty()) return;
    SleepForRoom(Door.PortIndex, platform::WaitFor::kRoom, FailSite::kLink);
  }
}

// The local screen may take output slowly, or take none (a pipe nobody
// reads): the door waits for it as for the link, so a caller who hangs up
// or runs out of time is not held on a stuck screen.
void WaitForScreenRoom(std::size_t size) {
  if (platform::Sys().ScreenHasRoom(size)) return;
  for (;;) {
    CheckWhileWaitingForRoom();
    if (platform::Sys().ScreenHasRoom(size)) return;
    SleepForRoom(Door.LocalMode ? -1 : Door.PortIndex, platform::WaitFor::kScreen,
                 FailSite::kLocalScreen);
  }
}

// The checks come after each try, so a lock that is free is taken at once
// and a run that waits ends at the first check that finds a reason: the
// try sleeps until the next change of the clock's minute at the latest,
// and a hang-up or a stop signal wakes it at once.
void WaitForFileLock(platform::FileHandle file, FailSite site) {
  for (;;) {
    const int port = Door.LocalMode ? -1 : Door.PortIndex;
    if (TryLockFor(file, site, port, WaitSliceMs())) return;
    CheckWatchdogs();
  }
}

void FossilInit(std::uint8_t port) {
  Door.FossilPresent = false;
  platform::DriverInfo info = platform::Sys().LinkDetect(port);
  Door.FossilPresent = info.answered;
  Door.FossilMaxFunction = info.max_function;
  Door.FossilRevision = info.revision;
}

bool DetectFossil() {
  FossilInit(Door.PortIndex);
  return Door.FossilPresent;
}

char FossilReceive(std::uint8_t port) {
  return static_cast<char>(platform::Sys().LinkReceive(port));
}

bool FossilInputReady(std::uint8_t port) {
  std::uint16_t word = platform::Sys().LinkStatus(port);
  StatusSlot(port) = word;
  return (word & platform::kStatusCharWaiting) != 0;
}

bool RemoteCharReady() {
  return FossilInputReady(Door.PortIndex);
}

std::uint16_t FossilStatus() {
  return platform::Sys().LinkStatus(Door.PortIndex);
}

bool OutputBufferEmpty() {
  return (FossilStatus() & platform::kStatusOutputEmpty) != 0;
}

// Nothing reads the word a transmit would leave in PortStatus, so no
// status request follows the character: the look for room before it is
// the only one.
void SendChar(char c) {
  do {
    WaitForRoom();
  } while (TransmitAvailable(&c, 1) == 0);
}

std::size_t TransmitAvailable(const char* data, std::size_t size) {
  return platform::Sys().LinkTransmit(Door.PortIndex, reinterpret_cast<const std::uint8_t*>(data),
                                      size);
}

bool CarrierDetect() {
  return platform::Sys().LinkCarrier(Door.PortIndex);
}

void CheckWatchdogs() {
  CheckStopSignal();
  if (Door.LocalMode) return;
  CheckCarrier();
  platform::LocalTime now = platform::Sys().Now();
  std::uint16_t minute = static_cast<std::uint16_t>(now.hour * 60 + now.minute);
  if (minute != Door.LastMinute) {
    Door.LastMinute = minute;
    MinuteTick();
  }
}

void MinuteTick() {
  // Counted wide: a budget already at the bottom of the 16-bit range must
  // end the run, not wrap round to a full one.
  int left = Door.OnLine.MinutesLeft - 1;
  Door.OnLine.MinutesLeft = static_cast<std::int16_t>(left < -32768 ? -32768 : left);
  if (left < 1) platform::Halt(platform::kExitTimeUsedUp);
  if (!Door.WaitingForKey) return;
  --Door.IdleCountdown;
  if (Door.IdleCountdown == 1) RingBells(1);
  if (Door.IdleCountdown == 0) {
    RingBells(3);
    platform::Sys().Delay(1000);
    platform::Halt(platform::kExitInactive);
  }
}

void CheckStopSignal() {
  if (platform::Sys().StopRequested()) platform::Halt(platform::kExitCarrierLost);
}

unsigned WaitSliceMs() {
  platform::LocalTime now = platform::Sys().Now();
  unsigned into_minute = now.second * 1000u + now.millis;
  return into_minute >= 60000u ? 1u : 60000u - into_minute;
}
