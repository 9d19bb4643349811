// grdv-record: the sysop's look at, and hand on, the host files the door
// reads: the fields of an EXITINFO.BBS record, and the handles of a
// USERSXI.BBS. It works on the record through the door's own layout, so what
// it shows is what the door will see and what it sets is what the door will
// find.
//
// A change is made in place under the file's own lock, the one the door's
// write-backs take, and reaches the disk before the tool says it is done;
// one that cannot be made whole is not made. A file the tool creates
// appears whole under its name.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostfiles/exitinfo_record.h"
#include "hostfiles/usersxi_file.h"
#include "platform/posix/file_io.h"
#include "runtime/quoted_text.h"
#include "setup.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kFileProblem = 2;

// The door never reads beyond a USERSXI.BBS record: a handle there has at
// most the record's room after its length byte.
constexpr std::size_t kUsersXiHandleRoom = kUsersXiRecordSize - 1;

constexpr const char* kHelp =
    R"(Usage: grdv-record show FILE
       grdv-record set FILE OPTION...
       grdv-record create FILE
       grdv-record users FILE
       grdv-record add-user FILE HANDLE
       grdv-record setup HOST DIR [--door PATH] [--nodes DIR]
       grdv-record --help

Shows and changes the fields of an EXITINFO.BBS record that grendavo reads
and writes, and lists or adds the handles of a USERSXI.BBS.

  show FILE     the door's fields of the 1493-byte record in FILE: data phone
                (offset 319), voice phone (332), the access flags that are
                set (361..364, A1..D8), handle (929) and birth date (1080);
                a length byte above its field's room is pointed out, with
                what the door reads instead. A 903-byte record (the QuickBBS
                layout, as Synchronet writes it) has the phones and the
                flags at the same offsets, and no handle or birth date
  set FILE      changes the named fields and nothing else:
                  --data-phone TEXT    12 characters at most
                  --voice-phone TEXT   12 characters at most
                  --handle TEXT        35 characters at most
                  --birth-date TEXT    8 characters at most (MM-DD-YY)
                  --set-flag FLAG      A1..D8, any letter case; repeatable
                  --clear-flag FLAG    A1..D8; repeatable
                a field gets the new length byte and characters; its bytes
                behind the new length, and every other byte of the record,
                stay as they were. TEXT is stored byte for byte; an empty
                TEXT empties the field. --name=TEXT works too. A 903-byte
                record keeps its size; --handle and --birth-date are
                refused for it (status 1), and nothing is changed.
  create FILE   writes a blank record (1493 zero bytes); refuses to
                overwrite an existing FILE
  users FILE    the handle of each 253-byte record of a USERSXI.BBS; a
                trailing piece shorter than a record is reported, not read
  add-user FILE HANDLE
                appends one 253-byte record, zero apart from the handle
                (1 to 35 characters, stored as given); FILE is created when
                it does not exist; a file with a trailing piece is refused

FILE is a Unix path, taken exactly as given. An EXITINFO.BBS that is not
exactly 1493 or 903 bytes is refused. The records grendavo keeps in the
GRDV_USERS directory (user-17.bbs, name-CAROL_CALLER.bbs) are 1493-byte
records and are shown and changed the same way. A change is made in place under an exclusive
flock() of FILE, the lock the door's write-backs take, and flushed to disk;
a change that cannot be made whole is not made. FILE keeps its owner, group
and permission bits. show and users take the lock shared, only while they
read FILE: their output is written once the lock is let go, so a pager
that waits for the sysop holds no door.

Exit status:
  0  done
  1  usage: unknown command or option, a missing or bad value, a value too
     long for its field, a field the 903-byte record does not have
  2  file problem: missing, not a regular file, wrong size, exists already
     (create), cannot be read or written, beyond the file-size limit;
     out of memory
)";

// ---- Messages ----------------------------------------------------------------

// Every refusal ends the tool at once, with its message on standard error;
// nothing has been written by then, or a scratch file has been taken away.
[[noreturn]] void Fail(int status, const std::string& message) {
  std::cout.flush();
  std::cerr << "grdv-record: " << message << '\n';
  std::exit(status);
}

[[noreturn]] void FailFile(const std::string& path, const std::string& what) {
  Fail(kFileProblem, path + ": " + what);
}

[[noreturn]] void FailSystem(const std::string& path, const std::string& what) {
  FailFile(path, what + ": " + std::strerror(errno));
}

