#include "door/key_input.h"

#include "door/door_state.h"
#include "door/fossil_link.h"
#include "door/text_output.h"
#include "platform/dos_paths.h"
#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/io_check.h"
#include "runtime/local_screen.h"

namespace {

bool TakePendingKey(char* key) {
  // A held key of 0 reads as none. Handing a key out also lowers OutputAborted, which lets
  // WriteText and WriteLine write again.
  if (Door.PendingKey == 0 || !Door.AbortEnabled) return false;
  *key = Door.PendingKey;
  Door.PendingKey = 0;
  Door.OutputAborted = false;
  return true;
}

char ReadLocalKey() {
  return static_cast<char>(platform::Sys().ReadKey());
}

platform::WakeReason Sleep(int port) {
  platform::WakeReason why = platform::Sys().Wait(port, platform::WaitFor::kInput, WaitSliceMs());
  if (why == platform::WakeReason::kFailed) {
    Fail(FailureCode::kWaitError, FailSite::kLink, FailOp::kWait);
  }
  return why;
}

// A local run has no watchdogs, but a stop signal still ends it, and so
// does a keyboard that has ended: nobody can ever answer, and a host that
// started the run by mistake would wait for it for ever. It ends as a lost
// carrier does, after the keys typed before the end.
char WaitLocalKey() {
  FlushLocalScreen();
  for (;;) {
    CheckStopSignal();
    if (platform::Sys().KeyWaiting()) return ReadLocalKey();
    if (Sleep(-1) == platform::WakeReason::kKeyboardEnded) {
      platform::Halt(platform::kExitCarrierLost, "Local keyboard ended: nobody can answer");
    }
  }
}

char RemoteKey(KeyOrigin* origin) {
  char key = 0;
  *origin = KeyOrigin::kCaller;
  if (TakePendingKey(&key)) return key;
  if (RemoteCharReady()) {
    CheckWatchdogs();
    return FossilReceive(Door.PortIndex);
  }
  if (platform::Sys().KeyWaiting()) {
    CheckWatchdogs();
    *origin = KeyOrigin::kKeyboard;
    return ReadLocalKey();
  }

  // Only here is the idle countdown reloaded: it measures one wait.
  Door.IdleCountdown = Door.IdleLimit;
  FlushLocalScreen();
  for (;;) {
    // Raised before the check, so a minute tick inside it also lowers IdleCountdown: from 6, the
    // fifth tick leaves 1 and rings one bell, the sixth ends the run.
    Door.WaitingForKey = true;
    CheckWatchdogs();
    bool local_taken = false;
    if (platform::Sys().KeyWaiting()) {
      key = ReadLocalKey();
      local_taken = true;
      *origin = KeyOrigin::kKeyboard;
    }
    if (RemoteCharReady() || local_taken) break;
    Sleep(Door.PortIndex);
  }
  // When both came in the same pass the caller's character wins and the
  // local key is lost.
  if (RemoteCharReady()) {
    key = FossilReceive(Door.PortIndex);
    *origin = KeyOrigin::kCaller;
  }
  // Lowered before the last check, so a minute that turns as the key arrives costs time left but
  // no idle minute.
  Door.WaitingForKey = false;
  CheckWatchdogs();
  return key;
}

}  // namespace

char GetKey() {
  KeyOrigin origin;
  return GetKeyFrom(&origin);
}

char GetKeyRemote() {
  KeyOrigin origin;
  return RemoteKey(&origin);
}

char GetKeyFrom(KeyOrigin* origin) {
  if (!Door.LocalMode) return RemoteKey(origin);
  char key = 0;
  *origin = KeyOrigin::kCaller;
  if (TakePendingKey(&key)) return key;
  *origin = KeyOrigin::kKeyboard;
  return WaitLocalKey();
}

void DropScanCode() {
  if (platform::Sys().KeyWaiting()) ReadLocalKey();
}

void PromptWait(const String& prompt, std::uint8_t foreground) {
  WriteText(kBlack, foreground, kSteady, prompt);
  GetKey();
  for (std::size_t i = 0; i < prompt.Length(); ++i) BackSpace();
}

char GetYesNoKey() {
  char answer;
  do {
    answer = platform::dos::FoldUpper(GetKey());
    if (answer == '\r') answer = 'Y';
  } while (answer != 'Y' && answer != 'N');
  return answer;
}
