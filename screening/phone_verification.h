// Phone number verification: the stored voice and data numbers against the
// ###-###-#### form and the host's PHONENUM.CTL, with replacements typed by
// the caller and written back in one write-back.
#pragma once

#include <cstdint>

#include "door/dos_string.h"

extern Str<12> PhoneMask;
extern bool PhoneFormatOk;
extern bool PhoneNotListed;
extern Str<12> NewVoicePhone;
extern Str<12> NewDataPhone;

void BuildPhoneMask();
// Kind 1: the stored voice number, 2: the stored data number.
bool CheckPhoneFormat(std::uint8_t kind);
// Kind 1 or 2: the stored number; kind 3: `number`.
bool CheckPhoneList(std::uint8_t kind, const Str<12>& number);
void VerifyPhoneNumbers();
