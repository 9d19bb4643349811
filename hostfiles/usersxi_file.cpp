#include "hostfiles/usersxi_file.h"

#include <cstdint>
#include <cstring>

#include "platform/dos_paths.h"
#include "runtime/file_helpers.h"
#include "runtime/file_lock.h"
#include "runtime/io_check.h"
#include "runtime/open_file.h"

namespace {

using platform::FileError;
using platform::FileHandle;
using platform::kNoFile;

// A board can have any number of users, so the scans stream USERSXI.BBS
// through one block: memory stays the same whatever the file's size. Each
// read takes kUsersXiScanRead bytes into a window that starts on a page, so
// that the system copies whole pages of the file to whole pages of memory,
// where reads of whole records (253 bytes does not divide a page) would
// start mid-page in both and cost about 7 % more. The record the window's
// end cuts is moved to just before the window, into the carry room, and
// joins its rest there on the next read.
constexpr std::size_t kScanPage = 4096;
static_assert(kUsersXiScanRead % kScanPage == 0);
constexpr std::size_t kScanCarryRoom = kScanPage;
static_assert(kScanCarryRoom >= kUsersXiRecordSize - 1);
alignas(kScanPage) std::uint8_t g_scan_block[kScanCarryRoom + kUsersXiScanRead];
std::uint8_t* const g_scan_window = g_scan_block + kScanCarryRoom;

// The whole records one read brought, joined to the piece the read before
// left.
struct RecordRun {
  const std::uint8_t* first = nullptr;
  std::size_t count = 0;
  bool at_end = false;  // the file has no more
};

// An open USERSXI.BBS read on through the block, a run of whole records at
// a time, from where the file stands.
struct RecordStream {
  FileHandle file;
  std::size_t cut = 0;  // bytes of the record the window's end cut
};

// Reads the next run; a piece at the file's end shorter than a record is
// not part of one. A failed read ends the door's run as a run-time failure
// of USERSXI.BBS.
RecordRun NextRecords(RecordStream& stream) {
  // The last read filled the window, so the cut record's piece ends at the
  // window's end.
  std::uint8_t* const first = g_scan_window - stream.cut;
  std::memcpy(first, g_scan_window + kUsersXiScanRead - stream.cut, stream.cut);
  std::size_t got = 0;
  CheckIo(platform::Sys().Read(stream.file, g_scan_window, kUsersXiScanRead, &got),
          FailSite::kUsersXi, FailOp::kRead);
  const std::size_t bytes = stream.cut + got;
  const std::size_t count = bytes / kUsersXiRecordSize;
  stream.cut = bytes - count * kUsersXiRecordSize;
  return {first, count, got < kUsersXiScanRead};
}

// Whether the handle at the start of `record` is `key` (upper-cased), its
// letters compared upper-cased where they lie. The length byte is taken as
// stored, but the handle never runs past the record.
bool RecordCarries(const std::uint8_t* record, const String& key) {
  std::size_t length = record[0];
  if (length > kUsersXiRecordSize - 1) length = kUsersXiRecordSize - 1;
  if (length != key.Length()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (platform::dos::FoldUpper(static_cast<char>(record[1 + i])) != key[i]) return false;
  }
  return true;
}

// Nearly every record is told apart from the key by its length byte alone,
// so that byte is all the loop looks at; a stored length past the record's
// room reads as the longest, which only a key of that length can match.
bool RunCarries(const RecordRun& run, const String& key) {
  const std::uint8_t* record = run.first;
  const std::uint8_t* const end = run.first + run.count * kUsersXiRecordSize;
  if (key.Length() >= kUsersXiRecordSize - 1) {
    for (; record < end; record += kUsersXiRecordSize) {
      if (RecordCarries(record, key)) return true;
    }
    return false;
  }
  const auto length = static_cast<std::uint8_t>(key.Length());
  for (; record < end; record += kUsersXiRecordSize) {
    if (record[0] == length && RecordCarries(record, key)) return true;
  }
  return false;
}

// Reads `file` from where it stands up to the first record that carries
// `key`, or to its end.
bool ScanCarries(FileHandle file, const String& key) {
  RecordStream stream{file};
  for (;;) {
    const RecordRun run = NextRecords(stream);
    if (RunCarries(run, key)) return true;
    if (run.at_end) return false;
  }
}

// ---- The door's own USERSXI.BBS -------------------------------------------------

// A length byte and the characters of `text`, cut to `room`, at `offset`
// of a record; the bytes behind them keep what they held.
void PutText(std::uint8_t (&record)[kUsersXiRecordSize], std::size_t offset, std::size_t room,
             std::string_view text) {
  const std::size_t length = text.size() < room ? text.size() : room;
  record[offset] = static_cast<std::uint8_t>(length);
  std::memcpy(record + offset + 1, text.data(), length);
}

void CheckKept(FileError error, FailOp op) {
  CheckIo(error, FailSite::kUsersXi, op);
}

bool OwnedBy(const std::uint8_t* record, const String& owner) {
  const std::size_t length = record[kKeptOwnerOffset];
  return length <= kKeptOwnerRoom && length == owner.Length() &&
         std::memcmp(record + kKeptOwnerOffset + 1, owner.Data(), length) == 0;
}

// What the scan of the door's own file found.
struct KeptScan {
  bool taken = false;       // another caller's record carries the key
  bool owned = false;       // the owner has a record
  std::size_t own_at = 0;   // its index
  std::size_t records = 0;  // whole records read
  std::uint8_t own[kUsersXiRecordSize] = {};
};

// Reads the open file up to the first record of another caller that
// carries `key`, or to its end; the owner's own record never counts as
// taken, so a caller may choose again the handle they had.
KeptScan ScanKept(FileHandle file, const String& owner, const String& key) {
  KeptScan scan;
  RecordStream stream{file};
  for (;;) {
    const RecordRun run = NextRecords(stream);
    for (std::size_t r = 0; r < run.count; ++r) {
      const std::uint8_t* record = run.first + r * kUsersXiRecordSize;
      if (OwnedBy(record, owner)) {
        if (!scan.owned) {
          scan.owned = true;
          scan.own_at = scan.records + r;
          std::memcpy(scan.own, record, kUsersXiRecordSize);
        }
      } else if (RecordCarries(record, key)) {
        scan.taken = true;
        return scan;
      }
    }
    scan.records += run.count;
    if (run.at_end) return scan;
  }
}

// The owner's record with `handle` in it: their old one, whose bytes
// behind the new handle stay, or a new one.
void FillRecord(const KeptScan& scan, const String& owner, const String& handle,
                std::uint8_t (&record)[kUsersXiRecordSize]) {
  if (scan.owned) {
    std::memcpy(record, scan.own, kUsersXiRecordSize);
  } else {
    std::memset(record, 0, kUsersXiRecordSize);
    PutText(record, kKeptOwnerOffset, kKeptOwnerRoom, owner.View());
  }
  PutText(record, kKeptHandleOffset, kKeptHandleRoom, handle.View());
}

// Whether a write-back since the `landings`th changed the caller's record,
// and the file, as it last landed (what landed of one that failed
// included), carries `handle`.
bool RecordLandedWith(const String& handle, std::uint32_t landings) {
  if (ExitInfoLandings() == landings) return false;
  const std::string_view stored = handle.View().substr(0, kHandle.capacity);
  return GetField(*LastWrittenExitInfo(), kHandle).View() == stored;
}

// The owner's entry in the open file, written so that it can be taken
// back: it stays exactly when the caller's record came to hold its handle.
// A run that ends on the way before that (the entry's write or sync
// failed, the record could not be written back, a watchdog ended the run
// while that write-back waited for its lock) puts the file back as the
// scan found it, their old entry in its place or a new one's piece cut off
// the end. So the file holds whole records, and no record holds a handle
// that the file does not keep for its caller: a failure after the record
// took the handle (its flush to disk, its close) keeps the entry. Should
// the taking back fail too, what is there stays.
class KeptEntry {
 public:
  KeptEntry(FileHandle file, const KeptScan& scan, const String& handle)
      : file_(file),
        scan_(scan),
        handle_(handle),
        landings_(ExitInfoLandings()),
        offset_(static_cast<std::uint32_t>((scan.owned ? scan.own_at : scan.records) *
                                           kUsersXiRecordSize)) {}
  KeptEntry(const KeptEntry&) = delete;
  KeptEntry& operator=(const KeptEntry&) = delete;
  ~KeptEntry() {
    if (written_ && !RecordLandedWith(handle_, landings_)) TakeBack();
  }

