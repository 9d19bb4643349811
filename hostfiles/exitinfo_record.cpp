#include "hostfiles/exitinfo_record.h"

#include <algorithm>
#include <cstring>

#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/file_helpers.h"
#include "runtime/file_lock.h"
#include "runtime/io_check.h"
#include "runtime/local_screen.h"
#include "runtime/open_file.h"

namespace {

using platform::FileError;
using platform::FileHandle;
using platform::kNoFile;

// The file of the read or write-back that runs now. Only one of them runs
// at a time, and none writes output while the file is open; a write-back
// may wait for the lock, where a watchdog may end the run. The one that
// opened it holds it in a RecordFile, which closes it quietly when the run
// ends on the way.
const OpenFile* g_record_file = nullptr;

class RecordFile {
 public:
  RecordFile() { g_record_file = &file_; }
  ~RecordFile() { g_record_file = nullptr; }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  void Open(std::string_view path) {
    CheckIo(file_.Open(RecordFilePath(path), platform::OpenMode::kReadWrite), FailSite::kExitInfo,
            FailOp::kOpen);
  }
  void Close() { CheckIo(file_.Close(), FailSite::kExitInfo, FailOp::kClose); }

 private:
  OpenFile file_;
};

FileHandle RecordHandle() {
  return g_record_file != nullptr ? g_record_file->Handle() : kNoFile;
}

[[noreturn]] void FailRecord(FileError error, FailOp op) {
  FailIo(error, FailSite::kExitInfo, op);
}

// A write-back holds the lock that grdv-record takes too, from its read to
// its close, so neither undoes what the other wrote in between. The wait
// for it ends the run as any wait of the door does, before anything is
// written.
void LockRecordFile() {
  LockForChange(RecordHandle(), FailSite::kExitInfo);
}

// What the run log is told from: the record as the run found it, as the run
// last read or wrote it, and as the file holds it after the run's last
// write-back.
ExitInfoRecord g_found;
bool g_have_found = false;
ExitInfoRecord g_known;
ExitInfoRecord g_landed;
bool g_have_landed = false;
std::uint32_t g_landings = 0;

constexpr ExitInfoField kDoorFields[] = {kDataPhone, kVoicePhone, kHandle, kBirthDate};
constexpr std::size_t kFlagGroups = 4;

// A field of the door's that reads otherwise than the run last read or
// wrote it was changed meanwhile by another program (the sysop's
// grdv-record, the host): it is taken into what the run found, so that the
// log never tells it as the run's change.
void TakeChangesOfOthers(const ExitInfoRecord& fresh) {
  for (ExitInfoField field : kDoorFields) {
    if (GetField(fresh, field) == GetField(g_known, field)) continue;
    std::memcpy(g_found.bytes + field.offset, fresh.bytes + field.offset, field.capacity + 1);
  }
  for (std::size_t group = 0; group < kFlagGroups; ++group) {
    const std::size_t at = kAccessFlagsOffset + group;
    const auto moved = static_cast<std::uint8_t>(fresh.bytes[at] ^ g_known.bytes[at]);
    g_found.bytes[at] =
        static_cast<std::uint8_t>((g_found.bytes[at] & ~moved) | (fresh.bytes[at] & moved));
  }
}

void NoteRead(const ExitInfoRecord& fresh) {
  if (!g_have_found) {
    g_found = fresh;
    g_have_found = true;
  } else {
    TakeChangesOfOthers(fresh);
  }
  g_known = fresh;
}

void NoteLanded(const ExitInfoRecord& held) {
  g_landed = held;
  g_have_landed = true;
  ++g_landings;
  g_known = held;
}

// Reads record 0 of the open file. The record is read into a buffer of its
// own and taken over only when it came in whole, so no later write-back can
// rest on a partial read. A file that ends right after 903 bytes holds the
// QuickBBS record, whole; any other end short of 1493 bytes is a record cut
// short.
void ReadOpenRecord(ExitInfoRecord& record) {
  ExitInfoRecord incoming;
  std::size_t got = 0;
  FileError error = platform::Sys().Read(RecordHandle(), incoming.bytes, kExitInfoSize, &got);
  if (error != FileError::kNone) FailRecord(error, FailOp::kRead);
  if (got != kExitInfoSize && got != kQuickBbsExitInfoSize) {
    Fail(FailureCode::kReadError, FailSite::kExitInfo, FailOp::kRead);
  }
  incoming.size = got;
  record = incoming;
  NoteRead(incoming);
}

// A write that failed may have put part of the record in the file. What
// the file holds is read back, so that the run log tells that and not what
// was meant; a read-back that fails as well leaves the log's view as it was.
void NoteWhatLanded(std::size_t size) {
  platform::Platform& sys = platform::Sys();
  ExitInfoRecord held;
  held.size = size;
  std::size_t got = 0;
  if (sys.Seek(RecordHandle(), 0) != FileError::kNone) return;
  if (sys.Read(RecordHandle(), held.bytes, size, &got) != FileError::kNone) return;
  if (got != size) return;
  if (std::memcmp(held.bytes, g_known.bytes, size) != 0) NoteLanded(held);
}

// A write that failed may have put part of the record in the file, cutting
// a field in two. What the file held before, read in this open under the
// lock, goes back in its place, so the record is whole as it was; should
// that fail too, what is there stays and the log tells it.
void PutBack(const ExitInfoRecord& before) {
  platform::Platform& sys = platform::Sys();
  if (sys.Seek(RecordHandle(), 0) != FileError::kNone) return;
  if (sys.Write(RecordHandle(), before.bytes, before.size) != FileError::kNone) return;
  sys.Sync(RecordHandle());
}

// Writes the record at byte 0 of the open file and makes it reach the disk:
// the host reads the record as soon as the door has ended, so it must be
// there before the file is let go. The write is whole or does not happen:
// what can be known to stop it halfway (a file-size limit inside the
// record) is asked before its first byte, and what a write that fails all
// the same put in the file is taken back when the file's record `before`
// is known (nullptr: it is not).
void WriteOpenRecord(const ExitInfoRecord& record, const ExitInfoRecord* before) {
  platform::Platform& sys = platform::Sys();
  FileError error = sys.Seek(RecordHandle(), 0);
  if (error != FileError::kNone) FailRecord(error, FailOp::kSeek);
  // A record goes back at the size it was read with, so the QuickBBS
  // record stays 903 bytes.
  error = sys.WriteRoom(RecordHandle(), 0, record.size);
  if (error != FileError::kNone) FailRecord(error, FailOp::kWrite);
  error = sys.Write(RecordHandle(), record.bytes, record.size);
  if (error != FileError::kNone) {
    if (before != nullptr) PutBack(*before);
    NoteWhatLanded(record.size);
    FailRecord(error, FailOp::kWrite);
  }
  // Every reader of the file sees the record from here on, even when the
  // flush to disk fails.
  NoteLanded(record);
  error = sys.Sync(RecordHandle());
  if (error != FileError::kNone) FailRecord(error, FailOp::kSync);
}

}  // namespace

