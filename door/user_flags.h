// The caller's 32 access flags (A1..D8) in EXITINFO.BBS, changed straight
// in the file: one read, one bit, one write-back, all in one call.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

// What SetUserFlag does to the flag's bit. Any other mode changes nothing.
enum FlagMode : std::uint8_t {
  kSetFlag = 1,
  kClearFlag = 2,
};

// Sets or clears flag `flag` (1..32: A1..A8, B1..B8, C1..C8, D1..D8) of
// the record in `dir` + "exitinfo.bbs" (`dir` checked with DirCheck, exit
// code 6 when it cannot be entered); with an empty `dir`, of the run's
// record: exitinfo.bbs in the current directory, or the caller's record
// that the door keeps in GRDV_USERS. Works on a record of its own, not
// the main sequence's, and writes it back in every case, also when the
// bit already had its value, when `mode` is neither kSetFlag nor
// kClearFlag, or when `flag` names no flag. Ends the run with exit code
// 4, silently, when the file does not exist; a failed file operation is a
// run-time failure.
void SetUserFlag(const String& dir, std::uint8_t flag, std::uint8_t mode);

// Clears the flag that `flag_code` ("A1".."D8", as the command line gave
// it, upper-cased) names; any other code, the empty one included, leaves
// the file untouched.
void ApplyFlagCode(const Str<3>& flag_code);
