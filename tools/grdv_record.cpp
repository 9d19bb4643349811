// grdv-record: the sysop's look at, and hand on, the host files the door
// reads: the fields of an EXITINFO.BBS record, and the handles of a
// USERSXI.BBS. It works on the record through the door's own layout, so what
// it shows is what the door will see and what it sets is what the door will
// find.
//
// A file is replaced whole or not at all: the new contents go to a scratch
// file in the same directory, reach the disk, and are renamed over the old
// name, so a host that reads the file at any moment finds the old record or
// the new one, never a mix.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostfiles/exitinfo_record.h"
#include "runtime/quoted_text.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kFileProblem = 2;

constexpr std::size_t kUsersXiRecordSize = 253;
// The door never reads beyond a USERSXI.BBS record: a handle there has at
// most the record's room after its length byte.
constexpr std::size_t kUsersXiHandleRoom = kUsersXiRecordSize - 1;

constexpr const char* kHelp =
    R"(Usage: grdv-record show FILE
       grdv-record set FILE OPTION...
       grdv-record create FILE
       grdv-record users FILE
       grdv-record add-user FILE HANDLE
       grdv-record --help

Shows and changes the fields of an EXITINFO.BBS record that grendavo reads
and writes, and lists or adds the handles of a USERSXI.BBS.

  show FILE     the door's fields of the 1493-byte record in FILE: data phone
                (offset 319), voice phone (332), the access flags that are
                set (361..364, A1..D8), handle (929) and birth date (1080);
                a length byte above its field's room is pointed out, with
                what the door reads instead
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
                TEXT empties the field. --name=TEXT works too.
  create FILE   writes a blank record (1493 zero bytes); refuses to
                overwrite an existing FILE
  users FILE    the handle of each 253-byte record of a USERSXI.BBS; a
                trailing piece shorter than a record is reported, not read
  add-user FILE HANDLE
                appends one 253-byte record, zero apart from the handle
                (1 to 35 characters, stored as given); FILE is created when
                it does not exist; a file with a trailing piece is refused

FILE is a Unix path, taken exactly as given. An EXITINFO.BBS that is not
exactly 1493 bytes is refused. A file is replaced whole or not at all (a
scratch file in the same directory, flushed to disk, renamed over FILE);
its permission bits are kept.

Exit status:
  0  done
  1  usage: unknown command or option, a missing or bad value, a value too
     long for its field
  2  file problem: missing, not a regular file, wrong size, exists already
     (create), cannot be read or written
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

// ---- Whole files -----------------------------------------------------------------

struct FileContents {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<FileContents> ReadWholeFile(const std::string& path, bool missing_is_ok) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && missing_is_ok) return std::nullopt;
    FailSystem(path, "cannot open");
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    FailSystem(path, "cannot examine");
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    FailFile(path, S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file");
  }
  FileContents contents;
  contents.mode = st.st_mode & 07777;
  contents.uid = st.st_uid;
  contents.gid = st.st_gid;
  char block[8192];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      FailSystem(path, "read error");
    }
    if (n == 0) break;
    contents.bytes.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return contents;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The directory and the last component of the file a path reaches; a
// symbolic link is followed, so the link stays and its target is replaced.
struct Place {
  std::string dir;
  std::string name;
};

Place PlaceOf(const std::string& path, bool must_exist) {
  std::string real = path;
  char resolved[PATH_MAX];
  if (must_exist && realpath(path.c_str(), resolved) != nullptr) real = resolved;
  std::size_t slash = real.find_last_of('/');
  if (slash == std::string::npos) return {".", real};
  return {slash == 0 ? "/" : real.substr(0, slash), real.substr(slash + 1)};
}

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // the rename is already done; a failure here loses nothing now
  close(fd);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes `bytes` as the new contents of `path`. With `keep` the file exists
