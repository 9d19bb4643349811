// The lock a change of a shared file takes (a record write-back, a claim
// in the door's own USERSXI.BBS), and the wait for it.
//
// Another program may hold the lock for any time (a sysop's tool, a door
// that was stopped), so the wait for it is a wait of the door like any
// other: the main sequence installs the door layer's watchdogs here at
// start-up (door/fossil_link.h, WaitForFileLock), and a stop signal, a lost carrier or the end of
// the caller's time ends the run while it waits, as it ends a wait for a key. The file's owner
// (runtime/open_file.h) closes it quietly on the way out; nothing has been written under the lock
// by then.
#pragma once

#include "platform/platform.h"
#include "runtime/io_check.h"

// Takes the lock of the open `file` for `site`, waiting for it as the
// installed waiter does. A lock that cannot be taken ends the run as a
// run-time failure of `site` (FailOp::kLock), a failed wait as one of
// FailOp::kWait.
void LockForChange(platform::FileHandle file, FailSite site);

// The waiter LockForChange() uses: it returns once the lock is held, or
// ends the run. Without one installed (a test of the file layers alone),
// only a stop signal ends the wait.
using LockWaiter = void (*)(platform::FileHandle file, FailSite site);
void InstallLockWaiter(LockWaiter waiter);

// One try of the wait, for the waiters: Platform::Lock() with `port` and
// `max_ms`. True once the lock is held, or when the file system keeps no
// such locks (the file is used unguarded, and WentWithoutLocks() tells it);
// false when another program still holds it (the waiter runs its checks
// and tries again). Ends the run on a lock that cannot be taken or a wait
// that failed.
bool TryLockFor(platform::FileHandle file, FailSite site, int port, unsigned max_ms);

// Whether a change of a shared file in this run went without its lock,
// because the file system keeps none: the run log says so, since nothing
// then keeps two doors from choosing one handle at once. The run's start
// forgets it (ForgetMissingLocks()).
bool WentWithoutLocks();
void ForgetMissingLocks();