// A field value for the screen, quoted as the run log quotes its values.
std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) out += QuoteByte(c).View();
  return out + "\"";
}

// ---- Files under their lock --------------------------------------------------------

// Every change is read, made and written while the tool holds an exclusive
// flock() on the file itself, the lock the door's own write-backs take; a
// look takes it shared. So two changes never undo one another, and a look
// never sees a write half done. The file is changed in place, never
// replaced, so the lock always guards the file that others open, and its
// owner, group and permission bits stay as they are whoever runs the tool.
enum class Access { kLook, kChange, kChangeOrCreate };

struct OpenFile {
  int fd = -1;
  struct stat st {};
  bool created = false;  // by this run, empty, for add-user
};

// A file replaced or removed while the tool waited for its lock is opened
// afresh; one that keeps being replaced is given up after this many tries.
constexpr int kLockAttempts = 100;

void CloseKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Opens `path` once; -1 when it disappeared between two steps of a create.
int OpenOnce(const std::string& path, Access access, bool& created) {
  constexpr int kFlags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  created = false;
  if (access == Access::kLook) return open(path.c_str(), O_RDONLY | kFlags);
  if (access == Access::kChange) return open(path.c_str(), O_RDWR | kFlags);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = open(path.c_str(), O_RDWR | kFlags);
  if (fd < 0 && errno == ENOENT) errno = EAGAIN;  // gone again: try anew
  return fd;
}

void LockWhole(const std::string& path, int fd, Access access) {
  int how = access == Access::kLook ? LOCK_SH : LOCK_EX;
  while (flock(fd, how) != 0) {
    if (errno == EINTR) continue;
    CloseKeepingErrno(fd);
    FailSystem(path, "cannot lock");
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `path`, makes sure it is a regular file and takes its lock; the
// status returned is the file's once the lock is held.
OpenFile OpenLocked(const std::string& path, Access access) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    OpenFile file;
    file.fd = OpenOnce(path, access, file.created);
    if (file.fd < 0 && errno == EAGAIN) continue;
    if (file.fd < 0) FailSystem(path, "cannot open");
    if (fstat(file.fd, &file.st) != 0) {
      CloseKeepingErrno(file.fd);
      FailSystem(path, "cannot examine");
    }
    if (!S_ISREG(file.st.st_mode)) {
      close(file.fd);
      FailFile(path,
               S_ISDIR(file.st.st_mode) ? "is a directory, not a file" : "is not a regular file");
    }
    LockWhole(path, file.fd, access);
    struct stat named;
    if (fstat(file.fd, &file.st) == 0 && stat(path.c_str(), &named) == 0 &&
        SameFile(named, file.st)) {
      return file;
    }
    close(file.fd);  // replaced or removed meanwhile
  }
  FailFile(path, "keeps being replaced while its lock is awaited; nothing changed");
}

