// Run-time failures of file and screen operations: the failure codes and the
// location the failure report shows (segment: what was being worked on;
// offset: which operation).
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum class FailureCode : std::uint8_t {
  kReadError = 100,     // a read failed, or the file ended inside a record
  kWriteError = 101,    // a write, a flush to disk or a local screen write failed
  kOpenError = 102,     // a file that passed its existence test could not be opened or locked,
                        // or a new file could not be made
  kAccessDenied = 103,  // the system refused access when opening
  kCloseError = 104,    // a close failed
  kSeekError = 105,     // positioning failed
  kWaitError = 110,     // the wait for the caller or a key failed
};

enum class FailSite : std::uint16_t {
  kExitInfo = 1,     // EXITINFO.BBS
  kConfig = 2,       // GRDV.CFG
  kDropFile = 3,     // dorinfo1.def
  kPhoneList = 4,    // PHONENUM.CTL
  kTextScreen = 5,   // a text screen
  kLocalScreen = 6,  // the local screen
  kLink = 7,         // the caller's link
  kTrashCan = 8,     // TRASHCAN.CTL
  kUsersXi = 9,      // USERSXI.BBS
};

enum class FailOp : std::uint16_t {
  kOpen = 1,
  kRead = 2,
  kWrite = 3,
  kSeek = 4,
  kSync = 5,
  kClose = 6,
  kWait = 7,
  kLock = 8,    // the lock a record write-back takes
  kCreate = 9,  // a file the door makes new: a caller's record, its USERSXI.BBS
};

// Ends the run as a run-time failure of `op` on `site`, with the code that
// `error` and `op` give.
[[noreturn]] void FailIo(platform::FileError error, FailSite site, FailOp op);

// Ends the run as a run-time failure when `error` is not kNone.
inline void CheckIo(platform::FileError error, FailSite site, FailOp op) {
  if (error != platform::FileError::kNone) FailIo(error, site, op);
}

// Ends the run with `code` at `site`/`op`.
[[noreturn]] void Fail(FailureCode code, FailSite site, FailOp op);

// For an exit procedure: turns the end in progress into the failure `code`
// at `site`/`op`.
void FailEnding(FailureCode code, FailSite site, FailOp op);
