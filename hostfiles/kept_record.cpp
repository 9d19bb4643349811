#include "hostfiles/kept_record.h"

#include "hostfiles/exitinfo_record.h"
#include "platform/platform.h"
#include "runtime/io_check.h"
#include "runtime/string_file_helpers.h"

namespace {

using platform::FileError;

constexpr std::string_view kNumberPrefix = "user-";
constexpr std::string_view kNamePrefix = "name-";
constexpr std::string_view kRecordSuffix = ".bbs";
constexpr std::string_view kKeptUsersXiName = "USERSXI.BBS";

String g_record_file;
String g_usersxi_path;

void AppendDecimal(String& text, std::uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text.Append(digits[--count]);
}

// One character of the name as it goes into the file name.
void AppendSafe(String& text, char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    text.Append(c);
  } else if (c >= 'a' && c <= 'z') {
    text.Append(UpperChar(c));
  } else if (c == ' ') {
    text.Append('_');
  } else {
    // "-" starts every escape and stands for nothing else, so no two names
    // meet in one file name, and the file name holds no "." or separator.
    const auto byte = static_cast<unsigned char>(c);
    text.Append('-');
    text.Append(kHex[byte >> 4]);
    text.Append(kHex[byte & 0x0F]);
  }
}

// `dir` and `name` joined, as GRDV_HOME's files are; false when the path
// does not fit the door's paths.
bool JoinPath(std::string_view dir, std::string_view name, String* path) {
  const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
  if (dir.size() + (separated ? 0 : 1) + name.size() > String::kCapacity) return false;
  *path = String(dir);
  if (!separated) path->Append('/');
  path->Append(name);
  return true;
}

}  // namespace

bool CallerRecordName(std::int32_t user_number, std::string_view user_name, String* name) {
  String made;
  if (user_number >= 1) {
    made.Append(kNumberPrefix);
    AppendDecimal(made, static_cast<std::uint32_t>(user_number));
  } else if (!user_name.empty()) {
    made.Append(kNamePrefix);
    for (char c : user_name) AppendSafe(made, c);
  } else {
    return false;
  }
  made.Append(kRecordSuffix);
  *name = made;
  return true;
}

KeptRecordStart StartKeptRecord(std::string_view dir, std::int32_t user_number,
                                std::string_view user_name) {
  String file;
  if (!CallerRecordName(user_number, user_name, &file)) return KeptRecordStart::kNoCaller;
  String record_path, usersxi_path;
  if (!JoinPath(dir, file.View(), &record_path) ||
      !JoinPath(dir, kKeptUsersXiName, &usersxi_path)) {
    return KeptRecordStart::kTooLong;
  }
  KeptRecordStart start = KeptRecordStart::kFound;
  if (!FileExistsByWholeName(record_path)) {
    // Made whole under its name: a door of the same caller that starts at
    // this moment finds either no file or the whole blank record.
    const ExitInfoRecord blank;
    FileError error = platform::Sys().CreateWhole(record_path.View(), blank.bytes, kExitInfoSize);
    if (error == FileError::kNotFound) return KeptRecordStart::kNoDirectory;
    if (error != FileError::kExists) CheckIo(error, FailSite::kExitInfo, FailOp::kCreate);
    if (error == FileError::kNone) start = KeptRecordStart::kCreated;
  }
  UseKeptRecord(record_path);
  g_record_file = file;
  g_usersxi_path = usersxi_path;
  return start;
}

const String& KeptRecordFile() {
  return g_record_file;
}

const String& KeptUsersXiPath() {
  return g_usersxi_path;
}
