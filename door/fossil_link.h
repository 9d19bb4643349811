// The link to the caller and the watchdogs that guard a remote run: carrier,
// minutes left and idle time. Everything goes through the platform's serial
// operations for the port index in DoorState.
//
// "Ends the run" below means platform::Halt() with the exit code named, so
// the call does not return: 1 for a lost carrier or a stop signal, 2 for
// the time used up, 3 for inactivity. A failed wait is a run-time failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "runtime/io_check.h"

// Asks whether a driver answers for `port` (0..3) and stores what it says:
// FossilPresent, FossilMaxFunction, FossilRevision (FossilPresent is false
// first, so it is false when nothing answered). Opens no link. Never fails.
void FossilInit(std::uint8_t port);
// FossilInit(PortIndex); returns FossilPresent. The main sequence calls it
// before the drop file is read, so it asks COM1.
bool DetectFossil();

// One received character of `port`. Call it only after FossilInputReady()
// or RemoteCharReady() reported one; 0 when there is none after all.
char FossilReceive(std::uint8_t port);
// The status request for `port`: stores the status word in
// PortStatus[port & 3] and returns whether a received character is
// waiting. Opens no link: a port not yet open answers "nothing waiting,
// output empty".
bool FossilInputReady(std::uint8_t port);
// FossilInputReady(PortIndex).
bool RemoteCharReady();
// The status word of PortIndex, not stored in PortStatus.
std::uint16_t FossilStatus();
// Whether PortIndex takes output now (the status word's output-empty bit).
bool OutputBufferEmpty();
// Waits for room on PortIndex, then hands over one character. The wait is
// WaitForRoom()'s, so it may end the run. Called only in a remote run.
// Like every operation below that sends or asks for the carrier, it opens
// the link at its first use; a link that cannot be opened writes its one
// local line and ends the run with 1.
void SendChar(char c);
// Hands over as many of `size` characters as PortIndex takes now, without
// waiting; returns how many (0 when the port is full). Text goes out this
// way a block at a time. Characters for a caller who is gone are taken and
// dropped.
std::size_t TransmitAvailable(const char* data, std::size_t size);
// Returns once PortIndex takes output again (at once when it does). While
// it waits it ends the run on a stop signal, and in a remote run on a lost
// carrier, and counts the minute ticks (which may end it with 2 or 3);
// entered from the bells of a minute tick it counts no tick.
void WaitForRoom();
// Returns once the local screen takes `size` bytes (at most
// platform::kScreenPieceMax) of door output without waiting. While it waits
// it acts as WaitForRoom() does; in a local run only a stop signal ends it.
void WaitForScreenRoom(std::size_t size);
// The wait for a file lock that another program holds (runtime/file_lock.h;
// the main sequence installs it): returns once the lock of `file` is held.
// Between its tries it runs CheckWatchdogs(), so a stop signal ends it in
// either mode and, in a remote run, a lost carrier or the end of the time
// too, with the exit codes of a key wait; idle minutes are not counted, as
// no key is awaited. A lock that cannot be taken ends the run as a
// run-time failure of `site`.
void WaitForFileLock(platform::FileHandle file, FailSite site);
// Whether the caller on PortIndex is still there, looked at afresh: a
// hang-up counts once every character received before it has been taken.
bool CarrierDetect();

// The watchdog check of every output character and key wait. Ends the run
// on a stop signal, in local mode too; in a remote run also on a lost
// carrier, and counts a change of the clock's hour and minute against
// LastMinute as one MinuteTick(). Does nothing else in local mode.
void CheckWatchdogs();
// One minute gone: MinutesLeft one less, ending the run with 2 below 1.
// While a key is awaited (WaitingForKey) IdleCountdown one less too: at 1
// one bell to the caller, at 0 three bells, a second's pause and the end
// of the run with 3.
void MinuteTick();

// Ends the run with exit code 1 when a stop signal arrived; else nothing.
void CheckStopSignal();

// How long one wait may sleep: until the clock's minute next changes, as
// the local time's own seconds count it, so that the check after the wait
// sees every change. Anything else that matters wakes the wait itself.
unsigned WaitSliceMs();