// Reads `size` bytes at `offset`; false, with errno set, on a failure or
// when the file ends before them (ENODATA: someone who does not lock it cut
// it short).
bool ReadAt(int fd, char* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENODATA;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void FailRead(const std::string& path) {
  if (errno == ENODATA) FailFile(path, "read error: it became shorter while it was read");
  FailSystem(path, "read error");
}

bool WriteAt(int fd, const char* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A write that passes the file-size limit (ulimit -f) would stop partway:
// it is refused before its first byte.
bool PassesSizeLimit(std::uint64_t end) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return end <= limit.rlim_cur;
}

std::string SizeLimitMessage(std::uint64_t end) {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  return "the file-size limit (ulimit -f) of " + std::to_string(limit.rlim_cur) +
         " bytes is below the " + std::to_string(end) + " bytes the change needs; nothing written";
}

// ---- A new file, whole or not at all ----------------------------------------------

std::string CreateFailure(platform::FileError error) {
  switch (error) {
    case platform::FileError::kNotFound:
      return "cannot create: its directory is not there";
    case platform::FileError::kAccessDenied:
      return "cannot create: permission denied";
    case platform::FileError::kNotAFile:
      return "cannot create: its directory is not a directory";
    default:
      return "cannot create: write error";
  }
}

// Makes `path` with `bytes` as its contents, only if no file has the name,
// the way the door makes a caller's first record: written and flushed
// before it has the name, so a host that opens it finds it whole, and a
// file made meanwhile by someone else is never overwritten.
void CreateWholeFile(const std::string& path, const std::string& bytes) {
  if (!PassesSizeLimit(bytes.size())) FailFile(path, SizeLimitMessage(bytes.size()));
  const platform::FileError error =
      platform::posix::HostCreateWhole(path.c_str(), bytes.data(), bytes.size());
  if (error == platform::FileError::kExists) FailFile(path, "exists already; not overwritten");
  if (error != platform::FileError::kNone) FailFile(path, CreateFailure(error));
}

// ---- EXITINFO.BBS ------------------------------------------------------------------

struct FieldInfo {
  const char* label;
  const char* option;
  ExitInfoField field;
};

constexpr FieldInfo kFields[] = {
    {"data phone", "--data-phone", kDataPhone},
    {"voice phone", "--voice-phone", kVoicePhone},
    {"handle", "--handle", kHandle},
    {"birth date", "--birth-date", kBirthDate},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// The size is judged from the file's status, before a byte is read, so a
// file of any size costs no more than the record. The door reads a file of
// 903 bytes as the QuickBBS record, at that size.
ExitInfoRecord ReadRecord(const std::string& path, const OpenFile& file) {
  if (file.st.st_size != static_cast<off_t>(kExitInfoSize) &&
      file.st.st_size != static_cast<off_t>(kQuickBbsExitInfoSize)) {
    FailFile(path, "is " + std::to_string(file.st.st_size) + " bytes; an EXITINFO.BBS record is " +
                       std::to_string(kExitInfoSize) + " bytes, or " +
                       std::to_string(kQuickBbsExitInfoSize) + " in the QuickBBS layout");
  }
  ExitInfoRecord record;
  record.size = static_cast<std::size_t>(file.st.st_size);
  if (!ReadAt(file.fd, reinterpret_cast<char*>(record.bytes), record.size, 0)) {
    FailRead(path);
  }
  return record;
}

std::string RecordBytes(const ExitInfoRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), record.size);
}

// At the size it was read with: a 903-byte record stays 903 bytes.
bool WriteRecordAt0(int fd, const ExitInfoRecord& record) {
  return WriteAt(fd, reinterpret_cast<const char*>(record.bytes), record.size, 0);
}

// Writes the changed record over the old one, still under the lock, and
// flushes it to disk. A write or flush that fails puts the old record back
// as far as the system lets it, and the tool says which it is.
void WriteRecordBack(const std::string& path, const OpenFile& file, const ExitInfoRecord& before,
                     const ExitInfoRecord& record) {
  if (!PassesSizeLimit(record.size)) FailFile(path, SizeLimitMessage(record.size));
  const char* failed = nullptr;
  if (!WriteRecordAt0(file.fd, record)) {
    failed = "write error";
  } else if (fsync(file.fd) != 0) {
    failed = "flush to disk failed";
  }
  if (failed) {
    std::string reason = std::strerror(errno);
    bool restored = WriteRecordAt0(file.fd, before) && fsync(file.fd) == 0;
    FailFile(path, std::string(failed) + ": " + reason +
                       (restored ? "; the record is as it was"
                                 : "; the record could not be put back, see it with show"));
  }
  if (close(file.fd) != 0) FailSystem(path, "close error");
}

// Flags are numbered as the door's command line names them: group letter
// A..D, digit 1..8, placed by the record's layout (exitinfo_record.h).
struct Flag {
  std::size_t offset;
  std::uint8_t bit;
};

std::optional<Flag> ParseFlag(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  char group = text[0];
  if (group >= 'a' && group <= 'd') group = static_cast<char>(group - 'a' + 'A');
  if (group < 'A' || group > 'D' || text[1] < '1' || text[1] > '8') return std::nullopt;
  return Flag{kAccessFlagsOffset + static_cast<std::size_t>(group - 'A'),
              static_cast<std::uint8_t>(1u << (text[1] - '1'))};
}

std::string SetFlags(const ExitInfoRecord& record) {
  std::string names;
  for (int group = 0; group < 4; ++group) {
    std::uint8_t byte = record.bytes[kAccessFlagsOffset + static_cast<std::size_t>(group)];
    for (int digit = 1; digit <= 8; ++digit) {
      if (byte & (1u << (digit - 1))) {
        if (!names.empty()) names += ' ';
        names += static_cast<char>('A' + group);
        names += static_cast<char>('0' + digit);
      }
    }
  }
  return names.empty() ? "none" : names;
}

