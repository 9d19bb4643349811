#include "screening/handle_selection.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/field_editors.h"
#include "door/text_output.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/kept_record.h"
#include "hostfiles/usersxi_file.h"
#include "platform/platform.h"
#include "runtime/dos_text.h"
#include "runtime/host_list.h"
#include "runtime/io_check.h"
#include "runtime/open_file.h"
#include "runtime/string_file_helpers.h"
#include "screening/configuration.h"
#include "screening/dialogue.h"
#include "screening/screening_state.h"

namespace {

using platform::FileError;

constexpr const char* kHandleScreen = "handle.txt";
constexpr std::string_view kTrashCanName = "trashcan.ctl";
constexpr std::string_view kUsersXiName = "usersxi.bbs";
constexpr std::size_t kTrashCanLineMax = 255;
constexpr std::int16_t kHandleMax = 35;
constexpr std::string_view kNoHandleField =
    "\xFE EXITINFO.BBS of 903 bytes has no handle: /H skipped";

// ---- The dialogue ------------------------------------------------------------

// One prompt: what the caller typed and confirmed, or empty when they typed
// nothing or answered "N".
String AskForHandle() {
  ShowPrompt(kHandleScreen, "Enter the handle you wish to use");
  String answer = InputLine("", kUpperCase, kHandleMax);
  if (answer.Empty()) return answer;
  if (!AnswerConfirmed(answer)) answer.Clear();
  return answer;
}

// Whether the board takes `handle` (upper-cased); tells the caller why not.
bool HandleAccepted(const String& handle) {
  if (HandleForbidden(handle)) {
    NewLine();
    WriteLine(kBlack, kWhite, kSteady, "The handle you have chosen is not allowed on this system.");
    WriteLine(kBlack, kWhite, kSteady, "Please select another handle.");
    return false;
  }
  if (HandleInUse(handle)) {
    NewLine();
    WriteLine(kBlack, kWhite, kSteady, "The handle you have selected is already in use.");
    return false;
  }
  return true;
}

// Asks until the caller confirms a handle the board takes; upper-cased.
String ChooseHandle() {
  for (;;) {
    String answer = AskForHandle();
    if (answer.Empty()) continue;
    answer = UpperStr(answer);
    if (HandleAccepted(answer)) return answer;
  }
}

void ShowStoredHandle(const String& handle) {
  String line = "Handle/Alias: ";
  line.Append(handle);
  WriteLine(kBlack, kWhite, kSteady, line);
  NewLine();
}

// The QuickBBS record has no handle: the step is left out before the
// caller sees any of it, or, should the record have become one since it
// was last read, once it is read.
bool NoHandleField() {
  return LeftOutWithout(kHandle, kNoHandleField, kSkippedHandle);
}

}  // namespace

void SelectHandle() {
  if (NoHandleField()) return;
  WriteLine(kBlack, kWhite, kSteady, "Checking for handle/alias...");
  NewLine();
  const String path = RecordPath(kExitInfoName);
  ReadExitInfo(path.View(), Screening.UserRecord);
  const String stored = GetField(Screening.UserRecord, kHandle);
  if (NoHandleField()) {
    // Nothing to show or to ask.
  } else if (!stored.Empty()) {
    ShowStoredHandle(stored);
  } else {
    // Refused answers change nothing: the one write-back carries the handle
    // that was accepted, into the record as it is now, so what others
    // changed while the caller chose stays. A record the door keeps got it
    // with the claim, under the lock of the door's USERSXI.BBS.
    const String handle = ProperStr(ChooseHandle());
    if (!KeepsCallerRecord()) {
      UpdateExitInfo(path.View(), Screening.UserRecord, [&handle](ExitInfoRecord& record) {
        SetField(record, kHandle, handle.View());
      });
    }
  }
  NewLine();
}

bool HandleForbidden(const String& handle) {
  String path = Screening.CtlPath;
  path.Append(kTrashCanName);
  if (handle == "SYSOP") return true;
  if (!FileExistsByWholeName(path)) return false;

  DosTextFile list;
  DosTextOpen(list, path.View(), FailSite::kTrashCan);
  return ListedIn(list, handle.View(), kTrashCanLineMax, EntryCase::kUpperCase);
}

bool HandleInUse(const String& handle) {
  const String key = UpperStr(handle);
  String path = Screening.UsersXiPath;
  path.Append(kUsersXiName);
  const bool kept = KeepsCallerRecord();
  const bool host_list = FileExistsByWholeName(path);
  if (!host_list && !kept) return false;

  // The host's list stays open across the line below; a run that ends
  // there, or in the scan, leaves it closed.
  OpenFile file;
  if (host_list) {
    CheckIo(file.Open(path.View(), platform::OpenMode::kRead), FailSite::kUsersXi, FailOp::kOpen);
  }
  NewLine();
  WriteText(kBlack, kLightRed, kSteady, "Scanning for duplicate handles...");
  bool found = false;
  if (host_list) {
    found = UsersXiCarries(file.Handle(), key);
    CheckIo(file.Close(), FailSite::kUsersXi, FailOp::kClose);
  }
  // The door's own list: a free handle is entered for the caller at once,
  // and into their record, under the lock its scan took, so no caller on
  // another node can choose it in between and no other door of the same
  // caller can make the two differ.
  if (!found && kept) {
    found = !ClaimKeptHandle(KeptUsersXiPath(), KeptRecordFile(), key, ProperStr(key),
                             KeptRecordPath(), Screening.UserRecord);
  }
  WriteLine(kBlack, kWhite, kSteady, "done.");
  NewLine();
  return found;
}
