// The run's exit codes: the host's only word on how the door ended.
// Run-time failures carry their own codes (100 and up, runtime/io_check.h).
#pragma once

namespace platform {

enum ExitCode : int {
  kExitNormal = 0,        // also: no driver, no GRDV.CFG, no PHONENUM.CTL
  kExitCarrierLost = 1,   // also: a stop signal, a link that cannot be opened
  kExitTimeUsedUp = 2,    // the caller's minutes left ran out
  kExitInactive = 3,      // nothing typed for too long while a key was awaited
  kExitNoUserRecord = 4,  // the flag editor found no exitinfo.bbs
  kExitNoDropFile = 5,    // no drop file (dorinfo1.def and the others looked for)
  kExitBadDirectory = 6,  // a directory argument cannot be read or entered
  kExitNoExitInfo = 7,    // EXITINFO.BBS does not exist
};

}  // namespace platform
