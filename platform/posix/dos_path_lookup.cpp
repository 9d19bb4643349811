// DOS path rules over a Unix file system.
//
// Paths are resolved one component at a time against the real directory
// listings, so a name written in any mixture of case reaches the entry the
// host created. Nothing here allocates beyond what opendir() takes for
// itself: the host path is built in place in the caller's buffer and each
// directory is listed through the prefix already formed there.
#include "platform/posix/dos_path_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "platform/dos_paths.h"

namespace platform::posix {
namespace {

using dos::CutAtNul;
using dos::DropDrive;
using dos::FoldLower;
using dos::FoldUpper;
using dos::HasLetter;
using dos::HasWildcard;
using dos::IsSeparator;
using dos::SameNameIgnoringCase;
using dos::SplitLastComponent;

constexpr std::size_t kMaxName = 256;  // NAME_MAX and its NUL

// The host path under construction, held in the caller's buffer.
struct PathBuilder {
  char* out;
  std::size_t size;  // capacity including the NUL
  std::size_t length = 0;

  bool Append(std::string_view text) {
    if (text.size() >= size - length) return false;
    std::memcpy(out + length, text.data(), text.size());
    length += text.size();
    out[length] = '\0';
    return true;
  }

  bool AppendComponent(std::string_view name) {
    if (length > 0 && out[length - 1] != '/' && !Append("/")) return false;
    return Append(name);
  }

  // Takes back what was appended after `earlier` (a length it had).
  void CutTo(std::size_t earlier) {
    length = earlier;
    out[length] = '\0';
  }

  // The directory the next component is looked up in.
  const char* DirectoryForListing() const { return length == 0 ? "." : out; }
};

enum class Listing : std::uint8_t { kFound, kNoMatch, kUnlisted };

// Copies into `found` the first name in byte order among the entries of
// `directory` that equal `component` but for letter case.
Listing FirstSpelling(const char* directory, std::string_view component, char (&found)[kMaxName]) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return Listing::kUnlisted;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() >= kMaxName || !SameNameIgnoringCase(component, name)) continue;
    if (any && std::strcmp(entry->d_name, found) >= 0) continue;
    std::memcpy(found, name.data(), name.size() + 1);
    any = true;
  }
  closedir(dir);
  return any ? Listing::kFound : Listing::kNoMatch;
}

// Whether `path` names an entry of its directory, whatever it is.
bool EntryPresent(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// Whether `path` names an entry that is there (a link must lead somewhere).
bool EntryExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

// The three spellings a directory that cannot be listed is asked for, in
// order: as given, all upper case, all lower case.
struct Spellings {
  char upper[kMaxName];
  char lower[kMaxName];
  std::string_view tried[3];
  std::size_t count = 0;

  explicit Spellings(std::string_view given) {
    tried[count++] = given;
    if (given.size() >= kMaxName) return;  // no directory holds such a name
    for (std::size_t i = 0; i < given.size(); ++i) {
      upper[i] = FoldUpper(given[i]);
      lower[i] = FoldLower(given[i]);
    }
    Add(std::string_view(upper, given.size()));
    Add(std::string_view(lower, given.size()));
  }

  void Add(std::string_view spelling) {
    for (std::size_t i = 0; i < count; ++i) {
      if (tried[i] == spelling) return;
    }
    tried[count++] = spelling;
  }
};

// Appends the first of the spellings of `component` under which `is_there`
// finds an entry; false when none does (the path is then as before) or the
// path does not fit.
bool AppendFirstSpellingThere(PathBuilder& path, std::string_view component,
                              bool (*is_there)(const char*)) {
  const std::size_t before = path.length;
  Spellings spellings(component);
  for (std::size_t i = 0; i < spellings.count; ++i) {
    if (path.AppendComponent(spellings.tried[i]) && is_there(path.out)) return true;
    path.CutTo(before);
  }
  return false;
}

// Appends `component` spelled as the directory listing spells it, or as
// given when nothing matches. A directory that cannot be listed may still
// be entered, so its entries are asked for by the spellings a host would
// have given them. A name without letters has only one spelling and needs
// no listing.
bool AppendMatchedComponent(PathBuilder& path, std::string_view component) {
  if (component == "." || component == ".." || !HasLetter(component)) {
    return path.AppendComponent(component);
  }
  char found[kMaxName];
  switch (FirstSpelling(path.DirectoryForListing(), component, found)) {
    case Listing::kFound:
      return path.AppendComponent(found);
    case Listing::kUnlisted:
      if (AppendFirstSpellingThere(path, component, EntryPresent)) return true;
      break;
    case Listing::kNoMatch:
      break;
  }
  return path.AppendComponent(component);
}

// Starts the host path: the root for an absolute path, else `base`.
bool StartPath(PathBuilder& path, std::string_view base, std::string_view* rest) {
  *rest = DropDrive(CutAtNul(*rest));
  if (!rest->empty() && IsSeparator(rest->front())) return path.Append("/");
  return path.Append(base);
}

bool ResolveComponents(PathBuilder& path, std::string_view rest) {
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (component.empty()) continue;
    if (!AppendMatchedComponent(path, component)) return false;
  }
  return true;
}

