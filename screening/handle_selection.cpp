#include "screening/handle_selection.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/field_editors.h"
#include "door/text_output.h"
#include "hostfiles/exitinfo_record.h"
#include "platform/platform.h"
#include "runtime/dos_text.h"
#include "runtime/host_list.h"
#include "runtime/io_check.h"
#include "runtime/string_file_helpers.h"
#include "screening/configuration.h"
#include "screening/dialogue.h"

namespace {

using platform::FileError;
using platform::FileHandle;

constexpr const char* kHandleScreen = "handle.txt";
constexpr std::string_view kTrashCanName = "trashcan.ctl";
constexpr std::string_view kUsersXiName = "usersxi.bbs";
constexpr std::size_t kTrashCanLineMax = 255;
constexpr std::int16_t kHandleMax = 35;

constexpr std::size_t kUsersXiRecordSize = 253;
// Records taken from USERSXI.BBS by one read. A board can have any number
// of users, so the scan streams the file through this one block: memory
// stays the same whatever the file's size, and the reads stay few.
constexpr std::size_t kScanBlockRecords = 256;
std::uint8_t g_scan_block[kUsersXiRecordSize * kScanBlockRecords];

// ---- USERSXI.BBS ------------------------------------------------------------

// Whether the handle at the start of `record` is `key` (upper-cased), its
// letters compared upper-cased where they lie. The length byte is taken as
// stored, but the handle never runs past the record.
bool RecordCarries(const std::uint8_t* record, const String& key) {
  std::size_t length = record[0];
  if (length > kUsersXiRecordSize - 1) length = kUsersXiRecordSize - 1;
  if (length != key.Length()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (UpperChar(static_cast<char>(record[1 + i])) != key[i]) return false;
  }
  return true;
}

bool BlockCarries(std::size_t records, const String& key) {
  for (std::size_t r = 0; r < records; ++r) {
    if (RecordCarries(g_scan_block + r * kUsersXiRecordSize, key)) return true;
  }
  return false;
}

// Reads the open file block by block up to the first record that carries
// `key`. A piece at the end shorter than a record is not compared.
bool UsersXiCarries(FileHandle file, const String& key) {
  platform::Platform& sys = platform::Sys();
  for (;;) {
    std::size_t got = 0;
    FileError error = sys.Read(file, g_scan_block, sizeof g_scan_block, &got);
    if (error != FileError::kNone) {
      // The run ends here; the file is not left open behind it.
      sys.Close(file);
      FailIo(error, FailSite::kUsersXi, FailOp::kRead);
    }
    if (BlockCarries(got / kUsersXiRecordSize, key)) return true;
    if (got < sizeof g_scan_block) return false;
  }
}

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

}  // namespace

void SelectHandle() {
  WriteLine(kBlack, kWhite, kSteady, "Checking for handle/alias...");
  NewLine();
  ReadExitInfo(kExitInfoName, UserRecord);
  const String stored = GetField(UserRecord, kHandle);
  if (!stored.Empty()) {
    ShowStoredHandle(stored);
  } else {
    // Refused answers change nothing: the one write-back carries the handle
    // that was accepted, into the record as it is now, so what others
    // changed while the caller chose stays.
    const String handle = ProperStr(ChooseHandle());
    UpdateExitInfo(kExitInfoName, UserRecord,
                   [&handle](ExitInfoRecord& record) { SetField(record, kHandle, handle.View()); });
  }
  NewLine();
}

bool HandleForbidden(const String& handle) {
  String path = CtlPath;
  path.Append(kTrashCanName);
  if (handle == "SYSOP") return true;
  if (!FileExistsByWholeName(path)) return false;

  DosTextFile list;
  DosTextOpen(list, path.View(), FailSite::kTrashCan);
  return ListedIn(list, handle.View(), kTrashCanLineMax, EntryCase::kUpperCase);
}

bool HandleInUse(const String& handle) {
  const String key = UpperStr(handle);
  String path = UsersXiPath;
  path.Append(kUsersXiName);
  if (!FileExistsByWholeName(path)) return false;

  FileHandle file = platform::kNoFile;
  CheckIo(platform::Sys().Open(path.View(), platform::OpenMode::kRead, &file), FailSite::kUsersXi,
          FailOp::kOpen);
  NewLine();
  WriteText(kBlack, kLightRed, kSteady, "Scanning for duplicate handles...");
  const bool found = UsersXiCarries(file, key);
  CheckIo(platform::Sys().Close(file), FailSite::kUsersXi, FailOp::kClose);
  WriteLine(kBlack, kWhite, kSteady, "done.");
  NewLine();
  return found;
}