std::string FieldLine(const ExitInfoRecord& record, const FieldInfo& info) {
  std::ostringstream line;
  char head[32];
  if (!RecordHas(record, info.field)) {
    std::snprintf(head, sizeof head, "%-13s%5s  ", info.label, "-");
    line << head << "none in a " << record.size << "-byte record";
    return line.str();
  }
  std::snprintf(head, sizeof head, "%-13s%5zu  ", info.label, info.field.offset);
  line << head << Quoted(GetField(record, info.field).View());
  unsigned length = record.bytes[info.field.offset];
  if (length > info.field.capacity) {
    line << "  (length byte " << length << ", above the field's " << info.field.capacity
         << ": the door reads the first " << info.field.capacity << ")";
  }
  return line.str();
}

int ShowRecord(const std::string& path) {
  OpenFile file = OpenLocked(path, Access::kLook);
  const ExitInfoRecord record = ReadRecord(path, file);
  close(file.fd);
  std::cout << path << ": EXITINFO.BBS record, " << record.size << " bytes";
  if (record.size == kQuickBbsExitInfoSize) std::cout << " (QuickBBS layout)";
  std::cout << '\n';
  std::cout << FieldLine(record, kFields[0]) << '\n' << FieldLine(record, kFields[1]) << '\n';
  char flags[64];
  std::snprintf(flags, sizeof flags, "%-13s%5zu  ", "access flags", kAccessFlagsOffset);
  char raw[48];
  std::snprintf(raw, sizeof raw, "  (bytes %02X %02X %02X %02X)", record.bytes[kAccessFlagsOffset],
                record.bytes[kAccessFlagsOffset + 1], record.bytes[kAccessFlagsOffset + 2],
                record.bytes[kAccessFlagsOffset + 3]);
  std::cout << flags << SetFlags(record) << raw << '\n';
  std::cout << FieldLine(record, kFields[2]) << '\n' << FieldLine(record, kFields[3]) << '\n';
  return kOk;
}

struct Changes {
  std::optional<std::string> values[kFieldCount];
  std::vector<Flag> set_flags;
  std::vector<Flag> clear_flags;
  bool Any() const {
    for (const auto& v : values) {
      if (v) return true;
    }
    return !set_flags.empty() || !clear_flags.empty();
  }
};

// Splits "--name=value" or takes the value from the next argument.
std::string OptionValue(std::string_view arg, std::string_view name,
                        const std::vector<std::string>& args, std::size_t& i) {
  if (arg.size() > name.size()) return std::string(arg.substr(name.size() + 1));
  if (i + 1 >= args.size()) Fail(kUsage, std::string(name) + " needs a value");
  return args[++i];
}

bool OptionNamed(std::string_view arg, std::string_view name) {
  return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                         arg[name.size()] == '=');
}

Changes ParseChanges(const std::vector<std::string>& args, std::size_t first) {
  Changes changes;
  for (std::size_t i = first; i < args.size(); ++i) {
    std::string_view arg = args[i];
    bool known = false;
    for (std::size_t f = 0; f < kFieldCount && !known; ++f) {
      if (!OptionNamed(arg, kFields[f].option)) continue;
      known = true;
      if (changes.values[f]) Fail(kUsage, std::string(kFields[f].option) + " given twice");
      std::string value = OptionValue(arg, kFields[f].option, args, i);
      if (value.size() > kFields[f].field.capacity) {
        Fail(kUsage, std::string(kFields[f].option) + ": " + Quoted(value) + " has " +
                         std::to_string(value.size()) + " characters; the field holds " +
                         std::to_string(kFields[f].field.capacity));
      }
      changes.values[f] = value;
    }
    for (const char* name : {"--set-flag", "--clear-flag"}) {
      if (known || !OptionNamed(arg, name)) continue;
      known = true;
      std::string value = OptionValue(arg, name, args, i);
      std::optional<Flag> flag = ParseFlag(value);
      if (!flag) Fail(kUsage, std::string(name) + ": " + Quoted(value) + " is not a flag A1..D8");
      (name[2] == 's' ? changes.set_flags : changes.clear_flags).push_back(*flag);
    }
    if (!known) Fail(kUsage, "unknown option " + Quoted(arg));
  }
  for (const Flag& s : changes.set_flags) {
    for (const Flag& c : changes.clear_flags) {
      if (s.offset == c.offset && s.bit == c.bit) {
        Fail(kUsage, "a flag cannot be both set and cleared");
      }
    }
  }
  if (!changes.Any()) Fail(kUsage, "set: nothing to set");
  return changes;
}

