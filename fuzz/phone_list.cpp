// PHONENUM.CTL through the phone step's own search, CheckPhoneList, for a
// typed number and for the stored voice and data numbers.
//
// Input: one byte whose value chooses the kind (voice, data, typed) and
// whose top bit leaves the list out; one length byte and 12 characters for
// the number (for a stored number: the record's length byte and field as
// the host left them); then the list. The answer and PhoneNotListed must
// say whether a line, cut to 80 characters, occurs in the number as read; a
// missing list stops the run with code 0 after its local message.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"
#include "hostfiles/exitinfo_record.h"
#include "screening/configuration.h"
#include "screening/phone_verification.h"
#include "screening/screening_state.h"

namespace {

constexpr const char* kCtlPath = "C:ctl\\";
constexpr const char* kListFile = "CTL/phonenum.ctl";

struct Once {
  Once() { fuzz::MakeDir("CTL"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Once once;
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.Byte();
  const PhoneKind kind = static_cast<PhoneKind>(choice % 3 + 1);
  const bool list_missing = (choice & 0x80) != 0;
  const std::uint8_t length_byte = in.Byte();
  const std::string field(in.Take(12));
  const std::string_view list = in.Rest();

  Str<12> typed;
  std::string number = field.substr(0, std::min<std::size_t>(length_byte, 12));
  if (kind == PhoneKind::kTyped) {
    typed = number;
    number = std::string(typed.View());
    fuzz::RemoveFile("EXITINFO.BBS");
  } else {
    ExitInfoRecord record;
    const ExitInfoField at = kind == PhoneKind::kVoice ? kVoicePhone : kDataPhone;
    record.bytes[at.offset] = length_byte;
    std::memcpy(record.bytes + at.offset + 1, field.data(), field.size());
    fuzz::PutFile("EXITINFO.BBS",
                  std::string_view(reinterpret_cast<const char*>(record.bytes), kExitInfoSize));
  }
  if (list_missing) {
    fuzz::RemoveFile(kListFile);
  } else {
    fuzz::PutFile(kListFile, list);
  }

  fuzz::Machine machine;
  Screening.CtlPath = kCtlPath;
  Screening.PhoneNotListed = false;
  bool not_listed = false;
  int code = machine.Run([&] { not_listed = CheckPhoneList(kind, typed); });

  if (list_missing) {
    fuzz::ExpectCode(code, 0, "phone_list: a missing list stops the run with code 0");
    fuzz::ExpectSame(machine.Sim().Screen(),
                     std::string("\a\xFE Error opening ") + kCtlPath + "PHONENUM.CTL\r\n\r\n",
                     "phone_list: the message for a missing list");
    return 0;
  }
  machine.ExpectCleanEnd(code, "phone_list: CheckPhoneList ends by itself and closes the list");
  const bool want = !fuzz::ListedByModel(fuzz::DosLines(list), number, 80, false);
  fuzz::Expect(not_listed == want, "phone_list: CheckPhoneList's answer");
  fuzz::Expect(Screening.PhoneNotListed == want, "phone_list: PhoneNotListed follows the answer");
  return 0;
}