bool Resolve(std::string_view base, std::string_view dos_path, char* out, std::size_t out_size,
             std::size_t* length) {
  if (out == nullptr || out_size == 0) return false;
  out[0] = '\0';
  PathBuilder path{out, out_size};
  std::string_view rest = dos_path;
  if (!StartPath(path, base, &rest) || !ResolveComponents(path, rest)) return false;
  // A path naming no component at all (a bare "C:") is the directory it
  // starts from.
  if (path.length == 0 && !path.Append(".")) return false;
  *length = path.length;
  return true;
}

bool FindFirstDos(std::string_view base, std::string_view pattern) {
  std::string_view directory, last;
  SplitLastComponent(DropDrive(CutAtNul(pattern)), &directory, &last);
  if (last.empty()) return false;

  char host_dir[kMaxHostPath];
  std::size_t length = 0;
  // The drive was taken off above; an empty directory part is the base.
  if (!Resolve(base, directory, host_dir, sizeof host_dir, &length)) return false;

  // The search only answers whether something matches, so the first
  // existing match in listing order will do; a dangling link is neither a
  // file nor a directory and does not count.
  if (DIR* dir = opendir(host_dir)) {
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
      if (!DosNameMatches(last, entry->d_name)) continue;
      struct stat info;
      if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0) {
        any = true;
        break;
      }
    }
    closedir(dir);
    return any;
  }
  // A directory that cannot be listed can still be searched for a name
  // without wildcards, as its entries can still be reached.
  if (HasWildcard(last)) return false;
  PathBuilder path{host_dir, sizeof host_dir, length};
  return AppendFirstSpellingThere(path, last, EntryExists);
}

bool FindNextDos(std::string_view base, std::string_view pattern, std::string_view after,
                 char* name, std::size_t size) {
  std::string_view directory, last;
  SplitLastComponent(DropDrive(CutAtNul(pattern)), &directory, &last);
  if (last.empty() || name == nullptr || size == 0) return false;
  char host_dir[kMaxHostPath];
  std::size_t length = 0;
  if (!Resolve(base, directory, host_dir, sizeof host_dir, &length)) return false;
  DIR* dir = opendir(host_dir);
  if (dir == nullptr) return false;
  // One pass keeps the least name that comes after `after`.
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    std::string_view found(entry->d_name);
    if (found.size() >= size || found <= after || !DosNameMatches(last, found)) continue;
    if (any && found >= std::string_view(name)) continue;
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) continue;
    std::memcpy(name, found.data(), found.size() + 1);
    any = true;
  }
  closedir(dir);
  return any;
}

// A FilePath's start, the sysop's Unix path as written, made a host path
// in `path` (from `base` when relative); its DOS rest in `rest`, without
// the separators that join it on.
bool StartAsWritten(std::string_view base, FilePath file, PathBuilder& path,
                    std::string_view* rest) {
  const std::string_view written = file.text.substr(0, file.as_written);
  if (written.front() != '/' && !base.empty() && !path.Append(base)) return false;
  if (!path.AppendComponent(written)) return false;
  *rest = CutAtNul(file.text.substr(file.as_written));
  while (!rest->empty() && IsSeparator(rest->front())) rest->remove_prefix(1);
  return true;
}

// The entry an all as-written `host_path` names, as DosFindNext() gives
// entries.
bool ExactEntryNext(const char* host_path, std::string_view after, char* name, std::size_t size) {
  const char* slash = std::strrchr(host_path, '/');
  const std::string_view last(slash == nullptr ? host_path : slash + 1);
  if (last.empty() || last.size() >= size || last <= after || !EntryExists(host_path)) return false;
  std::memcpy(name, last.data(), last.size() + 1);
  return true;
}

}  // namespace

bool ResolveDosPath(std::string_view base, FilePath path, char* out, std::size_t out_size) {
  std::size_t length = 0;
  if (path.as_written == 0) return Resolve(base, path.text, out, out_size, &length);
  if (out == nullptr || out_size == 0) return false;
  out[0] = '\0';
  PathBuilder built{out, out_size};
  std::string_view rest;
  return StartAsWritten(base, path, built, &rest) && ResolveComponents(built, rest);
}

bool DosFindFirst(std::string_view base, FilePath pattern) {
  if (pattern.as_written == 0) return FindFirstDos(base, pattern.text);
  char host_dir[kMaxHostPath] = "";
  PathBuilder built{host_dir, sizeof host_dir};
  std::string_view rest;
  if (!StartAsWritten(base, pattern, built, &rest)) return false;
  return rest.empty() ? EntryExists(host_dir) : FindFirstDos(host_dir, rest);
}

bool DosFindNext(std::string_view base, FilePath pattern, std::string_view after, char* name,
                 std::size_t size) {
  if (pattern.as_written == 0) return FindNextDos(base, pattern.text, after, name, size);
  if (name == nullptr || size == 0) return false;
  char host_dir[kMaxHostPath] = "";
  PathBuilder built{host_dir, sizeof host_dir};
  std::string_view rest;
  if (!StartAsWritten(base, pattern, built, &rest)) return false;
  return rest.empty() ? ExactEntryNext(host_dir, after, name, size)
                      : FindNextDos(host_dir, rest, after, name, size);
}

}  // namespace platform::posix
