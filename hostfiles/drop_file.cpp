#include "hostfiles/drop_file.h"

#include <bitset>

#include "platform/dos_paths.h"
#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/dos_text.h"
#include "runtime/file_helpers.h"
#include "runtime/io_check.h"
#include "runtime/letter_case.h"
#include "runtime/local_screen.h"
#include "runtime/number_text.h"

namespace {

constexpr std::size_t kDorInfoLines = 12;
constexpr std::size_t kDoor32Lines = 11;
constexpr std::size_t kMostLines = kDorInfoLines;
constexpr std::size_t kDropLineMax = 255;

constexpr std::string_view kDorInfoName = "dorinfo1.def";
constexpr std::string_view kDoor32Name = "door32.sys";
// DORINFO<x>.DEF: x is the one character at this place.
constexpr std::string_view kDorInfoPattern = "DORINFO?.DEF";
constexpr std::size_t kDorInfoNodeAt = 7;
constexpr std::size_t kEntryNameSize = 256;

// A first name alone when there is no last name, so no trailing blank.
Str<35> JoinNames(const String& first, const String& last) {
  String joined = first;
  if (!last.Empty()) {
    joined.Append(' ');
    joined.Append(last);
  }
  return joined;
}

DropLink ParseLink(const String& line) {
  static constexpr struct {
    const char* text;
    DropLink link;
  } kLinks[] = {{"COM0", DropLink::kLocal},
                {"COM1", DropLink::kCom1},
                {"COM2", DropLink::kCom2},
                {"COM3", DropLink::kCom3},
                {"COM4", DropLink::kCom4}};
  for (const auto& known : kLinks) {
    if (line == known.text) return known.link;
  }
  return DropLink::kUnknown;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsDigitOrLetter(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A number line of the form `form` as the host's 16-bit fields hold it: the
// low 16 bits of the number, read as signed; 0 when the line is no number.
std::int16_t SixteenBitNumber(std::string_view line, NumberForm form) {
  std::int32_t value = 0;
  ReadNumber(line, form, &value);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

// The whole line must be the number: blanks, an optional sign, then decimal
// digits, or "$" and hexadecimal digits (so "-$10" is -16, while "$-10",
// "- 5" and "$" alone are not numbers). The magnitude must fit 31 bits;
// the value kept is its low 16 bits read as signed, as the host's
// 16-bit fields wrap.
std::int16_t DropFileNumber(std::string_view line) {
  return SixteenBitNumber(line, {.blanks_before = true, .sign = true, .hex_mark = true});
}

namespace {

// The drop file to read, and how.
struct DropFileChoice {
  String path;
  DropKind kind = DropKind::kDorInfo;
  // GRDV_DROPFILE's path is the sysop's, taken as written.
  bool as_written = false;
};

// The kind a file's name says: DORINFO*.DEF or door32.sys, in any case.
// The path is a Unix one: its name follows the last slash.
bool KindByName(std::string_view path, DropKind* kind) {
  std::size_t slash = path.rfind('/');
  String name = UpperStr(String(slash == std::string_view::npos ? path : path.substr(slash + 1)));
  if (name == "DOOR32.SYS") {
    *kind = DropKind::kDoor32;
    return true;
  }
  constexpr std::string_view kStart = "DORINFO", kEnd = ".DEF";
  std::string_view upper = name.View();
  if (upper.size() >= kStart.size() + kEnd.size() && upper.substr(0, kStart.size()) == kStart &&
      upper.substr(upper.size() - kEnd.size()) == kEnd) {
    *kind = DropKind::kDorInfo;
    return true;
  }
  return false;
}

// The file GRDV_DROPFILE names. Its path is the host's, so it is tested
// whole (a long one is not cut as a DOS name would be) and taken as
// written.
DropFileChoice NamedDropFile(std::string_view setting) {
  DropFileChoice choice;
  choice.path = String(setting);
  choice.as_written = true;
  if (!KindByName(choice.path.View(), &choice.kind)) {
    constexpr std::string_view kNotADropFile =
        "\xFE GRDV_DROPFILE names no drop file the door reads (DORINFO*.DEF, door32.sys): ";
    WriteLocal(kNotADropFile);
    WriteLocalLine(choice.path.View());
    platform::EndReasonText reason(kNotADropFile);
    reason.Append(choice.path.View());
    platform::Halt(platform::kExitNoDropFile, reason.View());
  }
  if (!platform::Sys().FindFirst(platform::FilePath::AsWritten(choice.path.View()))) {
    // The screen stays silent, as for a node without a drop file; the run
    // log says which file was looked for.
    platform::EndReasonText reason("No drop file: GRDV_DROPFILE names ");
    reason.Append(choice.path.View());
    platform::Halt(platform::kExitNoDropFile, reason.View());
  }
  return choice;
}

// Calls `each` with the name of every DORINFO<x>.DEF in the directory of
// `prefix`, x a digit or a letter, once for each x however it is spelt (the
// first spelling in byte order), in byte order.
template <typename Each>
void ForEachDorInfo(const String& prefix, Each each) {
  String pattern = prefix;
  pattern.Append(kDorInfoPattern);
  std::bitset<256> seen;
  char name[kEntryNameSize] = "";
  String after;
  while (platform::Sys().FindNext(pattern.View(), after.View(), name, sizeof name)) {
    after = String(std::string_view(name));
    const char node = name[kDorInfoNodeAt];
    if (!IsDigitOrLetter(node)) continue;
    const auto key = static_cast<unsigned char>(platform::dos::FoldUpper(node));
    if (seen.test(key)) continue;
    seen.set(key);
    each(std::string_view(name));
  }
}

// The single DORINFO<x>.DEF of the directory, into `path`; false when there
// is none. With more than one the door guesses none: a local line names
// them and the run ends as without a drop file.
bool SingleDorInfo(const String& prefix, String* path) {
  int count = 0;
  ForEachDorInfo(prefix, [&](std::string_view name) {
    if (++count > 1) return;
    *path = prefix;
    path->Append(name);
  });
  if (count <= 1) return count == 1;
  constexpr std::string_view kSeveral =
      "\xFE More than one drop file, and GRDV_DROPFILE names none:";
  WriteLocal(kSeveral);
  // Every name, as the screen shows them: a String would cut the list.
  platform::EndReasonText reason(kSeveral);
  ForEachDorInfo(prefix, [&reason](std::string_view name) {
    WriteLocal(" ");
    WriteLocal(name);
    reason.Append(' ');
    reason.Append(name);
  });
  WriteLocalLine("");
  platform::Halt(platform::kExitNoDropFile, reason.View());
}

// The drop file in the node directory `prefix` (empty, or ending in a
// backslash): dorinfo1.def, else the single DORINFO<x>.DEF, else
// door32.sys.
DropFileChoice NodeDropFile(const String& prefix) {
  DropFileChoice choice;
  choice.path = prefix;
  choice.path.Append(kDorInfoName);
  if (FileExists(choice.path) || SingleDorInfo(prefix, &choice.path)) return choice;
  choice.kind = DropKind::kDoor32;
  choice.path = prefix;
  choice.path.Append(kDoor32Name);
  if (FileExists(choice.path)) return choice;
  // The screen stays silent; the run log names what was searched for.
  platform::EndReasonText reason("No drop file: no dorinfo1.def, DORINFO<x>.DEF or door32.sys in ");
  reason.Append(prefix.Empty() ? std::string_view("the node directory") : prefix.View());
  platform::Halt(platform::kExitNoDropFile, reason.View());
}

DropFileChoice ChooseDropFile(const String& directory) {
  const std::string_view setting = platform::Sys().Setting(platform::HostSetting::kDropFile);
  if (!setting.empty()) return NamedDropFile(setting);
  String prefix;
  if (!directory.Empty()) prefix = DirCheck(directory);
  return NodeDropFile(prefix);
}

DropFile FromDorInfo(const String (&lines)[kMostLines]) {
  DropFile drop;
  drop.Kind = DropKind::kDorInfo;
  drop.BbsName = lines[0];
  drop.SysopFirstName = lines[1];
  drop.SysopLastName = lines[2];
  drop.SysopName = JoinNames(lines[1], lines[2]);
  drop.Link = ParseLink(lines[3]);
  drop.BaudText = lines[4];
  // Line 6 is read past and not used.
  drop.UserFirstName = lines[6];
  drop.UserLastName = lines[7];
  drop.UserName = JoinNames(lines[6], lines[7]);
  drop.UserWholeName = {lines[6], lines[7]};
  drop.City = lines[8];
  // 1 is ANSI colour on most hosts; 2 is ANSI colour where 1 means the IBM
  // characters alone, which the door's plain text is anyway.
  drop.AnsiEnabled = lines[9] == "1" || lines[9] == "2";
  drop.SecurityLevel = DropFileNumber(lines[10].View());
  drop.MinutesLeft = DropFileNumber(lines[11].View());
  return drop;
}

// A number line of door32.sys, which no DOS door read before: blanks after
// the number are forgiven.
std::int16_t Door32Number(const String& line) {
  return SixteenBitNumber(
      line.View(), {.blanks_before = true, .blanks_after = true, .sign = true, .hex_mark = true});
}

std::string_view WithoutBlanksAround(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A whole decimal number of 31 bits (blanks around it allowed); -1 for
// anything else.
long Door32Whole(const String& line) {
  std::int32_t value = -1;
  ReadNumber(line.View(), {.blanks_before = true, .blanks_after = true}, &value);
  return value;
}

// The handle line: a whole decimal number (blanks around it allowed) that
// is a descriptor, 0 or 3 and up; kNoLinkHandle for anything else.
int Door32Handle(const String& line) {
  const long value = Door32Whole(line);
  return value == 0 || value >= 3 ? static_cast<int>(value) : kNoLinkHandle;
}

// The user number line: a whole decimal number of 1 or more (blanks
// around it allowed); 0 for anything else.
std::int32_t Door32UserNumber(const String& line) {
  const long value = Door32Whole(line);
  return value >= 1 ? static_cast<std::int32_t>(value) : 0;
}

// The user number from line 5 of the door32.sys GRDV_USERNUMBER names, for
// a host whose DORINFO file names the caller by a first name alone (WWIV):
// two callers of one first name must not share a record. Without a number
// there the run ends as without a drop file, after a line that says so,
// rather than fall back on the name.
std::int32_t UserNumberBeside(std::string_view setting) {
  String lines[5];
  DosTextFile file;
  if (DosTextTryOpen(file, setting, FailSite::kDropFile)) {
    for (String& line : lines) DosTextReadLine(file, line, kDropLineMax);
    DosTextClose(file);
  }
  const std::int32_t number = Door32UserNumber(lines[4]);
  if (number >= 1) return number;
  constexpr std::string_view kNoNumber =
      "\xFE GRDV_USERNUMBER names no door32.sys with a user number on line 5: ";
  WriteLocal(kNoNumber);
  WriteLocalLine(setting);
  String reason(kNoNumber);
  reason.Append(setting);
  platform::Halt(platform::kExitNoDropFile, reason.View());
}

// The caller's real name (line 6) is the whole name; its first word is the
// first name, the rest the last name.
void TakeDoor32Name(const String& name, DropFile* drop) {
  std::string_view text = name.View();
  std::size_t blank = text.find(' ');
  drop->UserFirstName = String(text.substr(0, blank));
  drop->UserLastName =
      String(blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1));
  drop->UserName = name;
  drop->UserWholeName = {name, String()};
}

DropFile FromDoor32(const String (&lines)[kMostLines]) {
  DropFile drop;
  drop.Kind = DropKind::kDoor32;
  switch (Door32Number(lines[0])) {
    case 0:
      drop.Link = DropLink::kLocal;
      break;
    case 1:  // serial
    case 2:  // telnet
      drop.Link = DropLink::kCom1;
      drop.LinkHandle = Door32Handle(lines[1]);
      drop.LinkHandleLine = String(WithoutBlanksAround(lines[1].View()));
      break;
    default:
      drop.Link = DropLink::kUnknown;
      break;
  }
  drop.BaudText = lines[2];
  drop.BbsName = lines[3];
  drop.UserNumber = Door32UserNumber(lines[4]);
  // Line 7, the handle, is not used.
  TakeDoor32Name(lines[5], &drop);
  drop.SecurityLevel = Door32Number(lines[7]);
  drop.MinutesLeft = Door32Number(lines[8]);
  drop.AnsiEnabled = Door32Number(lines[9]) >= 1;
  // Line 11, the node number, is not used.
  return drop;
}

}  // namespace

DropFile ParseDropFile(const String& directory) {
  const DropFileChoice choice = ChooseDropFile(directory);
  const std::size_t count = choice.kind == DropKind::kDoor32 ? kDoor32Lines : kDorInfoLines;
  String lines[kMostLines];
  DosTextFile file;
  DosTextOpen(file,
              choice.as_written ? platform::FilePath::AsWritten(choice.path.View())
                                : platform::FilePath(choice.path.View()),
              FailSite::kDropFile);
  for (std::size_t i = 0; i < count; ++i) DosTextReadLine(file, lines[i], kDropLineMax);
  DosTextClose(file);
  if (choice.kind == DropKind::kDoor32) return FromDoor32(lines);
  DropFile drop = FromDorInfo(lines);
  const std::string_view numbered = platform::Sys().Setting(platform::HostSetting::kUserNumber);
  if (!numbered.empty()) drop.UserNumber = UserNumberBeside(numbered);
  return drop;
}
