#include "hostfiles/kept_record.h"

#include "hostfiles/exitinfo_record.h"
#include "platform/dos_paths.h"
#include "platform/platform.h"
#include "runtime/file_helpers.h"
#include "runtime/io_check.h"
#include "runtime/number_text.h"
#include "runtime/sha256.h"

namespace {

using platform::FileError;

constexpr std::string_view kNumberPrefix = "user-";
constexpr std::string_view kNamePrefix = "name-";
constexpr std::string_view kRecordSuffix = ".bbs";
constexpr std::string_view kKeptUsersXiName = "USERSXI.BBS";

String g_record_file;
String g_usersxi_path;

constexpr char kHex[] = "0123456789ABCDEF";
// Stands between the kept start of a long name and its digest; the rule
// writes it nowhere else.
constexpr char kDigestMark = '~';
constexpr std::size_t kDigestBytes = 16;

// One character of the name as it goes into the file name, in `safe`;
// its length.
std::size_t SafeChar(char c, char (&safe)[3]) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    safe[0] = c;
  } else if (c >= 'a' && c <= 'z') {
    safe[0] = platform::dos::FoldUpper(c);
  } else if (c == ' ') {
    safe[0] = '_';
  } else {
    // "-" starts every escape and stands for nothing else, so no two names
    // meet in one file name, and the file name holds no "." or separator.
    const auto byte = static_cast<unsigned char>(c);
    safe[0] = '-';
    safe[1] = kHex[byte >> 4];
    safe[2] = kHex[byte & 0x0F];
    return 3;
  }
  return 1;
}

// Calls `each` with every character of the whole name, in order: its first
// line, and one blank and its second when there is one.
template <typename Each>
void ForEachNameChar(const WholeName& name, Each each) {
  for (char c : name.First.View()) each(c);
  if (name.Last.Empty()) return;
  each(' ');
  for (char c : name.Last.View()) each(c);
}

std::size_t SafeLength(const WholeName& name) {
  std::size_t length = 0;
  char safe[3];
  ForEachNameChar(name, [&](char c) { length += SafeChar(c, safe); });
  return length;
}

// The whole name made safe, which fits.
void AppendSafeName(String& text, const WholeName& name) {
  char safe[3];
  ForEachNameChar(name, [&](char c) { text.Append(std::string_view(safe, SafeChar(c, safe))); });
}

// A name made safe too long to go in whole: its start, the mark and the
// digest of all of it.
void AppendShortenedName(String& text, const WholeName& name) {
  Sha256 sha;
  Sha256Start(sha);
  std::size_t kept = 0;
  bool cut = false;
  char safe[3];
  ForEachNameChar(name, [&](char c) {
    const std::string_view piece(safe, SafeChar(c, safe));
    Sha256Feed(sha, piece);
    cut = cut || kept + piece.size() > kSafeNameKept;
    if (cut) return;
    text.Append(piece);
    kept += piece.size();
  });
  std::uint8_t digest[kSha256Size];
  Sha256Finish(sha, digest);
  text.Append(kDigestMark);
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    text.Append(kHex[digest[i] >> 4]);
    text.Append(kHex[digest[i] & 0x0F]);
  }
}

}  // namespace

bool CallerRecordName(std::int32_t user_number, const WholeName& user_name, String* name) {
  String made;
  if (user_number >= 1) {
    made.Append(kNumberPrefix);
    made.Append(Decimal(user_number));
  } else if (!user_name.First.Empty() || !user_name.Last.Empty()) {
    made.Append(kNamePrefix);
    if (SafeLength(user_name) <= kSafeNameRoom) {
      AppendSafeName(made, user_name);
    } else {
      AppendShortenedName(made, user_name);
    }
  } else {
    return false;
  }
  made.Append(kRecordSuffix);
  *name = made;
  return true;
}

KeptRecordStart StartKeptRecord(std::string_view dir, std::int32_t user_number,
                                const WholeName& user_name) {
  String file;
  if (!CallerRecordName(user_number, user_name, &file)) return KeptRecordStart::kNoCaller;
  String record_path, usersxi_path;
  if (!JoinUnixPath(dir, file.View(), &record_path) ||
      !JoinUnixPath(dir, kKeptUsersXiName, &usersxi_path)) {
    return KeptRecordStart::kTooLong;
  }
  KeptRecordStart start = KeptRecordStart::kFound;
  if (!FileExistsAsWritten(record_path)) {
    // Made whole under its name: a door of the same caller that starts at
    // this moment finds either no file or the whole blank record.
    const ExitInfoRecord blank;
    FileError error = platform::Sys().CreateWhole(platform::FilePath::AsWritten(record_path.View()),
                                                  blank.bytes, kExitInfoSize);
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
