#include "door/user_flags.h"

#include <cstddef>
#include <string_view>

#include "hostfiles/exitinfo_record.h"
#include "platform/exit_codes.h"
#include "platform/run_end.h"
#include "runtime/file_helpers.h"

namespace {

// The flag editor's spelling of the record's name; the system matches names
// without regard to case, so it is the main sequence's EXITINFO.BBS.
constexpr std::string_view kFlagFileName = "exitinfo.bbs";

constexpr std::uint8_t kFlagCount = 32;
constexpr std::uint8_t kFlagsPerGroup = 8;

struct FlagCodeRow {
  const char* code;
  std::uint8_t flag;
};

// Compared in this order, every row for every code.
constexpr FlagCodeRow kFlagCodes[kFlagCount] = {
    {"A1", 1},  {"A2", 2},  {"A3", 3},  {"A4", 4},  {"A5", 5},  {"A6", 6},  {"A7", 7},  {"A8", 8},
    {"B1", 9},  {"B2", 10}, {"B3", 11}, {"B4", 12}, {"B5", 13}, {"B6", 14}, {"B7", 15}, {"B8", 16},
    {"C1", 17}, {"C2", 18}, {"C3", 19}, {"C4", 20}, {"C5", 21}, {"C6", 22}, {"C7", 23}, {"C8", 24},
    {"D1", 25}, {"D2", 26}, {"D3", 27}, {"D4", 28}, {"D5", 29}, {"D6", 30}, {"D7", 31}, {"D8", 32},
};

// With no directory the record is the run's: the host's exitinfo.bbs, or
// the caller's record that the door keeps in GRDV_USERS.
String FlagFilePath(const String& dir) {
  if (dir.Empty()) return RecordPath(kFlagFileName);
  String path = DirCheck(dir);
  path.Append(kFlagFileName);
  return path;
}

bool FlagFileExists(const String& dir, const String& path) {
  return dir.Empty() ? RecordExists(kFlagFileName) : FileExists(path);
}

std::uint8_t ChangedGroupByte(std::uint8_t group, std::uint8_t bit, std::uint8_t mode) {
  if (mode == kSetFlag) return static_cast<std::uint8_t>(group | bit);
  if (mode == kClearFlag) return static_cast<std::uint8_t>(group & ~bit);
  return group;
}

void ChangeFlag(ExitInfoRecord& record, std::uint8_t flag, std::uint8_t mode) {
  if (flag < 1 || flag > kFlagCount) return;
  const int index = flag - 1;
  std::uint8_t& group = record.bytes[kAccessFlagsOffset + index / kFlagsPerGroup];
  const auto bit = static_cast<std::uint8_t>(1u << (index % kFlagsPerGroup));
  group = ChangedGroupByte(group, bit, mode);
}

}  // namespace

void SetUserFlag(const String& dir, std::uint8_t flag, std::uint8_t mode) {
  const String path = FlagFilePath(dir);
  if (!FlagFileExists(dir, path)) platform::Halt(platform::kExitNoUserRecord);
  // A copy of its own: the main sequence's record stays as its steps left
  // it, and nothing reads it after this step.
  ExitInfoRecord record;
  UpdateExitInfo(path.View(), record,
                 [flag, mode](ExitInfoRecord& read) { ChangeFlag(read, flag, mode); });
}

void ApplyFlagCode(const Str<3>& flag_code) {
  if (flag_code.Empty()) return;
  for (const FlagCodeRow& row : kFlagCodes) {
    if (flag_code == row.code) SetUserFlag(String(), row.flag, kClearFlag);
  }
}
