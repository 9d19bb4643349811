#include "platform/run_end.h"

#include "platform/platform.h"

namespace platform {
namespace {

ExitProc g_exit_proc = nullptr;
RunEnd g_ending{};

void RunExitProcs() {
  // Each procedure is taken off before it runs and may put back the one it
  // replaced; a procedure that ends the run again only stops the chain.
  while (ExitProc proc = g_exit_proc) {
    g_exit_proc = nullptr;
    try {
      proc();
    } catch (const RunEnd&) {
    }
  }
}

}  // namespace

void Halt(int exit_code) {
  throw RunEnd{exit_code, false, {}};
}

void RunFailure(int code, FailureLocation where) {
  throw RunEnd{code, true, where};
}

const RunEnd& EndingRun() {
  return g_ending;
}

void ClearFailureLocation() {
  g_ending.where = {};
}

void FailEndingRun(int code, FailureLocation where) {
  g_ending = RunEnd{code, true, where};
}

ExitProc SetExitProc(ExitProc proc) {
  ExitProc before = g_exit_proc;
  g_exit_proc = proc;
  return before;
}

int RunDoor(void (*body)()) {
  try {
    body();
    g_ending = RunEnd{0, false, {}};
  } catch (const RunEnd& end) {
    g_ending = end;
  }
  RunExitProcs();
  Sys().Finish(g_ending.exit_code);
  return g_ending.exit_code;
}

}  // namespace platform
