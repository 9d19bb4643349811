#include "platform/run_end.h"

#include "platform/platform.h"

namespace platform {
namespace {

ExitProc g_exit_proc = nullptr;
RunEnd g_ending{};
char g_reason[kEndReasonRoom];
std::size_t g_reason_size = 0;

// The words of a local line without what only the screen needs.
std::string_view ReasonWords(std::string_view text) {
  if (text.starts_with('\a')) text.remove_prefix(1);
  if (text.starts_with("\xFE ")) text.remove_prefix(2);
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  return text;
}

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

void Halt(int exit_code, std::string_view reason) {
  std::string_view words = ReasonWords(reason);
  if (words.size() <= kEndReasonRoom) {
    g_reason_size = words.copy(g_reason, words.size());
  } else {
    const std::size_t kept = kEndReasonRoom - kEndReasonCutMark.size();
    words.copy(g_reason, kept);
    kEndReasonCutMark.copy(g_reason + kept, kEndReasonCutMark.size());
    g_reason_size = kEndReasonRoom;
  }
  Halt(exit_code);
}

std::string_view EndReason() {
  return std::string_view(g_reason, g_reason_size);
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
  g_reason_size = 0;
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