int SetRecord(const std::string& path, const std::vector<std::string>& args) {
  // The command line is checked whole before the file is looked at, so a
  // mistake in it never leaves a half-done change.
  Changes changes = ParseChanges(args, 3);
  OpenFile file = OpenLocked(path, Access::kChange);
  const ExitInfoRecord before = ReadRecord(path, file);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (!changes.values[f] || RecordHas(before, kFields[f].field)) continue;
    Fail(kUsage, path + ": " + kFields[f].option + ": a " + std::to_string(before.size) +
                     "-byte record has no " + kFields[f].label + "; nothing changed");
  }
  ExitInfoRecord record = before;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (changes.values[f]) SetField(record, kFields[f].field, *changes.values[f]);
  }
  for (const Flag& flag : changes.set_flags) record.bytes[flag.offset] |= flag.bit;
  for (const Flag& flag : changes.clear_flags) {
    record.bytes[flag.offset] = static_cast<std::uint8_t>(record.bytes[flag.offset] & ~flag.bit);
  }
  WriteRecordBack(path, file, before, record);
  return kOk;
}

int CreateRecord(const std::string& path) {
  ExitInfoRecord blank;
  CreateWholeFile(path, RecordBytes(blank));
  return kOk;
}

// ---- USERSXI.BBS -------------------------------------------------------------------

// Records are read this many at a time, so a board of any size costs the
// same memory.
constexpr std::size_t kUsersPerBlock = 64;

void ShowUser(std::ostream& out, std::size_t number, std::string_view record) {
  unsigned length = static_cast<unsigned char>(record[0]);
  std::size_t shown = length > kUsersXiHandleRoom ? kUsersXiHandleRoom : length;
  out << "  " << number << "  " << Quoted(record.substr(1, shown));
  if (length > kUsersXiHandleRoom) {
    out << "  (length byte " << length << ", above the record's " << kUsersXiHandleRoom
        << ": the door reads the first " << kUsersXiHandleRoom << ")";
  }
  out << '\n';
}

// A copy of the file's records, taken under the lock, in a private
// scratch file that has no name (so nothing is left behind, whatever ends
// the tool): the listing is written from it once the lock is let go, so a
// reader that takes the output slowly (a pager the sysop looks at, a pipe
// nobody reads) never holds the doors that wait for the lock.
std::FILE* CopyRecords(const std::string& path, const OpenFile& file, std::uint64_t records) {
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) FailSystem(path, "cannot make a scratch file for the listing");
  std::vector<char> block(kUsersPerBlock * kUsersXiRecordSize);
  for (std::uint64_t first = 0; first < records; first += kUsersPerBlock) {
    std::size_t count = static_cast<std::size_t>(records - first < kUsersPerBlock ? records - first
                                                                                  : kUsersPerBlock);
    const std::size_t bytes = count * kUsersXiRecordSize;
    if (!ReadAt(file.fd, block.data(), bytes, static_cast<off_t>(first * kUsersXiRecordSize))) {
      FailRead(path);
    }
    if (std::fwrite(block.data(), 1, bytes, copy) != bytes) {
      FailSystem(path, "cannot write the scratch file for the listing");
    }
  }
  if (std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0) {
    FailSystem(path, "cannot write the scratch file for the listing");
  }
  return copy;
}

int ListUsers(const std::string& path) {
  OpenFile file = OpenLocked(path, Access::kLook);
  std::uint64_t size = static_cast<std::uint64_t>(file.st.st_size);
  std::uint64_t records = size / kUsersXiRecordSize;
  std::uint64_t trailing = size % kUsersXiRecordSize;
  std::FILE* copy = CopyRecords(path, file, records);
  close(file.fd);  // the lock goes; nothing below waits under it
  std::cout << path << ": USERSXI.BBS, " << records << (records == 1 ? " record" : " records")
            << '\n';
  std::vector<char> block(kUsersPerBlock * kUsersXiRecordSize);
  for (std::uint64_t first = 0; first < records; first += kUsersPerBlock) {
    std::size_t count = static_cast<std::size_t>(records - first < kUsersPerBlock ? records - first
                                                                                  : kUsersPerBlock);
    const std::size_t bytes = count * kUsersXiRecordSize;
    if (std::fread(block.data(), 1, bytes, copy) != bytes) {
      FailSystem(path, "cannot read the scratch file for the listing");
    }
    for (std::size_t r = 0; r < count; ++r) {
      ShowUser(std::cout, static_cast<std::size_t>(first + r) + 1,
               std::string_view(block.data() + r * kUsersXiRecordSize, kUsersXiRecordSize));
    }
  }
  std::fclose(copy);
  if (trailing != 0) {
    std::cout << path << ": a trailing piece of " << trailing
              << " bytes, shorter than a record, is not read\n";
  }
  return kOk;
}

