#include "hostfiles/drop_file.h"

#include <algorithm>

#include "hostfiles/drop_file_search.h"
#include "hostfiles/drop_kind.h"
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

constexpr std::size_t kDropLineMax = 255;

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

// What a DORINFO file says. It names no user number: a host whose
// DORINFO file names the caller by a first name alone (WWIV) gives one in
// the door32.sys GRDV_USERNUMBER names.
WhoIsOnLine FromDorInfo(DropLines lines) {
  WhoIsOnLine on_line;
  on_line.BbsName = lines[0];
  on_line.SysopFirstName = lines[1];
  on_line.SysopLastName = lines[2];
  on_line.SysopName = JoinNames(lines[1], lines[2]);
  on_line.Link = ParseLink(lines[3]);
  on_line.BaudText = lines[4];
  // Line 6 is read past and not used.
  on_line.UserFirstName = lines[6];
  on_line.UserLastName = lines[7];
  on_line.UserName = JoinNames(lines[6], lines[7]);
  on_line.UserWholeName = {lines[6], lines[7]};
  on_line.City = lines[8];
  // 1 is ANSI colour on most hosts; 2 is ANSI colour where 1 means the IBM
  // characters alone, which the door's plain text is anyway.
  on_line.AnsiEnabled = lines[9] == "1" || lines[9] == "2";
  on_line.SecurityLevel = DropFileNumber(lines[10].View());
  on_line.MinutesLeft = DropFileNumber(lines[11].View());
  const std::string_view numbered = platform::Sys().Setting(platform::HostSetting::kUserNumber);
  if (!numbered.empty()) on_line.UserNumber = UserNumberBeside(numbered);
  return on_line;
}

// The caller's real name (line 6) is the whole name; its first word is the
// first name, the rest the last name.
void TakeDoor32Name(const String& name, WhoIsOnLine* on_line) {
  std::string_view text = name.View();
  std::size_t blank = text.find(' ');
  on_line->UserFirstName = String(text.substr(0, blank));
  on_line->UserLastName =
      String(blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1));
  on_line->UserName = name;
  on_line->UserWholeName = {name, String()};
}

// What a door32.sys says. The host hands the caller's link over itself,
// where line 2 says, for a caller on line.
WhoIsOnLine FromDoor32(DropLines lines) {
  WhoIsOnLine on_line;
  on_line.LinkHandedOver = true;
  switch (Door32Number(lines[0])) {
    case 0:
      on_line.Link = DropLink::kLocal;
      break;
    case 1:  // serial
    case 2:  // telnet
      on_line.Link = DropLink::kCom1;
      on_line.LinkHandle = Door32Handle(lines[1]);
      on_line.LinkHandleLine = String(WithoutBlanksAround(lines[1].View()));
      break;
    default:
      on_line.Link = DropLink::kUnknown;
      break;
  }
  on_line.BaudText = lines[2];
  on_line.BbsName = lines[3];
  on_line.UserNumber = Door32UserNumber(lines[4]);
  // Line 7, the handle, is not used.
  TakeDoor32Name(lines[5], &on_line);
  on_line.SecurityLevel = Door32Number(lines[7]);
  on_line.MinutesLeft = Door32Number(lines[8]);
  on_line.AnsiEnabled = Door32Number(lines[9]) >= 1;
  // Line 11, the node number, is not used.
  return on_line;
}

// The kinds the door reads, in the order the node directory is searched
// for them: a new kind is one row here and its reader above.
constexpr DropKind kDropKinds[] = {
    {"DORINFO*.DEF", "dorinfo1.def", "DORINFO?.DEF", 12, FromDorInfo},
    {"door32.sys", "door32.sys", "", 11, FromDoor32},
};

constexpr std::size_t MostLines() {
  std::size_t most = 0;
  for (const DropKind& kind : kDropKinds) most = std::max(most, kind.lines);
  return most;
}

}  // namespace

WhoIsOnLine ParseDropFile(const String& directory) {
  const FoundDropFile found = FindDropFile(directory, kDropKinds);
  String lines[MostLines()];
  const std::span<String> read(lines, found.kind->lines);
  DosTextFile file;
  DosTextOpen(file, found.Path(), FailSite::kDropFile);
  for (String& line : read) DosTextReadLine(file, line, kDropLineMax);
  DosTextClose(file);
  return found.kind->read(read);
}