  // Writes the entry in place and makes it reach the disk before the lock
  // goes.
  void Write(const String& owner) {
    std::uint8_t record[kUsersXiRecordSize];
    FillRecord(scan_, owner, handle_, record);
    platform::Platform& sys = platform::Sys();
    CheckKept(sys.Seek(file_, offset_), FailOp::kSeek);
    CheckKept(sys.WriteRoom(file_, offset_, kUsersXiRecordSize), FailOp::kWrite);
    written_ = true;
    CheckKept(sys.Write(file_, record, kUsersXiRecordSize), FailOp::kWrite);
    CheckKept(sys.Sync(file_), FailOp::kSync);
  }

 private:
  void TakeBack() {
    platform::Platform& sys = platform::Sys();
    if (scan_.owned) {
      if (sys.Seek(file_, offset_) != FileError::kNone) return;
      if (sys.Write(file_, scan_.own, kUsersXiRecordSize) != FileError::kNone) return;
    } else if (sys.Truncate(file_, offset_) != FileError::kNone) {
      return;
    }
    sys.Sync(file_);
  }

  FileHandle file_;
  const KeptScan& scan_;
  const String& handle_;
  std::uint32_t landings_;  // the write-backs that had landed before the claim
  std::uint32_t offset_;
  bool written_ = false;
};

// The file a claim holds open, and locked, while it works. A claim neither
// waits for the caller nor writes output while it is open; it may wait for
// the lock, and a watchdog may end the run there. It owns the file, so a
// run that ends inside it, by a failure or in that wait, leaves it closed.
void OpenKept(OpenFile& file, const String& path) {
  platform::Platform& sys = platform::Sys();
  // The door's own file in GRDV_USERS: its path is taken as written.
  const platform::FilePath as_written = platform::FilePath::AsWritten(path.View());
  if (!FileExistsAsWritten(path)) {
    // Made empty: no records yet. Another door may make it at this moment.
    FileError error = sys.CreateWhole(as_written, nullptr, 0);
    if (error != FileError::kExists) CheckIo(error, FailSite::kUsersXi, FailOp::kCreate);
  }
  CheckIo(file.Open(as_written, platform::OpenMode::kReadWrite), FailSite::kUsersXi, FailOp::kOpen);
  LockForChange(file.Handle(), FailSite::kUsersXi);
}

void CloseKept(OpenFile& file) {
  CheckIo(file.Close(), FailSite::kUsersXi, FailOp::kClose);
}

}  // namespace

