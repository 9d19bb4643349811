// Phone number verification: the stored voice and data numbers against the
// ###-###-#### form and the host's PHONENUM.CTL, with replacements typed by
// the caller and written back in one write-back. Its flags and the
// replacements are the screening state's (screening/screening_state.h).
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

// Fills PhoneMask. Never fails.
void BuildPhoneMask();
// Which number a check looks at.
enum class PhoneKind : std::uint8_t {
  kVoice = 1,  // the stored voice number
  kData = 2,   // the stored data number
  kTyped = 3,  // a replacement the caller typed
};

// For kVoice or kData: reads the record afresh (exit code 7 after its
// local message when EXITINFO.BBS has gone), shows the caller the stored
// number with its label, and tells whether it has the form of PhoneMask
// and is not 000-000-0000. Sets PhoneFormatOk to the answer. A record that
// cannot be read is a run-time failure.
bool CheckPhoneFormat(PhoneKind kind);
// True when no line of PHONENUM.CTL (in CtlPath; of a longer line its
// first 80 characters) occurs in the number: the stored one, read afresh,
// for kVoice and kData; `number` for kTyped. Sets PhoneNotListed to the
// answer. A missing list ends the run with exit code 0 after its local
// message; a list or record that cannot be opened or read is a run-time
// failure.
bool CheckPhoneList(PhoneKind kind, const Str<12>& number);
// The phone step: each stored number, voice first, is checked for its form
// and then against the list; for one that fails the caller is told why and
// asked for a replacement until a confirmed one is not listed. Once both
// are settled, one write-back stores the replacements into the record as
// it is then, every other byte as the file holds it. The watchdogs may end
// the run while the caller is asked; nothing is written back then.
void VerifyPhoneNumbers();
