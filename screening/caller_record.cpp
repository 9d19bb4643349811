/*
 * Settles in two steps which record the run works on. FindCallerRecord() runs before the drop file
 * is read and leaves its decision in Screening.KeptRecordWanted. TakeCallerRecord() runs after it,
 * because it needs the user number and name from Door.OnLine, and returns at once when that flag
 * is false. A start that yields no record ends the run through StopWithoutRecord().
 */
#include "screening/caller_record.h"

#include <string_view>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/kept_record.h"
#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/file_helpers.h"
#include "runtime/local_screen.h"
#include "screening/screening_state.h"

namespace {

std::string_view UsersSetting() {
  return platform::Sys().Setting(platform::HostSetting::kUsers);
}

// Written in pieces: a long directory must not push the end of the line
// out.
[[noreturn]] void StopWithoutRecord(std::string_view message, std::string_view detail) {
  WriteLocal(message);
  WriteLocalLine(detail);
  // The end reason repeats the text just shown locally, so both carry the same message and
  // directory.
  platform::EndReasonText reason(message);
  reason.Append(detail);
  platform::Halt(platform::kExitNoExitInfo, reason.View());
}

void ShowKeptRecord(bool created) {
  WriteLocal("\xFE Caller's record     = ");
  WriteLocal(KeptRecordPath().View());
  WriteLocalLine(created ? " (new)" : "");
}

}  // namespace

void FindCallerRecord() {
  UseHostRecord();
  if (UsersSetting().empty()) {
    Screening.KeptRecordWanted = false;
    StopUnlessExitInfoExists();
    return;
  }
  Screening.KeptRecordWanted = !FileExists(kExitInfoName);
}

void TakeCallerRecord() {
  if (!Screening.KeptRecordWanted) return;
  const std::string_view dir = UsersSetting();
  // The stopping cases need no return: StopWithoutRecord() is [[noreturn]], so none of them falls
  // through into the next.
  switch (StartKeptRecord(dir, Door.OnLine.UserNumber, Door.OnLine.UserWholeName)) {
    case KeptRecordStart::kFound:
      ShowKeptRecord(false);
      return;
    case KeptRecordStart::kCreated:
      ShowKeptRecord(true);
      return;
    case KeptRecordStart::kNoCaller:
      StopWithoutRecord("\a\xFE No caller's record: the drop file gives no user number or name",
                        "");
    case KeptRecordStart::kTooLong:
      StopWithoutRecord("\a\xFE No caller's record: GRDV_USERS is too long: ", dir);
    case KeptRecordStart::kNoDirectory:
      StopWithoutRecord("\a\xFE Error opening the GRDV_USERS directory ", dir);
  }
}