// and keeps its permission bits (and owner, where allowed); without it the
// file must not exist, and is created only if no other file took the name
// meanwhile.
void ReplaceWholeFile(const std::string& path, const std::string& bytes,
                      const std::optional<FileContents>& keep) {
  Place place = PlaceOf(path, keep.has_value());
  std::string target = place.dir + "/" + place.name;
  std::string scratch = place.dir + "/." + place.name + ".grdv-XXXXXX";
  std::vector<char> scratch_name(scratch.begin(), scratch.end());
  scratch_name.push_back('\0');
  int fd = mkstemp(scratch_name.data());
  if (fd < 0) FailSystem(path, "cannot write a scratch file beside it");
  scratch.assign(scratch_name.data());
  // Any failure from here takes the scratch file away before it is told.
  auto abandon = [&](const std::string& what) {
    int saved = errno;
    if (fd >= 0) close(fd);
    unlink(scratch.c_str());
    errno = saved;
    FailSystem(path, what);
  };
  if (keep && fchown(fd, keep->uid, keep->gid) != 0) {
    // Without privilege only the group can be kept; the file then belongs
    // to whoever runs the tool, as any file it made would.
    if (fchown(fd, static_cast<uid_t>(-1), keep->gid) != 0) errno = 0;
  }
  if (fchmod(fd, keep ? keep->mode : NewFileMode()) != 0) abandon("cannot set its permissions");
  if (!WriteAll(fd, bytes)) abandon("write error");
  if (fsync(fd) != 0) abandon("flush to disk failed");
  int closed = close(fd);
  fd = -1;
  if (closed != 0) abandon("close error");
  if (keep) {
    if (rename(scratch.c_str(), target.c_str()) != 0) abandon("cannot replace");
  } else {
    // link() refuses a name that exists, where rename() would replace it:
    // a file made meanwhile by someone else is never overwritten.
    if (link(scratch.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) {
        unlink(scratch.c_str());
        FailFile(path, "exists already; not overwritten");
      }
      abandon("cannot create");
    }
    unlink(scratch.c_str());
  }
  SyncDirectory(place.dir);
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

struct ExitInfoFile {
  FileContents contents;
  ExitInfoRecord record;
};

ExitInfoFile ReadRecordFile(const std::string& path) {
  ExitInfoFile file;
  file.contents = *ReadWholeFile(path, false);
  std::size_t size = file.contents.bytes.size();
  if (size != kExitInfoSize) {
    FailFile(path, "is " + std::to_string(size) + " bytes; an EXITINFO.BBS record is " +
                       std::to_string(kExitInfoSize));
  }
  std::memcpy(file.record.bytes, file.contents.bytes.data(), kExitInfoSize);
  return file;
}

std::string RecordBytes(const ExitInfoRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), kExitInfoSize);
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
  ExitInfoFile file = ReadRecordFile(path);
  const ExitInfoRecord& record = file.record;
  std::cout << path << ": EXITINFO.BBS record, " << kExitInfoSize << " bytes\n";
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
  ExitInfoFile file = ReadRecordFile(path);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (changes.values[f]) SetField(file.record, kFields[f].field, *changes.values[f]);
  }
  for (const Flag& flag : changes.set_flags) file.record.bytes[flag.offset] |= flag.bit;
  for (const Flag& flag : changes.clear_flags) {
    file.record.bytes[flag.offset] =
        static_cast<std::uint8_t>(file.record.bytes[flag.offset] & ~flag.bit);
  }
  ReplaceWholeFile(path, RecordBytes(file.record), file.contents);
  return kOk;
}

int CreateRecord(const std::string& path) {
  ExitInfoRecord blank;
  ReplaceWholeFile(path, RecordBytes(blank), std::nullopt);
  return kOk;
}

// ---- USERSXI.BBS -------------------------------------------------------------------

int ListUsers(const std::string& path) {
  FileContents file = *ReadWholeFile(path, false);
  std::size_t records = file.bytes.size() / kUsersXiRecordSize;
  std::size_t trailing = file.bytes.size() % kUsersXiRecordSize;
  std::cout << path << ": USERSXI.BBS, " << records << (records == 1 ? " record" : " records")
            << '\n';
  for (std::size_t r = 0; r < records; ++r) {
    std::string_view record(file.bytes.data() + r * kUsersXiRecordSize, kUsersXiRecordSize);
    unsigned length = static_cast<unsigned char>(record[0]);
    std::size_t shown = length > kUsersXiHandleRoom ? kUsersXiHandleRoom : length;
    std::cout << "  " << r + 1 << "  " << Quoted(record.substr(1, shown));
    if (length > kUsersXiHandleRoom) {
      std::cout << "  (length byte " << length << ", above the record's " << kUsersXiHandleRoom
                << ": the door reads the first " << kUsersXiHandleRoom << ")";
    }
    std::cout << '\n';
  }
  if (trailing != 0) {
    std::cout << path << ": a trailing piece of " << trailing
              << " bytes, shorter than a record, is not read\n";
  }
  return kOk;
}

int AddUser(const std::string& path, const std::string& handle) {
  if (handle.empty()) Fail(kUsage, "add-user: the handle is empty");
  if (handle.size() > kHandle.capacity) {
    Fail(kUsage, "add-user: " + Quoted(handle) + " has " + std::to_string(handle.size()) +
                     " characters; a handle holds " + std::to_string(kHandle.capacity));
  }
  std::optional<FileContents> file = ReadWholeFile(path, true);
  std::string bytes = file ? file->bytes : std::string();
  if (bytes.size() % kUsersXiRecordSize != 0) {
    FailFile(path, "is " + std::to_string(bytes.size()) + " bytes, not a whole number of " +
                       std::to_string(kUsersXiRecordSize) +
                       "-byte records; a record appended there would be read out of step");
  }
  std::string record(kUsersXiRecordSize, '\0');
  record[0] = static_cast<char>(handle.size());
  record.replace(1, handle.size(), handle);
  ReplaceWholeFile(path, bytes + record, file);
  return kOk;
}

// ---- Command line ------------------------------------------------------------------

int Run(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[1] == "--help") {
    std::cout << kHelp;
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
  if (command == "add-user") {
    need(4, "add-user FILE HANDLE");
    return AddUser(args[2], args[3]);
  }
  Fail(kUsage, "unknown command " + Quoted(command) + "; see grdv-record --help");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = Run(args);
  std::cout.flush();
  if (!std::cout) Fail(kFileProblem, "cannot write to standard output");
  return status;
}
