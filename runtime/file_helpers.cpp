#include "runtime/file_helpers.h"

#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/letter_case.h"
#include "runtime/local_screen.h"

namespace {

// The longest current directory the door keeps to come back to.
constexpr std::size_t kMaxCurrentDir = 4096;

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
