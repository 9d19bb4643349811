#include "door/field_editors.h"

#include "door/door_state.h"
#include "door/key_input.h"
#include "door/text_output.h"
#include "platform/dos_paths.h"

namespace {

constexpr std::uint8_t kBackspaceKey = 8;
constexpr std::uint8_t kEnterKey = 13;
constexpr char kBell = 7;

std::uint8_t NextKey() {
  return static_cast<std::uint8_t>(GetKey());
}

bool IsDigit(std::uint8_t key) {
  return key >= '0' && key <= '9';
}

String OneChar(char c) {
  return String(std::string_view(&c, 1));
}

// The date and phone editors echo in white on black whatever came before.
void EchoWhite(char c) {
  WriteText(kBlack, kWhite, kSteady, OneChar(c));
}

// The line editor's echo takes the colour of the prompt written before it.
void EchoInCurrentColor(char c) {
  const ColorTriple color = Door.CurrentColor;
  WriteText(color.Background, color.Foreground, color.Blink, OneChar(c));
}

enum class LineKey : std::uint8_t { kRefused, kRubOut, kEnd, kOrdinary };

// No control character becomes part of a line: a NUL, bell or line feed
// shows as nothing on a terminal, so a handle holding one would pass every
// check that compares bytes while it looks like another user's.
LineKey ClassifyLineKey(std::uint8_t key) {
  if (key == kBackspaceKey || key == 16 || key == 127) return LineKey::kRubOut;
  if (key == kEnterKey) return LineKey::kEnd;
  bool control = key < 32 || key >= 128;
  if (control && !Door.AllowControlKeys) return LineKey::kRefused;
  return LineKey::kOrdinary;
}

// The next key for the line editor. A local cursor or function key is
// dropped whole: its scan code is no letter the sysop typed.
std::uint8_t NextLineKey() {
  for (;;) {
    KeyOrigin origin = KeyOrigin::kCaller;
    auto key = static_cast<std::uint8_t>(GetKeyFrom(&origin));
    if (key != 0 || origin != KeyOrigin::kKeyboard || Door.AllowControlKeys) return key;
    DropScanCode();
  }
}

// Reads keys until one is a digit, a backspace or (when `take_enter`) Enter;
// every other key is dropped without a sound.
std::uint8_t ReadDigitOrEdit(bool take_enter) {
  for (;;) {
    std::uint8_t key = NextKey();
    if (IsDigit(key) || key == kBackspaceKey) return key;
    if (take_enter && key == kEnterKey) return key;
  }
}

Str<18> InputUsaPhone() {
  Str<10> digits;
  WriteText(kBlack, kWhite, kSteady, "(");
  while (digits.Length() < 10) {
    std::uint8_t key = ReadDigitOrEdit(true);
    if (IsDigit(key)) {
      EchoWhite(static_cast<char>(key));
      digits.Append(static_cast<char>(key));
      if (digits.Length() == 3) WriteText(kBlack, kWhite, kSteady, ")");
      if (digits.Length() == 6) WriteText(kBlack, kWhite, kSteady, "-");
    } else if (key == kBackspaceKey && !digits.Empty()) {
      // The ")" and "-" are only shown, so they go with the digit before
      // them; the "(" stays.
      if (digits.Length() == 3 || digits.Length() == 6) BackSpace();
      BackSpace();
      digits.DropLast();
    }
    // Enter does nothing: a national number has exactly ten digits.
  }
  std::string_view d = digits.View();
  Str<18> number;
  number.Append(d.substr(0, 3));
  number.Append('-');
  number.Append(d.substr(3, 3));
  number.Append('-');
  number.Append(d.substr(6, 4));
  WriteLine(kBlack, kWhite, kSteady, " ");
  return number;
}

Str<18> InputInternationalPhone() {
  Str<18> number = "+";
  WriteText(kBlack, kWhite, kSteady, "+");
  while (!number.Full()) {
    std::uint8_t key = NextKey();
    if (key == kEnterKey) break;
    if (IsDigit(key) || key == '-') {
      EchoWhite(static_cast<char>(key));
      number.Append(static_cast<char>(key));
    } else if (key == kBackspaceKey && number.Length() > 1) {
      BackSpace();
      number.DropLast();
    }
  }
  WriteLine(kBlack, kWhite, kSteady, " ");
  return number;
}

}  // namespace

String InputLine(const String& mask, LineCase upper, std::int16_t max_length) {
  // The text can never hold more than 255 characters, so a larger limit
  // rings the bell there instead of echoing characters that are not kept.
  const int limit = max_length > 255 ? 255 : max_length;
  String text;
  for (;;) {
    std::uint8_t key = NextLineKey();
    switch (ClassifyLineKey(key)) {
      case LineKey::kRefused:
        break;
      case LineKey::kRubOut:
        if (!text.Empty()) {
          text.DropLast();
          BackSpace();
        }
        break;
      case LineKey::kEnd:
        NewLine();
        return text;
      case LineKey::kOrdinary: {
        char c = static_cast<char>(key);
        if (upper == kUpperCase) c = platform::dos::FoldUpper(c);
        if (static_cast<int>(text.Length()) >= limit) {
          EchoInCurrentColor(kBell);
          break;
        }
        text.Append(c);
        EchoInCurrentColor(mask.Empty() ? c : mask[0]);
        break;
      }
    }
  }
}

Str<8> InputDate() {
  Str<8> date;
  while (!date.Full()) {
    std::uint8_t key = ReadDigitOrEdit(false);
    if (IsDigit(key)) {
      EchoWhite(static_cast<char>(key));
      date.Append(static_cast<char>(key));
      if (date.Length() == 2 || date.Length() == 5) {
        EchoWhite('-');
        date.Append('-');
      }
    } else if (!date.Empty()) {
      // A dash the editor put in goes together with the digit before it.
      if (date.Length() == 3 || date.Length() == 6) {
        BackSpace();
        date.DropLast();
      }
      BackSpace();
      date.DropLast();
    }
  }
  WriteLine(kBlack, kWhite, kSteady, " ");
  return date;
}

Str<18> InputPhone(PhoneForm mode) {
  if (mode == kUsaPhone) return InputUsaPhone();
  if (mode == kInternationalPhone) return InputInternationalPhone();
  return {};
}
