/*
 * Turns a failed operation into a run-time failure: error and operation pick the code, site and
 * operation become the location. FailIo() and Fail() throw through RunFailure(), while
 * FailEnding() rewrites the end in progress and returns.
 */
#include "runtime/io_check.h"

#include "platform/run_end.h"

namespace {

FailureCode CodeFor(platform::FileError error, FailOp op) {
  switch (op) {
    case FailOp::kOpen:
      return error == platform::FileError::kAccessDenied ? FailureCode::kAccessDenied
                                                         : FailureCode::kOpenError;
    case FailOp::kRead:
      return FailureCode::kReadError;
    case FailOp::kWrite:
    case FailOp::kSync:
      return FailureCode::kWriteError;
    case FailOp::kSeek:
      return FailureCode::kSeekError;
    case FailOp::kClose:
      return FailureCode::kCloseError;
    case FailOp::kWait:
      return FailureCode::kWaitError;
    // A refused lock gives 102 even for kAccessDenied, which gives 103 on kOpen or kCreate.
    case FailOp::kLock:
      return FailureCode::kOpenError;
    case FailOp::kCreate:
      if (error == platform::FileError::kAccessDenied) return FailureCode::kAccessDenied;
      return error == platform::FileError::kTooLarge ? FailureCode::kWriteError
                                                     : FailureCode::kOpenError;
  }
  // Every named operation has returned above; this serves only a value outside the enumeration.
  return FailureCode::kReadError;
}

platform::FailureLocation Location(FailSite site, FailOp op) {
  // Opening the phone list gives segment 4, offset 1.
  return {static_cast<std::uint16_t>(site), static_cast<std::uint16_t>(op)};
}

}  // namespace

void FailIo(platform::FileError error, FailSite site, FailOp op) {
  Fail(CodeFor(error, op), site, op);
}

void Fail(FailureCode code, FailSite site, FailOp op) {
  platform::RunFailure(static_cast<int>(code), Location(site, op));
}

void FailEnding(FailureCode code, FailSite site, FailOp op) {
  platform::FailEndingRun(static_cast<int>(code), Location(site, op));
}
