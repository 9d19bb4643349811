#include "platform/posix/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/posix/dos_path_lookup.h"

namespace platform::posix {
namespace {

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

int OpenNew(const char* host_path, unsigned mode) {
  int fd;
  do {
    fd = open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file system without hard links (FAT, some network and FUSE mounts)
// refuses link() itself; there the file is made under its name at once,
// still never over an existing one.
bool WithoutHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

FileError CreateInPlace(const char* host_path, const void* data, std::size_t size, unsigned mode) {
  int fd = OpenNew(host_path, mode);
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

namespace {

constexpr char kScratchStart[] = ".grdv-new-";

// The process number in a scratch name, ".grdv-new-PID-N"; 0 for any
// other name.
long ScratchOwner(const char* name) {
  constexpr std::size_t kStart = sizeof kScratchStart - 1;
  if (std::strncmp(name, kScratchStart, kStart) != 0) return 0;
  const char* at = name + kStart;
  long pid = 0;
  const char* digits = at;
  while (*at >= '0' && *at <= '9' && pid < 1000000000L) pid = pid * 10 + (*at++ - '0');
  if (at == digits || *at++ != '-') return 0;
  const char* count = at;
  while (*at >= '0' && *at <= '9') ++at;
  return at != count && *at == '\0' ? pid : 0;
}

// Whether the scratch file `name` in `dir` was left by a run that is over:
// its process is gone, and it has not changed for kStaleScratchSeconds. A
// directory shared with another machine (or another process namespace)
// holds scratch files of processes this machine cannot see; those are
// still being written when they are young.
bool LeftByAnEndedRun(int dir, const char* name) {
  const long pid = ScratchOwner(name);
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  struct stat info;
  if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::time_t now = std::time(nullptr);
  return now - info.st_mtime >= kStaleScratchSeconds;
}

// Takes away the scratch files that runs killed midway through a
// CreateWhole() left in `dir`, where the file system made them named; the
// directory the door keeps callers' records in would collect them
// otherwise. Nothing here is a failure of the file being made.
void RemoveLeftScratch(const char* dir) {
  DIR* listing = opendir(dir);
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (LeftByAnEndedRun(dirfd(listing), entry->d_name)) unlinkat(dirfd(listing), entry->d_name, 0);
  }
  closedir(listing);
}

// Links the file open on `fd` in under `host_path`: by its /proc name,
// else by the descriptor itself (which needs a privilege). The error of
// the link, 0 when it is made; ENOENT when neither way is open here.
int LinkOpenFile(int fd, const char* host_path) {
  char by_proc[64];
  std::snprintf(by_proc, sizeof by_proc, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, by_proc, AT_FDCWD, host_path, AT_SYMLINK_FOLLOW) == 0) return 0;
  int error = errno;
  if (error != ENOENT || access("/proc/self/fd", F_OK) == 0) return error;
  return linkat(fd, "", AT_FDCWD, host_path, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Makes the file as a file without a name in `dir` (O_TMPFILE), written
// and flushed, and then links it in: no moment leaves a name behind that
// a kill could strand. *made is false, and nothing is changed, where the
// file system or the system offers no such file; the named scratch file
// is the way there.
FileError CreateUnnamed(const char* dir, const char* host_path, const void* data, std::size_t size,
                        unsigned mode, bool* made) {
  *made = false;
#ifdef O_TMPFILE
  int fd;
  do {
    fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // EISDIR: a kernel that does not know the flag; EOPNOTSUPP: a file
    // system that does not.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return FileError::kNone;
    return ErrorFromErrno(errno);
  }
  FileError error = HostWrite(fd, data, size);
  if (error == FileError::kNone) error = HostSync(fd);
  if (error != FileError::kNone) {
    close(fd);
    *made = true;
    return error;
  }
  const int linked = LinkOpenFile(fd, host_path);
  close(fd);
  if (linked == ENOENT || WithoutHardLinks(linked)) return FileError::kNone;
  *made = true;
  if (linked == EEXIST) return FileError::kExists;
  if (linked != 0) return ErrorFromErrno(linked);
  SyncDirectory(dir);
  return FileError::kNone;
#else
  (void)dir;
  (void)host_path;
  (void)data;
  (void)size;
  (void)mode;
  return FileError::kNone;
#endif
}

// Written beside the file under a scratch name of this process, flushed,
// and linked in.
FileError CreateByScratchName(const char* dir, const char* host_path, const void* data,
                              std::size_t size, unsigned mode) {
  // The scratch name is this process's own: another door's never meets it.
  static unsigned scratch_count = 0;
  char scratch[kMaxHostPath];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    int n = std::snprintf(scratch, sizeof scratch, "%s/%s%ld-%u", dir, kScratchStart,
                          static_cast<long>(getpid()), scratch_count++);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof scratch) return FileError::kNotFound;
    fd = OpenNew(scratch, mode);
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
  if (linked != 0 && WithoutHardLinks(linked)) return CreateInPlace(host_path, data, size, mode);
  if (linked != 0) return ErrorFromErrno(linked);
  SyncDirectory(dir);
  return FileError::kNone;
}

}  // namespace

FileError HostCreateWhole(const char* host_path, const void* data, std::size_t size,
                          unsigned mode) {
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
  RemoveLeftScratch(dir);
  bool made = false;
  FileError error = CreateUnnamed(dir, host_path, data, size, mode, &made);
  return made ? error : CreateByScratchName(dir, host_path, data, size, mode);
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

FileError HostTryLock(FileHandle handle) {
  int error;
  do {
    error = flock(handle, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (error == EINTR);
  switch (error) {
    case 0:
      return FileError::kNone;
    case EWOULDBLOCK:
      return FileError::kBusy;
    // A file system without these locks (an NFS mount whose lock service
    // is not there) gives none; the door works there as it did before, and
    // the run log says the file went unguarded.
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
      return FileError::kNoLocks;
    default:
      return FileError::kIo;
  }
}

FileError HostSeek(FileHandle handle, std::uint32_t offset) {
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return ErrorFromErrno(errno);
  return FileError::kNone;
}

FileError HostTruncate(FileHandle handle, std::uint32_t size) {
  int result;
  do {
    result = ftruncate(handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? FileError::kNone : ErrorFromErrno(errno);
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

}  // namespace platform::posix
