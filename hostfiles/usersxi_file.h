// USERSXI.BBS: fixed 253-byte records, one per user, each starting with
// the user's handle (a length byte and the characters). The door reads a
// host's file only for its handles and never writes it.
//
// Where the door keeps the callers' records itself (GRDV_USERS), it keeps
// a USERSXI.BBS of its own beside them, in the same layout, one record per
// caller who chose a handle there:
//
//   offset  0  handle: length byte and 35 characters
//   offset 36  owner: length byte and up to 127 characters, the file name
//              of the caller's record (user-17.bbs, name-CAROL_CALLER.bbs)
//   the rest   zero
//
// A caller's changed handle replaces their record's; a new caller's record
// goes after the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostfiles/exitinfo_record.h"
#include "platform/platform.h"
#include "runtime/dos_string.h"
#include "runtime/open_file.h"

inline constexpr std::size_t kUsersXiRecordSize = 253;
inline constexpr std::size_t kKeptHandleOffset = 0;
inline constexpr std::size_t kKeptHandleRoom = 35;
inline constexpr std::size_t kKeptOwnerOffset = 36;
inline constexpr std::size_t kKeptOwnerRoom = 127;

// The bytes each read of a scan of USERSXI.BBS asks for: twice what `cat`
// reads at a time, which halves the reads of a large board for 128 KiB of
// memory, and a whole number of pages, so that every read starts and ends
// on a page of the file. A record that a read's end cuts is joined to
// its rest from the next read.
inline constexpr std::size_t kUsersXiScanRead = 256 * 1024;

// The host's file's name, appended to the directory GRDV.CFG gives.
inline constexpr std::string_view kUsersXiName = "usersxi.bbs";

// Opens the host's USERSXI.BBS in `dir` (a prefix ending in a backslash)
// for reading, into `file`: false, with nothing opened, when a directory
// search of the whole path finds nothing, so that a long path never lets
// the door skip the list. One that is there and cannot be opened ends the
// run as a run-time failure of USERSXI.BBS.
bool OpenUsersXi(const String& dir, OpenFile& file);

// Whether a record of the USERSXI.BBS open in `file` carries `key`
// (upper-cased) as its handle, letters compared upper-cased, read from the
// first record on up to the first that does; the length byte is taken as
// stored but never past the record, and a piece at the end shorter than a
// record is not read. Then closes the file. A failed read or close ends
// the run as a run-time failure of USERSXI.BBS, `file` closing it on the
// way out.
bool UsersXiCarries(OpenFile& file, const String& key);

// In the door's own USERSXI.BBS at `path` (made, empty, when it is not
// there): whether the record of a caller other than `owner` carries `key`
// (upper-cased); when none does, `handle` goes into `owner`'s record
// (added after the last when there is none) and reaches the disk, and then
// into the Handle field of the caller's record at `record_path` (read
// afresh into `record`, only that field changed, as UpdateExitInfo()
// does). The file's lock (the one grdv-record takes) is held from the
// first record read to the close, over the write-back of the caller's
// record too: two callers choosing one handle at the same moment, on two
// nodes, never both get it, and the handle in a caller's record is always
// the one their entry holds, whatever two doors of the same caller do at
// once. Its entry is written first and stays exactly when the record came
// to hold the handle: when the record's write-back does not happen (it
// failed, or a watchdog ended the run while it waited for its lock) the
// entry is taken back, so the two agree after every end. True when the
// handle went in, false when another caller has it (nothing is written). A
// failure ends the run as a run-time failure of USERSXI.BBS or of the
// record, with nothing half written: what a write that fails partway put
// in the file is taken back.
bool ClaimKeptHandle(const String& path, const String& owner, const String& key,
                     const String& handle, const String& record_path, ExitInfoRecord& record);

// A record for a USERSXI.BBS that holds `handle` and nothing else, as
// grdv-record add-user writes it: the handle's length byte and characters
// (at most kKeptHandleRoom of them, stored as given), every other byte
// zero.
void UsersXiHandleRecord(std::string_view handle, std::uint8_t (&record)[kUsersXiRecordSize]);