bool ExitInfoOpen() {
  return g_record_file != nullptr && g_record_file->IsOpen();
}

const ExitInfoRecord* FirstReadExitInfo() {
  return g_have_found ? &g_found : nullptr;
}

std::uint32_t ExitInfoLandings() {
  return g_landings;
}

const ExitInfoRecord* LastWrittenExitInfo() {
  return g_have_landed ? &g_landed : nullptr;
}

void ForgetExitInfoHistory() {
  g_have_found = false;
  g_have_landed = false;
}

void ReadExitInfo(std::string_view path, ExitInfoRecord& record) {
  RecordFile file;
  file.Open(path);
  ReadOpenRecord(record);
  file.Close();
}

void WriteExitInfo(std::string_view path, const ExitInfoRecord& record) {
  RecordFile file;
  file.Open(path);
  LockRecordFile();
  WriteOpenRecord(record, nullptr);
  file.Close();
}

void UpdateExitInfoBy(std::string_view path, ExitInfoRecord& record, ExitInfoChange change,
                      const void* context) {
  RecordFile file;
  file.Open(path);
  LockRecordFile();
  ReadOpenRecord(record);
  const ExitInfoRecord before = record;
  change(record, context);
  WriteOpenRecord(record, &before);
  file.Close();
}

bool RecordHas(const ExitInfoRecord& record, ExitInfoField field) {
  return field.offset + 1 + field.capacity <= record.size;
}

String GetField(const ExitInfoRecord& record, ExitInfoField field) {
  if (!RecordHas(record, field)) return String();
  // A length byte the host left above the field's room is taken as the
  // room, so the value never runs into the next field.
  std::size_t length = std::min<std::size_t>(record.bytes[field.offset], field.capacity);
  return String(
      std::string_view(reinterpret_cast<const char*>(record.bytes + field.offset + 1), length));
}

void SetField(ExitInfoRecord& record, ExitInfoField field, std::string_view value) {
  if (!RecordHas(record, field)) return;
  std::size_t length = std::min(value.size(), field.capacity);
  record.bytes[field.offset] = static_cast<std::uint8_t>(length);
  std::memcpy(record.bytes + field.offset + 1, value.data(), length);
}

namespace {

bool g_keeps_record = false;
String g_kept_record_path;

}  // namespace

void UseHostRecord() {
  g_keeps_record = false;
  g_kept_record_path.Clear();
}

void UseKeptRecord(const String& path) {
  g_keeps_record = true;
  g_kept_record_path = path;
}

bool KeepsCallerRecord() {
  return g_keeps_record;
}

const String& KeptRecordPath() {
  return g_kept_record_path;
}

String RecordPath(std::string_view host_spelling) {
  return g_keeps_record ? g_kept_record_path : String(host_spelling);
}

bool RecordExists(std::string_view host_spelling) {
  return g_keeps_record ? FileExistsAsWritten(g_kept_record_path)
                        : FileExists(String(host_spelling));
}

platform::FilePath RecordFilePath(std::string_view path) {
  // The kept record's path is GRDV_USERS and the door's own name in it,
  // a Unix path as written; every other record path is a DOS one.
  if (g_keeps_record && path == g_kept_record_path.View()) {
    return platform::FilePath::AsWritten(path);
  }
  return platform::FilePath(path);
}

void StopUnlessExitInfoExists() {
  if (RecordExists(kExitInfoName)) return;
  // The host's file by the name the door gives it; the caller's own record
  // by its path, which tells the sysop where it was looked for.
  String message = "\a\xFE Error opening ";
  message.Append(KeepsCallerRecord() ? KeptRecordPath().View() : kExitInfoName);
  WriteLocalLine(message.View());
  platform::Halt(platform::kExitNoExitInfo, message.View());
}
