// EXITINFO.BBS: the caller's 1493-byte record and the one way it is read
// and written back. Every byte outside a changed field goes back as read.
//
// Some hosts (Synchronet) write the older QuickBBS record of 903 bytes
// instead: its phone numbers and access flags lie where the 1493-byte
// record has them, and it ends before the handle and the birth date. Such
// a record is read and written back at its own size, which never changes;
// the fields it ends before are not there for the steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "runtime/dos_string.h"

// The record's layout: the one table of it in the code (docs/files.md is
// the sysop's). The door uses five fields; every other byte is the host's.
// A string field is a length byte followed by its room of CP437
// characters; a length byte above the room reads as the room.
//
//   offset  bytes   field
//      319  1 + 12  data phone, ###-###-#### when it passes
//      332  1 + 12  voice phone, the same form
//      361  4       access flags: one byte per group A, B, C, D (361..364);
//                   flag 1 of a group is its lowest bit, flag 8 its highest
//      929  1 + 35  handle; length 0 for none
//     1080  1 + 8   birth date, MM-DD-YY; empty or "  -  -  " for none
inline constexpr std::size_t kExitInfoSize = 1493;
inline constexpr std::size_t kQuickBbsExitInfoSize = 903;

struct ExitInfoField {
  std::size_t offset;
  std::size_t capacity;  // characters after the length byte
};

inline constexpr ExitInfoField kDataPhone{319, 12};
inline constexpr ExitInfoField kVoicePhone{332, 12};
inline constexpr std::size_t kAccessFlagsOffset = 361;  // A, B, C, D
inline constexpr ExitInfoField kHandle{929, 35};
inline constexpr ExitInfoField kBirthDate{1080, 8};

struct ExitInfoRecord {
  std::uint8_t bytes[kExitInfoSize] = {};
  // How many of the bytes the file's record has: kExitInfoSize, or
  // kQuickBbsExitInfoSize for the QuickBBS record (the rest are zero).
  std::size_t size = kExitInfoSize;
};

// Whether `field` lies inside the record: a 903-byte record has no handle
// and no birth date.
bool RecordHas(const ExitInfoRecord& record, ExitInfoField field);

// Reads record 0 of `path` into `record`: open for reading and writing,
// read 1493 bytes, close. A file of exactly 903 bytes is the QuickBBS
// record. A failure (any other file shorter than 1493 bytes included) ends
// the run as a run-time failure, with nothing written.
void ReadExitInfo(std::string_view path, ExitInfoRecord& record);

// Writes `record` back at byte 0 of `path`: open, lock, position, write
// as many bytes as the record has, flush to disk, close. The file is
// neither truncated nor extended. The write is whole or does not happen as
// far as that can be known before it (a file-size limit inside the record
// ends the run as a failed write with nothing written).
void WriteExitInfo(std::string_view path, const ExitInfoRecord& record);

// Reads record 0 of `path` into `record`, lets `change` alter it and writes
// it back at byte 0, in one open of the file: open, lock, read, change,
// position, write, flush to disk, close. The lock (the one grdv-record
// takes) is held from the read to the close, so what others changed in the
// file before it stays and only what `change` alters is the step's. The
// record goes back even when the change left it as it was. Failures end the
// run as ReadExitInfo's and WriteExitInfo's do (a lock that cannot be taken
// as a failed open), with nothing written after a failed read; a write that
// fails partway is undone, the record as read put back, so the file holds
// the record before the step or after it, never a field cut in two. The
// wait for a lock that another program holds is a wait of the door
// (runtime/file_lock.h): a watchdog may end the run there, before anything
// is written. `change`
// works on the buffer alone and must not end the run.
template <typename Change>
void UpdateExitInfo(std::string_view path, ExitInfoRecord& record, Change change);

// UpdateExitInfo's work, for it alone: `change(record, context)` is
// called between the read and the write-back.
using ExitInfoChange = void (*)(ExitInfoRecord& record, const void* context);
void UpdateExitInfoBy(std::string_view path, ExitInfoRecord& record, ExitInfoChange change,
                      const void* context);

// A string field's value; a length byte above the field's capacity reads as
// the capacity. Empty for a field the record does not have.
String GetField(const ExitInfoRecord& record, ExitInfoField field);

// Stores the length byte and the characters (cut to the capacity); the bytes
// of the field behind the new length keep what they held. A field the
// record does not have is left alone.
void SetField(ExitInfoRecord& record, ExitInfoField field, std::string_view value);

// Ends the run with exit code 7, after its local message, when the run's
// record (EXITINFO.BBS, or the caller's record that GRDV_USERS keeps) does
// not exist: tested at start-up and before each stored number is read.
void StopUnlessExitInfoExists();

// The main sequence's name for the host's file. The steps open
// RecordPath(kExitInfoName), which is this name unless the door keeps the
// caller's record itself; the copy they share is the screening state's.
inline constexpr std::string_view kExitInfoName = "EXITINFO.BBS";

// Where the run's record is: the host's EXITINFO.BBS in the node
// directory, unless UseKeptRecord() made it the caller's record that the
// door keeps in GRDV_USERS (hostfiles/kept_record.h). UseHostRecord() at
// the start of each run.
void UseHostRecord();
void UseKeptRecord(const String& path);
bool KeepsCallerRecord();
// The kept record's path; empty while the record is the host's.
const String& KeptRecordPath();

// The path a step opens for the run's record: `host_spelling`, the name
// the step gives the host's file, or the kept record's path.
String RecordPath(std::string_view host_spelling);

// Whether the run's record exists: the host's by the DOS existence test of
// `host_spelling`, the kept one by its whole path, which may be long.
bool RecordExists(std::string_view host_spelling);

// How a record's file is found: the kept record's path (GRDV_USERS and the
// door's name in it) is a Unix path taken as written, any other a DOS one.
platform::FilePath RecordFilePath(std::string_view path);

// Whether a read or write-back holds the file open right now. Each of them
// closes the file before it returns, or on the way out of a run it ends,
// so this is only ever true inside one of them.
bool ExitInfoOpen();

// For the run log, which tells what the run changed: the record as the run
// first read it whole, its door fields (phones, access flags, handle, birth
// date) taken as others changed them meanwhile, so that no change of
// theirs shows as the run's; and the record as the file holds it after the
// run's last write-back, what landed of a write that failed included.
// nullptr until then.
const ExitInfoRecord* FirstReadExitInfo();
const ExitInfoRecord* LastWrittenExitInfo();
// Forgets both, at the start of a run.
void ForgetExitInfoHistory();
// How many write-backs have changed what a record's file holds so far
// (what landed of one that failed included); never goes back, not even at
// the start of a run. A step that must know whether its own write-back
// landed compares two readings.
std::uint32_t ExitInfoLandings();

template <typename Change>
void UpdateExitInfo(std::string_view path, ExitInfoRecord& record, Change change) {
  UpdateExitInfoBy(
      path, record,
      [](ExitInfoRecord& changed, const void* context) {
        (*static_cast<const Change*>(context))(changed);
      },
      &change);
}
