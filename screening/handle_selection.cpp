#include "screening/handle_selection.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/field_editors.h"
#include "door/text_output.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/kept_record.h"
#include "hostfiles/usersxi_file.h"
#include "runtime/dos_text.h"
#include "runtime/file_helpers.h"
#include "runtime/host_list.h"
#include "runtime/io_check.h"
#include "runtime/letter_case.h"
#include "runtime/open_file.h"
#include "screening/dialogue.h"
#include "screening/screening_state.h"

namespace {

constexpr const char* kHandleScreen = "handle.txt";
constexpr std::string_view kTrashCanName = "trashcan.ctl";
constexpr std::size_t kTrashCanLineMax = 255;
constexpr std::int16_t kHandleMax = 35;
constexpr std::string_view kNoHandleField =
    "\xFE EXITINFO.BBS of 903 bytes has no handle: /H skipped";

// ---- The dialogue ------------------------------------------------------------

void ShowScanStart() {
  NewLine();
  WriteText(kBlack, kLightRed, kSteady, "Scanning for duplicate handles...");
}

// On the scan's line, after its first words.
void ShowScanEnd() {
  WriteLine(kBlack, kWhite, kSteady, "done.");
  NewLine();
}

// One prompt: what the caller typed and confirmed, or empty when they typed
// nothing or answered "N".
String AskForHandle() {
  ShowPrompt(kHandleScreen, "Enter the handle you wish to use");
  String answer = InputLine("", kUpperCase, kHandleMax);
  if (answer.Empty()) return answer;
  if (!AnswerConfirmed(answer)) answer.Clear();
  return answer;
}

// Whether the board takes `handle`; tells the caller why not. Where the
// door keeps the caller's record, taking it is the claim, which stores it
// there too.
bool HandleAccepted(const ChosenHandle& handle) {
  if (HandleForbidden(handle.key)) {
    NewLine();
    WriteLine(kBlack, kWhite, kSteady, "The handle you have chosen is not allowed on this system.");
    WriteLine(kBlack, kWhite, kSteady, "Please select another handle.");
    return false;
  }
  const bool taken = KeepsCallerRecord() ? !ClaimHandle(handle) : HandleInUse(handle);
  if (taken) {
    NewLine();
    WriteLine(kBlack, kWhite, kSteady, "The handle you have selected is already in use.");
    return false;
  }
  return true;
}

// Asks until the caller confirms a handle the board takes.
ChosenHandle ChooseHandle() {
  for (;;) {
    const String answer = AskForHandle();
    if (answer.Empty()) continue;
    const ChosenHandle handle = ChosenHandleOf(answer);
    if (HandleAccepted(handle)) return handle;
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
    const ChosenHandle handle = ChooseHandle();
    if (!KeepsCallerRecord()) {
      UpdateExitInfo(path.View(), Screening.UserRecord, [&handle](ExitInfoRecord& record) {
        SetField(record, kHandle, handle.stored.View());
      });
    }
  }
  NewLine();
}

ChosenHandle ChosenHandleOf(const String& answer) {
  ChosenHandle handle;
  handle.key = UpperStr(answer);
  handle.stored = ProperStr(handle.key);
  return handle;
}

bool HandleForbidden(const String& key) {
  String path = Screening.CtlPath;
  path.Append(kTrashCanName);
  if (key == "SYSOP") return true;
  if (!FileExistsByWholeName(path)) return false;

  DosTextFile list;
  DosTextOpen(list, path.View(), FailSite::kTrashCan);
  return ListedIn(list, key.View(), kTrashCanLineMax, EntryCase::kUpperCase);
}

// Both scans open the host's list before their first line and close it
// after the check: a run that ends on that line leaves it closed.
bool HandleInUse(const ChosenHandle& handle) {
  OpenFile host_list;
  if (!OpenUsersXi(Screening.UsersXiPath, host_list)) return false;
  ShowScanStart();
  const bool in_use = UsersXiCarries(host_list, handle.key);
  ShowScanEnd();
  return in_use;
}

// The host's list is scanned first; a handle the door's own list has for
// another caller is found, and a free one entered, under the lock its scan
// takes, so no caller on another node can choose it in between and no
// other door of the same caller can make the entry and the record differ.
bool ClaimHandle(const ChosenHandle& handle) {
  OpenFile host_list;
  const bool host_listed = OpenUsersXi(Screening.UsersXiPath, host_list);
  ShowScanStart();
  const bool claimed = !(host_listed && UsersXiCarries(host_list, handle.key)) &&
                       ClaimKeptHandle(KeptUsersXiPath(), KeptRecordFile(), handle.key,
                                       handle.stored, KeptRecordPath(), Screening.UserRecord);
  ShowScanEnd();
  return claimed;
}
