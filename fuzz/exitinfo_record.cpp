// EXITINFO.BBS: the record read, the string fields with whatever length
// bytes the host left, and a field change written back.
//
// Input: one byte choosing the field to change, one byte giving the new
// value's length (its characters follow), then the file itself. A file
// shorter than the record, unless it is the 903-byte QuickBBS record, must
// end the run as a read failure with the record untouched; a whole one must
// come in byte for byte at its size, each field it has must read within its
// room and each it has not as empty, and the write-back must change the
// field's bytes alone (none for a field the record has not) and keep the
// file's size.
#include "hostfiles/exitinfo_record.h"

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "screening/screening_state.h"

namespace {

constexpr ExitInfoField kFields[] = {kDataPhone, kVoicePhone, kHandle, kBirthDate};
constexpr std::uint8_t kUntouched = 0xA5;

std::string_view Bytes(const ExitInfoRecord& record, std::size_t size = kExitInfoSize) {
  return {reinterpret_cast<const char*>(record.bytes), size};
}

bool Inside(const ExitInfoField& field, std::size_t size) {
  return field.offset + 1 + field.capacity <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const ExitInfoField changed = kFields[in.Byte() % 4];
  const std::string value(in.Take(in.Byte() % 48));
  const std::string file(in.Rest());
  fuzz::PutFile("EXITINFO.BBS", file);

  fuzz::Machine machine;
  std::memset(Screening.UserRecord.bytes, kUntouched, kExitInfoSize);
  int code = machine.Run([] { ReadExitInfo(kExitInfoName, Screening.UserRecord); });
  fuzz::Expect(!ExitInfoOpen(), "exitinfo: the read leaves the file closed");
  fuzz::ExpectCode(machine.Sim().OpenFiles(), 0, "exitinfo: the read leaves no file open");

  const bool quick = file.size() == kQuickBbsExitInfoSize;
  if (file.size() < kExitInfoSize && !quick) {
    fuzz::ExpectCode(code, 100, "exitinfo: a short file is a read failure");
    fuzz::Expect(
        machine.End().failed && machine.End().where.segment == 1 && machine.End().where.offset == 2,
        "exitinfo: a short file fails at EXITINFO.BBS, read");
    fuzz::ExpectSame(Bytes(Screening.UserRecord),
                     std::string(kExitInfoSize, static_cast<char>(kUntouched)),
                     "exitinfo: a failed read leaves the record as it was");
    return 0;
  }

  const std::size_t record_size = quick ? kQuickBbsExitInfoSize : kExitInfoSize;
  machine.ExpectCleanEnd(code, "exitinfo: a whole record is read");
  fuzz::ExpectCode(static_cast<int>(Screening.UserRecord.size), static_cast<int>(record_size),
                   "exitinfo: the record's size as the file holds it");
  fuzz::ExpectSame(Bytes(Screening.UserRecord, record_size),
                   std::string_view(file).substr(0, record_size), "exitinfo: the record as read");
  for (const ExitInfoField& field : kFields) {
    if (!Inside(field, record_size)) {
      fuzz::ExpectSame(GetField(Screening.UserRecord, field).View(), "",
                       "exitinfo: a field the record has not is empty");
      continue;
    }
    std::size_t length =
        std::min<std::size_t>(Screening.UserRecord.bytes[field.offset], field.capacity);
    fuzz::ExpectSame(GetField(Screening.UserRecord, field).View(),
                     file.substr(field.offset + 1, length),
                     "exitinfo: GetField within the field's room");
  }

  SetField(Screening.UserRecord, changed, value);
  std::string want = file;
  const bool has_field = Inside(changed, record_size);
  const std::size_t kept = has_field ? std::min(value.size(), changed.capacity) : 0;
  if (has_field) {
    want[changed.offset] = static_cast<char>(kept);
    want.replace(changed.offset + 1, kept, value.substr(0, kept));
  }
  fuzz::ExpectSame(GetField(Screening.UserRecord, changed).View(), value.substr(0, kept),
                   "exitinfo: GetField after SetField");
  fuzz::ExpectSame(Bytes(Screening.UserRecord, record_size),
                   std::string_view(want).substr(0, record_size),
                   "exitinfo: SetField changes the length byte and the new characters only");

  code = machine.Run([] { WriteExitInfo(kExitInfoName, Screening.UserRecord); });
  machine.ExpectCleanEnd(code, "exitinfo: the write-back ends by itself");
  fuzz::ExpectSame(fuzz::GetFile("EXITINFO.BBS"), want,
                   "exitinfo: the file after the write-back, neither cut nor extended");
  return 0;
}
