#include "hostfiles/drop_file_search.h"

#include <bitset>
#include <string_view>

#include "platform/dos_paths.h"
#include "platform/exit_codes.h"
#include "platform/run_end.h"
#include "runtime/file_helpers.h"
#include "runtime/local_screen.h"

namespace {

constexpr std::size_t kEntryNameSize = 256;

// An end without a drop file that a local line explains: the line and the
// run log's reason are said piece by piece, and the screen shows every
// piece however long the reason grows.
class ExplainedEnd {
 public:
  void Say(std::string_view piece) {
    WriteLocal(piece);
    reason_.Append(piece);
  }
  [[noreturn]] void End() {
    WriteLocalLine("");
    platform::Halt(platform::kExitNoDropFile, reason_.View());
  }

 private:
  platform::EndReasonText reason_;
};

// The last component of a Unix path.
std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const DropKind* KindNamed(std::string_view path, std::span<const DropKind> kinds) {
  for (const DropKind& kind : kinds) {
    if (platform::DosNameMatches(kind.names, NameOf(path))) return &kind;
  }
  return nullptr;
}

// The file GRDV_DROPFILE names. Its path is the host's, so it is tested
// whole and taken as written.
FoundDropFile NamedDropFile(std::string_view setting, std::span<const DropKind> kinds) {
  FoundDropFile found;
  found.path = String(setting);
  found.as_written = true;
  found.kind = KindNamed(found.path.View(), kinds);
  if (found.kind == nullptr) {
    ExplainedEnd end;
    end.Say("\xFE GRDV_DROPFILE names no drop file the door reads (");
    for (const DropKind& kind : kinds) {
      if (&kind != &kinds.front()) end.Say(", ");
      end.Say(kind.names);
    }
    end.Say("): ");
    end.Say(found.path.View());
    end.End();
  }
  if (!platform::Sys().FindFirst(found.Path())) {
    // The screen stays silent, as for a node without a drop file; the run
    // log says which file was looked for.
    platform::EndReasonText reason("No drop file: GRDV_DROPFILE names ");
    reason.Append(found.path.View());
    platform::Halt(platform::kExitNoDropFile, reason.View());
  }
  return found;
}

// Calls `each` with the name of every file in the directory of `prefix`
// that `pattern` matches with a digit or a letter at its `?`, once for
// each such character however its case is spelt (the first spelling in
// byte order), in byte order.
template <typename Each>
void ForEachOfNode(const String& prefix, std::string_view pattern, Each each) {
  const std::size_t node_at = pattern.find('?');
  String search = prefix;
  search.Append(pattern);
  std::bitset<256> seen;
  char name[kEntryNameSize] = "";
  String after;
  while (platform::Sys().FindNext(search.View(), after.View(), name, sizeof name)) {
    after = String(std::string_view(name));
    const char node = name[node_at];
    if (!platform::dos::IsAsciiLetter(node) && !(node >= '0' && node <= '9')) continue;
    const auto key = static_cast<unsigned char>(platform::dos::FoldUpper(node));
    if (seen.test(key)) continue;
    seen.set(key);
    each(std::string_view(name));
  }
}

// The single file of the node that `pattern` matches, into `path`; false
// when there is none. With more than one the door guesses none: a local
// line names them and the run ends as without a drop file.
bool SingleOfNode(const String& prefix, std::string_view pattern, String* path) {
  int count = 0;
  ForEachOfNode(prefix, pattern, [&](std::string_view name) {
    if (++count > 1) return;
    *path = prefix;
    path->Append(name);
  });
  if (count <= 1) return count == 1;
  ExplainedEnd end;
  end.Say("\xFE More than one drop file, and GRDV_DROPFILE names none:");
  ForEachOfNode(prefix, pattern, [&end](std::string_view name) {
    end.Say(" ");
    end.Say(name);
  });
  end.End();
}

// The file of `kind` in the node directory `prefix` (empty, or ending in a
// backslash), into `path`; false when there is none.
bool OfNode(const String& prefix, const DropKind& kind, String* path) {
  *path = prefix;
  path->Append(kind.node_file);
  if (FileExists(*path)) return true;
  return !kind.node_single.empty() && SingleOfNode(prefix, kind.node_single, path);
}

// A node_single pattern as the run log shows it: its `?` as <x>.
void AppendShown(std::string_view pattern, platform::EndReasonText* text) {
  const std::size_t node_at = pattern.find('?');
  text->Append(pattern.substr(0, node_at));
  if (node_at == std::string_view::npos) return;
  text->Append("<x>");
  text->Append(pattern.substr(node_at + 1));
}

// Every name the node directory is searched for, in order: "a, b or c".
void AppendSearched(std::span<const DropKind> kinds, platform::EndReasonText* text) {
  std::size_t total = 0;
  for (const DropKind& kind : kinds) total += kind.node_single.empty() ? 1 : 2;
  std::size_t said = 0;
  const auto next = [&] {
    if (said > 0) text->Append(said + 1 == total ? " or " : ", ");
    ++said;
  };
  for (const DropKind& kind : kinds) {
    next();
    text->Append(kind.node_file);
    if (kind.node_single.empty()) continue;
    next();
    AppendShown(kind.node_single, text);
  }
}

FoundDropFile NodeDropFile(const String& prefix, std::span<const DropKind> kinds) {
  FoundDropFile found;
  for (const DropKind& kind : kinds) {
    if (!OfNode(prefix, kind, &found.path)) continue;
    found.kind = &kind;
    return found;
  }
  // The screen stays silent; the run log names what was searched for.
  platform::EndReasonText reason("No drop file: no ");
  AppendSearched(kinds, &reason);
  reason.Append(" in ");
  reason.Append(prefix.Empty() ? std::string_view("the node directory") : prefix.View());
  platform::Halt(platform::kExitNoDropFile, reason.View());
}

}  // namespace

FoundDropFile FindDropFile(const String& directory, std::span<const DropKind> kinds) {
  const std::string_view setting = platform::Sys().Setting(platform::HostSetting::kDropFile);
  if (!setting.empty()) return NamedDropFile(setting, kinds);
  String prefix;
  if (!directory.Empty()) prefix = DirCheck(directory);
  return NodeDropFile(prefix, kinds);
}