// A refusal of add-user: a file that this run created for the record is
// taken away again, so a refusal leaves no trace.
[[noreturn]] void RefuseAdd(const std::string& path, const OpenFile& file,
                            const std::string& message) {
  if (file.created) unlink(path.c_str());
  Fail(kFileProblem, path + ": " + message);
}

int AddUser(const std::string& path, const std::string& handle) {
  if (handle.empty()) Fail(kUsage, "add-user: the handle is empty");
  if (handle.size() > kHandle.capacity) {
    Fail(kUsage, "add-user: " + Quoted(handle) + " has " + std::to_string(handle.size()) +
                     " characters; a handle holds " + std::to_string(kHandle.capacity));
  }
  OpenFile file = OpenLocked(path, Access::kChangeOrCreate);
  std::uint64_t size = static_cast<std::uint64_t>(file.st.st_size);
  if (size % kUsersXiRecordSize != 0) {
    FailFile(path, "is " + std::to_string(size) + " bytes, not a whole number of " +
                       std::to_string(kUsersXiRecordSize) +
                       "-byte records; a record appended there would be read out of step");
  }
  std::uint64_t end = size + kUsersXiRecordSize;
  if (!PassesSizeLimit(end)) RefuseAdd(path, file, SizeLimitMessage(end));
  std::uint8_t record[kUsersXiRecordSize];
  UsersXiHandleRecord(handle, record);
  // The record goes after the last whole one found under the lock; a
  // failure takes away whatever part of it went in.
  const char* failed = nullptr;
  if (!WriteAt(file.fd, reinterpret_cast<const char*>(record), sizeof record,
               static_cast<off_t>(size))) {
    failed = "write error";
  } else if (fsync(file.fd) != 0) {
    failed = "flush to disk failed";
  }
  if (failed) {
    std::string reason = std::strerror(errno);
    bool restored = ftruncate(file.fd, static_cast<off_t>(size)) == 0;
    RefuseAdd(
        path, file,
        std::string(failed) + ": " + reason +
            (restored ? "; nothing added" : "; a piece of the record may be left at its end"));
  }
  if (close(file.fd) != 0) FailSystem(path, "close error");
  return kOk;
}

// ---- Command line ------------------------------------------------------------------

int Run(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[1] == "--help") {
    // The setup command's paragraph goes after the others, before the notes.
    const std::string_view help = kHelp;
    const std::size_t notes = help.find("\nFILE is a Unix path");
    std::cout << help.substr(0, notes) << SetupHelp() << help.substr(notes);
    return kOk;
  }
  if (args.size() < 2) Fail(kUsage, "no command; see grdv-record --help");
  const std::string& command = args[1];
  auto need = [&](std::size_t count, const char* form) {
    if (args.size() != count) Fail(kUsage, std::string("usage: grdv-record ") + form);
  };
  if (command == "show") {
    need(3, "show FILE");
    return ShowRecord(args[2]);
  }
  if (command == "set") {
    if (args.size() < 3) Fail(kUsage, "usage: grdv-record set FILE OPTION...");
    return SetRecord(args[2], args);
  }
  if (command == "create") {
    need(3, "create FILE");
    return CreateRecord(args[2]);
  }
  if (command == "users") {
    need(3, "users FILE");
    return ListUsers(args[2]);
  }
  if (command == "setup") return RunSetup(args);
  if (command == "add-user") {
    need(4, "add-user FILE HANDLE");
    return AddUser(args[2], args[3]);
  }
  Fail(kUsage, "unknown command " + Quoted(command) + "; see grdv-record --help");
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file-size limit is refused before it starts; should
  // one still meet it, it fails as a write and is told, never a death.
  signal(SIGXFSZ, SIG_IGN);
  int status = kFileProblem;
  try {
    std::vector<std::string> args(argv, argv + argc);
    status = Run(args);
  } catch (const std::bad_alloc&) {
    Fail(kFileProblem, "out of memory");
  } catch (const std::exception& e) {
    Fail(kFileProblem, std::string("unexpected failure: ") + e.what());
  }
  std::cout.flush();
  if (!std::cout) Fail(kFileProblem, "cannot write to standard output");
  return status;
}
