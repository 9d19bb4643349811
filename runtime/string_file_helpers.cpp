#include "runtime/string_file_helpers.h"

#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/local_screen.h"

namespace {

// The longest current directory the door keeps to come back to.
constexpr std::size_t kMaxCurrentDir = 4096;

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

}  // namespace

bool FileExists(const String& name) {
  // The DOS search takes an ASCIIZ name in a 79-character buffer.
  Str<79> searched = name;
  return platform::Sys().FindFirst(searched.View());
}

bool FindDoorFile(const String& name, FormedPath* path) {
  if (FileExists(name)) {
    *path = {name, 0};
    return true;
  }
  std::string_view home = platform::Sys().Setting(platform::HostSetting::kHome);
  FormedPath in_home;
  if (home.empty() || !JoinUnixPath(home, name.View(), &in_home.text)) return false;
  in_home.as_written = home.size();
  if (!platform::Sys().FindFirst(in_home.File())) return false;
  *path = in_home;
  return true;
}

bool FileExistsByWholeName(const String& name) {
  return platform::Sys().FindFirst(name.View());
}

bool FileExistsAsWritten(const String& path) {
  return platform::Sys().FindFirst(platform::FilePath::AsWritten(path.View()));
}

bool JoinUnixPath(std::string_view dir, std::string_view name, String* path) {
  const bool separated = !dir.empty() && dir.back() == '/';
  if (dir.size() + (separated ? 0 : 1) + name.size() > String::kCapacity) return false;
  *path = String(dir);
  if (!separated) path->Append('/');
  path->Append(name);
  return true;
}

char LowerChar(char c) {
  return IsUpper(c) ? static_cast<char>(c + 32) : c;
}

char UpperChar(char c) {
  return IsLower(c) ? static_cast<char>(c - 32) : c;
}

String UpperStr(String s) {
  for (std::size_t i = 0; i < s.Length(); ++i) s[i] = UpperChar(s[i]);
  return s;
}

String ProperStr(String s) {
  for (std::size_t i = 0; i < s.Length(); ++i) {
    if (i == 0 || s[i - 1] == ' ' || s[i - 1] == '-') {
      s[i] = UpperChar(s[i]);
    } else if (IsUpper(s[i])) {
      s[i] = LowerChar(s[i]);
    }
  }
  return s;
}

String DirCheck(const String& path) {
  String p = path;
  if (!p.Empty() && p.Last() == '\\') p.DropLast();

  char before[kMaxCurrentDir];
  if (!platform::Sys().GetCurrentDir(before, sizeof before)) {
    constexpr std::string_view kNoCurrentDir = "Error reading current directory!  Aborting...\r\n";
    WriteLocalChecked(kNoCurrentDir);
    platform::Halt(platform::kExitBadDirectory, kNoCurrentDir);
  }
  if (!p.Empty() && !platform::Sys().ChangeDir(p.View())) {
    // Written in pieces: a long path must not push the end of the line out.
    WriteLocalChecked("Cannot change to directory ");
    WriteLocalChecked(UpperStr(p).View());
    WriteLocalChecked("! Aborting...\r\n");
    platform::EndReasonText reason("Cannot change to directory ");
    reason.Append(UpperStr(p).View());
    reason.Append("! Aborting...");
    platform::Halt(platform::kExitBadDirectory, reason.View());
  }
  // Going back cannot fail in a way the door could mend; the directory it
  // came from was just read.
  platform::Sys().ChangeDir(before);

  p.Append('\\');
  return p;
}
