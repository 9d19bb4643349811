// The run log: one line for each run, however it ended, for the sysop who
// wants to know afterwards what the door did on which node.
//
//   2026-12-23 21:14:03 node="/bbs/node1" caller="CAROL CALLER"
//     changed=data-phone,handle:"Darkstar" cleared=A1 exit=0 normal end
//   2026-12-23 21:20:41 node="/bbs/node2" caller="" changed=none
//     cleared=none exit=7 EXITINFO.BBS missing
//     reason="Error opening EXITINFO.BBS"
//   2026-12-23 21:31:15 node="/sbbs/node3" caller="CAROL CALLER"
//     changed=none cleared=A1 skipped=handle,birth-date exit=0 normal end
//
// (one line each; `skipped=` and `screen=given-up` stand, in that order,
// before `exit=` only in the line of a run that left steps out or gave its
// local screen up). The fields come from what the run saw: the record as
// first read and as last written back, the drop file's caller, the steps
// left out because the record has no field for them (a 903-byte
// EXITINFO.BBS has no handle and no birth date), the way it ended and, for
// every end but a normal one, why. The values in quotes come from the
// host, the caller and the system, so they are escaped
// (runtime/quoted_text.h): whatever they hold, a run is one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostfiles/exitinfo_record.h"
#include "platform/platform.h"
#include "platform/run_end.h"

// The room the exit handler gives the line. A node directory longer than
// kRunLogNodeDirRoom less one is not known (the line shows it empty); the
// line has room for every quoted value at its longest, each byte escaped.
inline constexpr std::size_t kRunLogNodeDirRoom = 1024;
inline constexpr std::size_t kRunLogCallerRoom = 35;
inline constexpr std::size_t kRunLogLineRoom =
    4 * (kRunLogNodeDirRoom + kRunLogCallerRoom + kHandle.capacity + platform::kEndReasonRoom) +
    512;

// Everything one line tells.
struct RunLogEntry {
  platform::LocalTime when;
  std::string_view node_dir;
  std::string_view caller;
  // The record as the run first read it and as it last wrote it back;
  // nullptr when it did neither.
  const ExitInfoRecord* first_read = nullptr;
  const ExitInfoRecord* last_written = nullptr;
  // The steps left out (SkippedStep bits); 0 for none.
  std::uint8_t skipped = 0;
  platform::RunEnd end;
  // The local screen's text for an end it explained (platform::Halt).
  std::string_view reason;
  bool completed = false;    // the main sequence reached its last line
  bool stop_signal = false;  // a stop signal had arrived
  // The local screen took nothing for so long that it was given up.
  bool screen_given_up = false;
  // A shared file was changed without its lock: the file system keeps none.
  bool without_locks = false;
};

// A step the run left out because the caller's record has no field for
// it, named as the `changed` field names the fields.
enum SkippedStep : std::uint8_t {
  kSkippedHandle = 1,     // "handle"
  kSkippedBirthDate = 2,  // "birth-date"
};

// At the start of a run: the record neither read nor written yet. What
// else the line tells of the run (the steps left out, whether the main
// sequence reached its last line) is the screening state's
// (screening/screening_state.h), set with it.
void StartRunLog();

// For the exit handler: appends the run's line to the run log the host
// named. A log that cannot be written is said once on the local screen and
// changes nothing else: not the exit code, not the failure being reported.
void WriteRunLog();

// The line, LF ended, in `buffer`; returns its length. A line longer than
// the buffer is cut at a whole escape, and still ends with LF.
std::size_t FormatRunLogLine(const RunLogEntry& entry, char* buffer, std::size_t size);
