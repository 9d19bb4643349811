// How a run ends.
//
// A run ends in exactly one way: Halt() or RunFailure() throws a RunEnd,
// which unwinds to RunDoor(). RunDoor() then runs the registered exit
// procedure chain (the door registers one) and hands the exit code to the
// installed platform's Finish(). Nothing else in the door uses exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Where a run-time failure happened: which file or device, which operation.
struct FailureLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

struct RunEnd {
  int exit_code = 0;
  bool failed = false;  // a run-time failure, with a location
  FailureLocation where{};
};

// Ends the run with `exit_code`. Never returns.
[[noreturn]] void Halt(int exit_code);

// The same, for an end that the local screen has just explained, or that
// only the run log explains (an end that, like a lost carrier, shows
// nothing): `reason` is that text as written there; its leading BEL and
// "\xFE " mark and its line end are not kept. The run log carries it. A
// reason is kept whole up to kEndReasonRoom bytes; a longer one keeps its
// first bytes and ends with kEndReasonCutMark, kEndReasonRoom bytes in
// all, so that a reason cut short says so. Never returns.
inline constexpr std::size_t kEndReasonRoom = 512;
inline constexpr std::string_view kEndReasonCutMark = " [cut]";
[[noreturn]] void Halt(int exit_code, std::string_view reason);

// A reason gathered piece by piece without the heap: it keeps one byte
// more than a reason can hold, so that Halt() knows a longer one was cut.
class EndReasonText {
 public:
  EndReasonText() = default;
  explicit EndReasonText(std::string_view text) { Append(text); }
  void Append(std::string_view text) {
    const std::size_t room = sizeof text_ - size_;
    const std::size_t taken = text.size() < room ? text.size() : room;
    text.copy(text_ + size_, taken);
    size_ += taken;
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }
  std::string_view View() const { return std::string_view(text_, size_); }

 private:
  char text_[kEndReasonRoom + 1] = {};
  std::size_t size_ = 0;
};

// The reason the end in progress was given; empty when it was given none
// (a run-time failure, a watchdog, a normal end). Only meaningful while
// the exit procedures run.
std::string_view EndReason();

// Ends the run as a run-time failure with `code` at `where`. Never returns.
[[noreturn]] void RunFailure(int code, FailureLocation where);

// The end in progress, for exit procedures. Only meaningful while they run.
const RunEnd& EndingRun();

// Forgets the failure's location, so the ending is reported as handled.
void ClearFailureLocation();

// Turns the end in progress into the run-time failure `code` at `where`,
// for an exit procedure that finds the run failed after all. Only
// meaningful while the exit procedures run.
void FailEndingRun(int code, FailureLocation where);

// Exit procedures form a chain: SetExitProc() installs one and returns the
// one before it, which the new procedure is expected to put back when it
// runs, so that the chain goes on.
using ExitProc = void (*)();
ExitProc SetExitProc(ExitProc proc);

// Runs `body` as one run of the door: catches its end, runs the exit
// procedure chain, calls Sys().Finish() and returns the exit code. A body
// that returns is a normal end with exit code 0.
int RunDoor(void (*body)());

}  // namespace platform
