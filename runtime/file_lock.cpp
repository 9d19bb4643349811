/*
 * Takes file locks through a replaceable waiter: LockForChange() calls the installed one, which
 * repeats TryLockFor() until that answers true or the run ends. One global holds the waiter, the
 * other remembers that some lock was answered with kNoLocks, until ForgetMissingLocks() clears it.
 */
#include "runtime/file_lock.h"

#include "platform/exit_codes.h"
#include "platform/run_end.h"

namespace {

void WaitForStopOnly(platform::FileHandle file, FailSite site) {
  for (;;) {
    if (platform::Sys().StopRequested()) platform::Halt(platform::kExitCarrierLost);
    if (TryLockFor(file, site, -1, platform::kMaxWaitMs)) return;
  }
}

LockWaiter g_waiter = WaitForStopOnly;
bool g_went_without_locks = false;

}  // namespace

void InstallLockWaiter(LockWaiter waiter) {
  g_waiter = waiter != nullptr ? waiter : WaitForStopOnly;
}

void LockForChange(platform::FileHandle file, FailSite site) {
  g_waiter(file, site);
}

bool TryLockFor(platform::FileHandle file, FailSite site, int port, unsigned max_ms) {
  platform::WakeReason woke = platform::WakeReason::kDeadline;
  const platform::FileError error = platform::Sys().Lock(file, port, max_ms, &woke);
  if (error == platform::FileError::kNone) return true;
  if (error == platform::FileError::kNoLocks) {
    g_went_without_locks = true;
    return true;
  }
  // Only kBusy gets past this line; `woke` then tells a wait that failed from one that may be
  // tried again.
  if (error != platform::FileError::kBusy) FailIo(error, site, FailOp::kLock);
  if (woke == platform::WakeReason::kFailed) Fail(FailureCode::kWaitError, site, FailOp::kWait);
  return false;
}

bool WentWithoutLocks() {
  return g_went_without_locks;
}

void ForgetMissingLocks() {
  g_went_without_locks = false;
}
