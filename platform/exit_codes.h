// The run's exit codes, the host's only word on how the door ended, each
// worded once: `grendavo --help` lists every code with its usage words and
// the run log's line gives the logged words after "exit=N". grendavo(1)
// and docs/exit-codes.md say the same at length; a test holds the three
// lists a sysop reads to one rule.
#pragma once

#include <string_view>

namespace platform {

enum ExitCode : int {
  kExitNormal = 0,
  kExitCarrierLost = 1,
  kExitTimeUsedUp = 2,
  kExitInactive = 3,
  kExitNoUserRecord = 4,
  kExitNoDropFile = 5,
  kExitBadDirectory = 6,
  kExitNoExitInfo = 7,
};

struct ExitCodeWords {
  ExitCode code;
  // The --help entry; each line after its first goes under the first.
  std::string_view usage;
  // The run log's words, and those for the other cause of the code that the
  // log tells apart (code 0: a run that ends before its closing lines; code
  // 1: a stop signal); empty where there is none.
  std::string_view logged;
  std::string_view logged_other;
};

inline constexpr ExitCodeWords kExitCodeWords[] = {
    {kExitNormal, "normal end; also no driver on COM1, no GRDV.CFG, no PHONENUM.CTL", "normal end",
     "ended early: no driver on COM1, no GRDV.CFG or no PHONENUM.CTL"},
    {kExitCarrierLost,
     "carrier lost, link cannot be opened, a stop signal, or the keyboard\n"
     "ended in a local run",
     "carrier lost or link not opened", "stop signal"},
    {kExitTimeUsedUp, "the caller's minutes left used up", "minutes left used up", ""},
    {kExitInactive, "the caller typed nothing for too long", "caller typed nothing for too long",
     ""},
    {kExitNoUserRecord, "exitinfo.bbs missing when the access flag is cleared",
     "exitinfo.bbs missing at the flag step", ""},
    {kExitNoDropFile, "no drop file, or several DORINFO<x>.DEF and no GRDV_DROPFILE",
     "no drop file", ""},
    {kExitBadDirectory, "a directory cannot be entered", "a directory cannot be entered", ""},
    {kExitNoExitInfo, "EXITINFO.BBS missing (with GRDV_USERS: no caller's record there)",
     "EXITINFO.BBS missing", ""},
};

// The words of `code`; nullptr for a code the table does not hold (a
// run-time failure's among them).
constexpr const ExitCodeWords* WordsOfExitCode(int code) {
  for (const ExitCodeWords& words : kExitCodeWords) {
    if (words.code == code) return &words;
  }
  return nullptr;
}

// Run-time failures carry their own codes, 100 and up (runtime/io_check.h),
// worded together: one --help entry, and the run log's words before the
// failure's location.
inline constexpr std::string_view kRunTimeFailureCodes = "100+";
inline constexpr std::string_view kRunTimeFailureUsage =
    "run-time failure (100 read, 101 write, 102 open, 103 access denied,\n"
    "104 close, 105 seek, 110 wait), reported on the local screen";
inline constexpr std::string_view kRunTimeFailureLogged = "run-time failure";

}  // namespace platform
