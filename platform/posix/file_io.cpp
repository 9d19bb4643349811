#include "platform/posix/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace platform::posix
