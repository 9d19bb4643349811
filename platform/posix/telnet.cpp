// The door negotiates nothing, so every command the caller's client sends
// is simply dropped; what is left is the caller's characters. A command may
// arrive split over several reads, so the decoder keeps where it stands
// between them.
#include "platform/posix/telnet.h"

#include "platform/posix/line_end.h"

namespace platform::posix {
namespace {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kWill = 251;  // WILL, WONT, DO and DONT are 251..254

enum State : std::uint8_t {
  kData,        // ordinary characters
  kCommand,     // after IAC
  kOption,      // after IAC WILL/WONT/DO/DONT: the option byte follows
  kSub,         // inside IAC SB ... IAC SE
  kSubCommand,  // after IAC inside a subnegotiation
};

}  // namespace

std::size_t TelnetDecode(TelnetDecoder& decoder, std::uint8_t* data, std::size_t size) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t byte = data[i];
    switch (decoder.state) {
      case kData:
        if (byte == kIac) {
          decoder.state = kCommand;
        } else if (IsKeyAfter(decoder.after_cr, byte)) {
          // A CR goes to the door the moment it comes; the LF or NUL a
          // client sends after it to end the line is dropped when it comes.
          data[kept++] = byte;
        }
        break;
      case kCommand:
        if (byte == kIac) {
          data[kept++] = kIac;
          decoder.after_cr = false;
          decoder.state = kData;
        } else if (byte >= kWill) {
          decoder.state = kOption;
        } else if (byte == kSb) {
          decoder.state = kSub;
        } else {
          decoder.state = kData;
        }
        break;
      case kOption:
        decoder.state = kData;
        break;
      case kSub:
        if (byte == kIac) decoder.state = kSubCommand;
        break;
      case kSubCommand:
        decoder.state = byte == kSe ? kData : kSub;
        break;
      default:
        decoder.state = kData;
        break;
    }
  }
  return kept;
}

std::size_t TelnetEncode(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                         std::size_t room, std::size_t* written) {
  std::size_t used = 0;
  std::size_t i = 0;
  for (; i < size && used + 2 <= room; ++i) {
    out[used++] = data[i];
    if (data[i] == kIac) out[used++] = kIac;
  }
  *written = used;
  return i;
}

}  // namespace platform::posix
