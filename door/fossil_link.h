// The link to the caller and the watchdogs that guard a remote run: carrier,
// minutes left and idle time. Everything goes through the platform's serial
// operations for the port index in DoorState.
#pragma once

#include <cstddef>
#include <cstdint>

// Initialises the driver for `port`: FossilPresent, FossilMaxFunction,
// FossilRevision.
void FossilInit(std::uint8_t port);
// FossilInit(PortIndex); returns FossilPresent.
bool DetectFossil();

// One received character of `port`; only after a character was reported.
char FossilReceive(std::uint8_t port);
// Status request for `port`; stores the word in PortStatus[port].
bool FossilInputReady(std::uint8_t port);
// FossilInputReady(PortIndex).
bool RemoteCharReady();
// The status word of PortIndex, not stored.
std::uint16_t FossilStatus();
bool OutputBufferEmpty();
// Waits for room on PortIndex, then hands over one character. The wait
// ends the run on a lost carrier and sees the minute ticks.
void SendChar(char c);
// Hands over as many of `size` characters as PortIndex takes now; returns
// how many. Text goes out this way a block at a time.
std::size_t TransmitAvailable(const char* data, std::size_t size);
// Returns once PortIndex takes output again. While it waits it ends the run
// on a stop signal or a lost carrier and counts the minute ticks.
void WaitForRoom();
// Returns once the local screen takes `size` bytes (at most
// platform::kScreenPieceMax) of door output without waiting. While it waits
// it acts as WaitForRoom() does; in a local run only a stop signal ends it.
void WaitForScreenRoom(std::size_t size);
bool CarrierDetect();

// In a remote run: ends it on a lost carrier (1), counts a change of the
// clock's minute as a tick. Also acts on a stop signal (1), in local mode
// too.
void CheckWatchdogs();
void MinuteTick();

// Ends the run with exit code 1 when a stop signal arrived.
void CheckStopSignal();

// How long one wait may sleep: until the clock's minute next changes, as
// the local time's own seconds count it, so that the check after the wait
// sees every change. Anything else that matters wakes the wait itself.
unsigned WaitSliceMs();
