// The caller's record where the host writes none: the door keeps it itself,
// one 1493-byte record per caller in the directory GRDV_USERS names, used
// as EXITINFO.BBS is, beside the USERSXI.BBS of the handles chosen there.
//
// A record's file name comes from the drop file: "user-" and the caller's
// user number (door32.sys line 5) when there is one, else "name-" and the
// caller's whole name made safe, each followed by ".bbs": letters in upper
// case, digits as they are, a blank as "_", and every other character as
// "-" and its two hexadecimal digits (upper case). So "Carol Caller" is
// name-CAROL_CALLER.bbs, "../x" is name--2E-2E-2FX.bbs: whatever the
// drop file holds, the name is one component inside the directory, and two
// names that differ in more than letter case never share a file.
//
// A name made safe that is longer than kSafeNameRoom (which no name of 35
// characters or fewer is) keeps its first characters, up to
// kSafeNameKept without cutting an escape, and then "~" (which the rule
// never writes otherwise) and the first 16 bytes of the SHA-256 digest of
// the whole name made safe, in 32 hexadecimal digits (upper case): the
// file name stays within the room a name of 35 characters takes, and a
// difference after the cut still makes another file.
//
// Where the host writes EXITINFO.BBS into the node directory, that record
// is the run's and GRDV_USERS is not used.
#pragma once

#include <cstdint>
#include <string_view>

#include "hostfiles/on_line.h"
#include "runtime/dos_string.h"

// The most characters of a name made safe that go into a file name as
// they are: 35 characters, each made three at most.
inline constexpr std::size_t kSafeNameRoom = 3 * 35;
// What a longer one keeps of its start, beside the digest's "~" and 32
// digits.
inline constexpr std::size_t kSafeNameKept = kSafeNameRoom - 33;

// The file name of the caller's record, by the rule above, in `name`;
// false when the drop file gives neither a user number (1 or more) nor a
// name.
bool CallerRecordName(std::int32_t user_number, const WholeName& user_name, String* name);

// How the caller's record in GRDV_USERS was found.
enum class KeptRecordStart : std::uint8_t {
  kFound,        // there from an earlier run
  kCreated,      // made blank now: the caller's first run
  kNoCaller,     // the drop file names no caller (CallerRecordName)
  kTooLong,      // the directory and the name make a path over 255 characters
  kNoDirectory,  // the directory is not there
};

// Makes the caller's record in `dir` the run's record (UseKeptRecord()):
// the file CallerRecordName() names there, made blank (1493 zero bytes,
// whole under its name, never over an existing file, one that another door
// of the same caller makes at the same moment included) when it is not
// there yet. For kNoCaller, kTooLong and kNoDirectory the run's record
// stays the host's. A record that cannot be made otherwise ends the run as
// a run-time failure of the record (102, 103; 101 at the file-size limit).
KeptRecordStart StartKeptRecord(std::string_view dir, std::int32_t user_number,
                                const WholeName& user_name);

// The kept record's file name (which marks the caller's entry in the
// directory's USERSXI.BBS), and that USERSXI.BBS's path; meaningful while
// the run's record is the kept one (KeepsCallerRecord(),
// hostfiles/exitinfo_record.h).
const String& KeptRecordFile();
const String& KeptUsersXiPath();
