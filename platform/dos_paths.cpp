// DOS path rules over a Unix file system.
//
// Paths are resolved one component at a time against the real directory
// listings, so a name written in any mixture of case reaches the entry the
// host created. Nothing here allocates beyond what opendir() takes for
// itself: the host path is built in place in the caller's buffer and each
// directory is listed through the prefix already formed there.
#include "platform/dos_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kMaxName = 256;  // NAME_MAX and its NUL

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Only the 26 letters fold: a blind OR of 32 would also pair '@' with '`'
// and '[' with '{'.
char FoldUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

char FoldLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool HasLetter(std::string_view text) {
  for (char c : text) {
    if (IsAsciiLetter(c)) return true;
  }
  return false;
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  }
  return true;
}

// A DOS name ends at its first NUL, as the ASCIIZ string DOS is handed.
std::string_view CutAtNul(std::string_view text) {
  std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string_view DropDrive(std::string_view path) {
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return path.substr(2);
  return path;
}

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

// Splits a search pattern into its directory part and its last component.
void SplitLastComponent(std::string_view pattern, std::string_view* directory,
                        std::string_view* last) {
  std::size_t cut = pattern.size();
  while (cut > 0 && !IsSeparator(pattern[cut - 1])) --cut;
  *directory = pattern.substr(0, cut);
  *last = pattern.substr(cut);
}

FileError ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileError::kNotFound;
    case EISDIR:
      return FileError::kNotAFile;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return FileError::kAccessDenied;
    case EFBIG:
      return FileError::kTooLarge;
    default:
      return FileError::kIo;
  }
}

}  // namespace

bool DosNameMatches(std::string_view pattern, std::string_view name) {
  // Iterative matching with one remembered star: linear in practice and no
  // recursion depth to worry about on hostile patterns.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldUpper(pattern[p]) == FoldUpper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ResolveDosPath(std::string_view base, std::string_view dos_path, char* out,
                    std::size_t out_size) {
  std::size_t length = 0;
  return Resolve(base, dos_path, out, out_size, &length);
}

