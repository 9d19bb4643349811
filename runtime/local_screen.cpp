/*
 * Passes text to the platform's local screen, either unchecked or through Put, whose refusal
 * becomes a write failure of the local screen.
 */
#include "runtime/local_screen.h"

#include <cstdint>

#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/io_check.h"

namespace {

bool Put(std::string_view text) {
  return platform::Sys().ScreenWrite(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size());
}

}  // namespace

void WriteLocal(std::string_view text) {
  platform::Sys().ScreenWriteLocal(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void WriteLocalLine(std::string_view text) {
  WriteLocal(text);
  WriteLocal("\r\n");
}

void WriteLocalChecked(std::string_view text) {
  if (!Put(text)) Fail(FailureCode::kWriteError, FailSite::kLocalScreen, FailOp::kWrite);
}

void FlushLocalScreen() {
  if (!platform::Sys().ScreenFlush()) {
    Fail(FailureCode::kWriteError, FailSite::kLocalScreen, FailOp::kWrite);
  }
}

void SettleLocalScreen() {
  // The flush comes before the test, so buffered output gets its last chance even when the run has
  // failed; an earlier failure then keeps its own code.
  bool door_output_written = platform::Sys().ScreenFlushAtEnd();
  if (door_output_written || platform::EndingRun().failed) return;
  FailEnding(FailureCode::kWriteError, FailSite::kLocalScreen, FailOp::kWrite);
}