bool OpenUsersXi(const String& dir, OpenFile& file) {
  String path = dir;
  path.Append(kUsersXiName);
  if (!FileExistsByWholeName(path)) return false;
  CheckIo(file.Open(path.View(), platform::OpenMode::kRead), FailSite::kUsersXi, FailOp::kOpen);
  return true;
}

bool UsersXiCarries(OpenFile& file, const String& key) {
  const bool carried = ScanCarries(file.Handle(), key);
  CheckIo(file.Close(), FailSite::kUsersXi, FailOp::kClose);
  return carried;
}

bool ClaimKeptHandle(const String& path, const String& owner, const String& key,
                     const String& handle, const String& record_path, ExitInfoRecord& record) {
  OpenFile file;
  OpenKept(file, path);
  const KeptScan scan = ScanKept(file.Handle(), owner, key);
  if (!scan.taken) {
    KeptEntry entry(file.Handle(), scan, handle);
    entry.Write(owner);
    // Still under this file's lock: no other door of the caller claims
    // between the entry and the record, so the two never differ.
    UpdateExitInfo(record_path.View(), record, [&handle](ExitInfoRecord& changed) {
      SetField(changed, kHandle, handle.View());
    });
  }
  CloseKept(file);
  return !scan.taken;
}

void UsersXiHandleRecord(std::string_view handle, std::uint8_t (&record)[kUsersXiRecordSize]) {
  std::memset(record, 0, kUsersXiRecordSize);
  PutText(record, kKeptHandleOffset, kKeptHandleRoom, handle);
}