bool DosFindFirst(std::string_view base, std::string_view pattern) {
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

bool DosFindNext(std::string_view base, std::string_view pattern, std::string_view after,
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

FileError HostOpen(const char* host_path, OpenMode mode, FileHandle* handle) {
  *handle = kNoFile;
  // O_NONBLOCK keeps a FIFO or a device from holding the open; it is taken
  // off again once the entry has proved to be a plain file.
  int flags = (mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  do {
    fd = open(host_path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int error = errno;
    close(fd);
    return ErrorFromErrno(error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return FileError::kNotAFile;
  }
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    int error = errno;
    close(fd);
    return ErrorFromErrno(error);
  }
  *handle = fd;
  return FileError::kNone;
}

namespace {

// Writes the new file's bytes, makes them reach the disk and closes it.
FileError FillAndClose(int fd, const void* data, std::size_t size) {
  FileError error = HostWrite(fd, data, size);
  if (error == FileError::kNone) error = HostSync(fd);
  FileError closed = HostClose(fd);
  return error != FileError::kNone ? error : closed;
}

bool PassesSizeLimit(std::size_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<std::uint64_t>(size) <= static_cast<std::uint64_t>(limit.rlim_cur);
}

int OpenNew(const char* host_path) {
  int fd;
  do {
    fd = open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file system without hard links (FAT, some network and FUSE mounts)
// refuses link() itself; there the file is made under its name at once,
// still never over an existing one.
bool WithoutHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

FileError CreateInPlace(const char* host_path, const void* data, std::size_t size) {
  int fd = OpenNew(host_path);
  if (fd < 0) return errno == EEXIST ? FileError::kExists : ErrorFromErrno(errno);
  FileError error = FillAndClose(fd, data, size);
  if (error != FileError::kNone) unlink(host_path);
  return error;
}

// The new name lasts once its directory entry is on the disk too; a
// failure here loses nothing the door could mend.
void SyncDirectory(const char* dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

FileError HostCreateWhole(const char* host_path, const void* data, std::size_t size) {
  if (!PassesSizeLimit(size)) return FileError::kTooLarge;
  const char* slash = std::strrchr(host_path, '/');
  const int dir_length = slash == nullptr ? 0 : static_cast<int>(slash - host_path);
  char dir[kMaxHostPath];
  if (slash == nullptr) {
    std::snprintf(dir, sizeof dir, ".");
  } else if (slash == host_path) {
    std::snprintf(dir, sizeof dir, "/");
  } else {
    std::snprintf(dir, sizeof dir, "%.*s", dir_length, host_path);
  }
  // The scratch name is this process's own: another door's never meets it.
  static unsigned scratch_count = 0;
  char scratch[kMaxHostPath];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    int n = std::snprintf(scratch, sizeof scratch, "%s/.grdv-new-%ld-%u", dir,
                          static_cast<long>(getpid()), scratch_count++);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof scratch) return FileError::kNotFound;
    fd = OpenNew(scratch);
    if (fd < 0 && errno != EEXIST) return ErrorFromErrno(errno);
  }
  if (fd < 0) return FileError::kIo;
  FileError error = FillAndClose(fd, data, size);
  if (error != FileError::kNone) {
    unlink(scratch);
    return error;
  }
  // link() refuses a name that exists, where rename() would replace it: a
  // file made meanwhile by another door is never overwritten.
  int linked = link(scratch, host_path) == 0 ? 0 : errno;
  unlink(scratch);
  if (linked == EEXIST) return FileError::kExists;
  if (linked != 0 && WithoutHardLinks(linked)) return CreateInPlace(host_path, data, size);
  if (linked != 0) return ErrorFromErrno(linked);
  SyncDirectory(dir);
  return FileError::kNone;
}

FileError HostRead(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (*got < size) {
    ssize_t n = read(handle, bytes + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno);
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return FileError::kNone;
}

FileError HostWrite(FileHandle handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(handle, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno);
    if (n == 0) return FileError::kIo;
    done += static_cast<std::size_t>(n);
  }
  return FileError::kNone;
}

FileError HostWriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size) {
  struct stat info;
  if (fstat(handle, &info) != 0) return ErrorFromErrno(errno);
  // The limit stops a write at the limit, wherever the file ends: a record
  // that lies partly beyond it could be rewritten only in part.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return FileError::kNone;
  }
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
  return end > static_cast<std::uint64_t>(limit.rlim_cur) ? FileError::kTooLarge : FileError::kNone;
}

FileError HostLock(FileHandle handle, void (*before_waiting)()) {
  int error = flock(handle, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  if (error == EWOULDBLOCK && before_waiting != nullptr) before_waiting();
  // A signal cuts the wait short; the lock is still wanted, and the signal
  // is acted on once the file is closed.
  while (error == EWOULDBLOCK || error == EINTR) {
    error = flock(handle, LOCK_EX) == 0 ? 0 : errno;
  }
  if (error == 0) return FileError::kNone;
  switch (error) {
    // A file system without these locks (an NFS mount whose lock service
    // is not there) gives none; the door works there as it did before.
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
      return FileError::kNone;
    default:
      return FileError::kIo;
  }
}

FileError HostSeek(FileHandle handle, std::uint32_t offset) {
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return ErrorFromErrno(errno);
  return FileError::kNone;
}

FileError HostSync(FileHandle handle) {
  int result;
  do {
    result = fsync(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? FileError::kNone : ErrorFromErrno(errno);
}

FileError HostClose(FileHandle handle) {
  // The descriptor is gone after close() whatever it answers; an EINTR is
  // not retried, since the number may already belong to another file.
  if (close(handle) != 0 && errno != EINTR) return ErrorFromErrno(errno);
  return FileError::kNone;
}

}  // namespace platform
