// The screening flow's variables for one run, with their start-up
// defaults: where the host keeps its lists, the switches, the phone step's
// flags and replacements, the caller's record, and what the run log is to
// say. The screening routines read and write them directly; the door layer
// has its own (door/door_state.h) and never sees these.
//
// Each field's initialiser is its start-up value: InitScreeningState()
// gives the whole state these, and nothing else writes a default. Where a
// field is "set by" something, that is where its real value comes from
// later in the run.
#pragma once

#include <cstdint>

#include "hostfiles/exitinfo_record.h"
#include "runtime/dos_string.h"

struct ScreeningState {
  // ---- GRDV.CFG, set by ReadConfig -------------------------------------------

  // The directory of PHONENUM.CTL and TRASHCAN.CTL: GRDV.CFG's first line
  // (80 characters at most) with a backslash appended when it lacks one
  // and has room, then cut to 79; a plain prefix that a file name is
  // appended to as it is. Default: empty.
  Str<79> CtlPath;
  // The directory of the host's USERSXI.BBS: GRDV.CFG's second line (255
  // characters at most) ending in a backslash in the same way. Default:
  // empty.
  Str<255> UsersXiPath;

  // ---- The command line, set by ParseCommandLine -----------------------------

  // The first parameter's first three characters, upper-cased (a..z
  // only); empty without parameters. Default: empty.
  Str<3> FlagCode;
  // Whether a parameter after the first is "/H" (any case): the handle
  // step runs. Default: false.
  bool AskHandle = false;
  // Whether a parameter after the first is "/B" (any case): the
  // birth-date step runs. Default: false.
  bool AskBirthDate = false;

  // ---- The caller's record ---------------------------------------------------

  // Set by FindCallerRecord when the host wrote no EXITINFO.BBS and
  // GRDV_USERS names where the door keeps the caller's record, so that
  // TakeCallerRecord takes that one once the drop file has named the
  // caller. Default: false.
  bool KeptRecordWanted = false;
  // The main sequence's one copy of the caller's record, shared by the
  // phone, handle and birth-date steps: each reads it afresh and writes it
  // back through hostfiles/exitinfo_record.h. The flag step works on a
  // record of its own. Default: all zero, 1493 bytes.
  ExitInfoRecord UserRecord;

  // ---- The phone step ----------------------------------------------------------

  // The form a stored number must have: "###-###-####", a # for one digit
  // 0..9 and a - for itself. Set by BuildPhoneMask. Default: empty.
  Str<12> PhoneMask;
  // Whether the number the last CheckPhoneFormat tested was well-formed.
  // Default: false.
  bool PhoneFormatOk = false;
  // Whether the last CheckPhoneList found no line of PHONENUM.CTL in its
  // number; kept between calls, so the notice for a listed number follows
  // the most recent search only. Default: true.
  bool PhoneNotListed = true;
  // The caller's replacements for the voice and the data number,
  // ###-###-####; empty when the stored number passed. Emptied again at
  // the start of VerifyPhoneNumbers. Default: empty.
  Str<12> NewVoicePhone;
  Str<12> NewDataPhone;

  // ---- What the run log tells ------------------------------------------------

  // The steps left out because the caller's record has no field for them
  // (SkippedStep bits, screening/run_log.h); set by LeftOutWithout.
  // Default: 0, none.
  std::uint8_t SkippedSteps = 0;
  // Set when the main sequence reached its last line: an exit code 0 after
  // this is a normal end, before it one of the checks that end a run early
  // with 0. Default: false.
  bool RunCompleted = false;
};

// The one ScreeningState of the run.
extern ScreeningState Screening;

// Gives every variable its start-up default, so that a test may run the
// door more than once. Never fails.
void InitScreeningState();
