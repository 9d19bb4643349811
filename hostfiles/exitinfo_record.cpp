#include "hostfiles/exitinfo_record.h"

#include <algorithm>
#include <cstring>

#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/io_check.h"
#include "runtime/local_screen.h"
#include "runtime/string_file_helpers.h"

ExitInfoRecord UserRecord;

namespace {

using platform::FileError;
using platform::FileHandle;
using platform::kNoFile;

// The handle a read or write-back holds while it works. Only one of them
// runs at a time, and none waits or writes output while the file is open.
FileHandle g_open_file = kNoFile;

// Closes the file on the way to a run-time failure: the failure that ends
// the run is the one already found, so the close's own outcome is not asked.
void CloseQuietly() {
  if (g_open_file == kNoFile) return;
  FileHandle handle = g_open_file;
  g_open_file = kNoFile;
  platform::Sys().Close(handle);
}

[[noreturn]] void FailClosed(FileError error, FailOp op) {
  CloseQuietly();
  FailIo(error, FailSite::kExitInfo, op);
}

void OpenRecordFile(std::string_view path) {
  FileHandle handle = kNoFile;
  CheckIo(platform::Sys().Open(path, platform::OpenMode::kReadWrite, &handle), FailSite::kExitInfo,
          FailOp::kOpen);
  g_open_file = handle;
}

void CloseRecordFile() {
  FileHandle handle = g_open_file;
  g_open_file = kNoFile;
  CheckIo(platform::Sys().Close(handle), FailSite::kExitInfo, FailOp::kClose);
}

// The first record read and the last one written in this run.
ExitInfoRecord g_first_read;
bool g_have_first_read = false;
ExitInfoRecord g_last_written;
bool g_have_last_written = false;

// Reads record 0 of the open file. The record is read into a buffer of its
// own and taken over only when it came in whole, so no later write-back can
// rest on a partial read.
void ReadOpenRecord(ExitInfoRecord& record) {
  std::uint8_t incoming[kExitInfoSize];
  std::size_t got = 0;
  FileError error = platform::Sys().Read(g_open_file, incoming, kExitInfoSize, &got);
  if (error != FileError::kNone) FailClosed(error, FailOp::kRead);
  if (got != kExitInfoSize) {
    CloseQuietly();
    Fail(FailureCode::kReadError, FailSite::kExitInfo, FailOp::kRead);
  }
  std::memcpy(record.bytes, incoming, kExitInfoSize);
  if (!g_have_first_read) {
    std::memcpy(g_first_read.bytes, incoming, kExitInfoSize);
    g_have_first_read = true;
  }
}

// Writes the record at byte 0 of the open file and makes it reach the disk:
// the host reads the record as soon as the door has ended, so it must be
// there before the file is let go.
void WriteOpenRecord(const ExitInfoRecord& record) {
  platform::Platform& sys = platform::Sys();
  FileError error = sys.Seek(g_open_file, 0);
  if (error != FileError::kNone) FailClosed(error, FailOp::kSeek);
  error = sys.Write(g_open_file, record.bytes, kExitInfoSize);
  if (error != FileError::kNone) FailClosed(error, FailOp::kWrite);
  error = sys.Sync(g_open_file);
  if (error != FileError::kNone) FailClosed(error, FailOp::kSync);
  std::memcpy(g_last_written.bytes, record.bytes, kExitInfoSize);
  g_have_last_written = true;
}

}  // namespace

bool ExitInfoOpen() {
  return g_open_file != kNoFile;
}

void CloseExitInfoIfOpen() {
  CloseQuietly();
}

const ExitInfoRecord* FirstReadExitInfo() {
  return g_have_first_read ? &g_first_read : nullptr;
}

const ExitInfoRecord* LastWrittenExitInfo() {
  return g_have_last_written ? &g_last_written : nullptr;
}

void ForgetExitInfoHistory() {
  g_have_first_read = false;
  g_have_last_written = false;
}

void ReadExitInfo(std::string_view path, ExitInfoRecord& record) {
  OpenRecordFile(path);
  ReadOpenRecord(record);
  CloseRecordFile();
}

void WriteExitInfo(std::string_view path, const ExitInfoRecord& record) {
  OpenRecordFile(path);
  WriteOpenRecord(record);
  CloseRecordFile();
}

void BeginExitInfoUpdate(std::string_view path, ExitInfoRecord& record) {
  OpenRecordFile(path);
  ReadOpenRecord(record);
}

void EndExitInfoUpdate(const ExitInfoRecord& record) {
  WriteOpenRecord(record);
  CloseRecordFile();
}

String GetField(const ExitInfoRecord& record, ExitInfoField field) {
  // A length byte the host left above the field's room is taken as the
  // room, so the value never runs into the next field.
  std::size_t length = std::min<std::size_t>(record.bytes[field.offset], field.capacity);
  return String(
      std::string_view(reinterpret_cast<const char*>(record.bytes + field.offset + 1), length));
}

void SetField(ExitInfoRecord& record, ExitInfoField field, std::string_view value) {
  std::size_t length = std::min(value.size(), field.capacity);
  record.bytes[field.offset] = static_cast<std::uint8_t>(length);
  std::memcpy(record.bytes + field.offset + 1, value.data(), length);
}

void StopUnlessExitInfoExists() {
  if (FileExists(kExitInfoName)) return;
  constexpr std::string_view kNoExitInfo = "\a\xFE Error opening EXITINFO.BBS";
  WriteLocalLine(kNoExitInfo);
  platform::Halt(platform::kExitNoExitInfo, kNoExitInfo);
}
