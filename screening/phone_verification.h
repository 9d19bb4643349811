// Phone number verification: the stored voice and data numbers against the
// ###-###-#### form and the host's PHONENUM.CTL, with replacements typed by
// the caller and written back in one write-back.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

extern Str<12> PhoneMask;
extern bool PhoneFormatOk;
extern bool PhoneNotListed;
extern Str<12> NewVoicePhone;
extern Str<12> NewDataPhone;

void BuildPhoneMask();
// Which number a check looks at.
enum class PhoneKind : std::uint8_t {
  kVoice = 1,  // the stored voice number
  kData = 2,   // the stored data number
  kTyped = 3,  // a replacement the caller typed
};

// Reads the record afresh (exit code 7 when EXITINFO.BBS has gone), shows
// the stored number of `kind` and tells whether it has the form ###-###-####
// and is not 000-000-0000. Sets PhoneFormatOk.
bool CheckPhoneFormat(PhoneKind kind);
// True when PHONENUM.CTL lists none of the number: the stored one, read
// afresh, for kVoice and kData; `number` for kTyped. Sets PhoneNotListed.
// A missing list ends the run with exit code 0 after its local message.
bool CheckPhoneList(PhoneKind kind, const Str<12>& number);
void VerifyPhoneNumbers();
