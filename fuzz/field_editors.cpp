// The caller's bytes through each field editor on the simulated machine;
// the caller hangs up after the last byte.
//
// Input: one byte choosing the editor (InputLine with the next byte's
// length and case, InputDate, InputPhone in its USA and international forms
// or an unknown form) and its switches (mask, control keys, a local run,
// ANSI colour with a yellow prompt before the editor), one byte for
// InputLine's length and case, then the caller's bytes, or the local
// keyboard's on a local run (a 0 there and the key behind it come together,
// a cursor or function key and its scan code). An editor that returns must
// hand back a value within its bound and form (InputLine: at most its
// length, upper case when asked, no control or high character unless
// control keys are allowed; InputDate: ##-##-##; USA phone: ###-###-####;
// international: "+" and digits and dashes, at most 18). The value and
// every byte the caller's terminal received must follow the editor's key
// rules key by key; when the bytes run out first the run ends with a lost
// carrier (a stop signal on a local run) after the same echo. The local
// screen mirrors the caller's without the bells; on a local run it has the
// whole echo, bells too, and the caller nothing.
#include "door/field_editors.h"

#include <string>

#include "door/door_state.h"
#include "door/text_output.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kPort = 1;
constexpr std::size_t kMaxKeys = 400;

constexpr std::int16_t kLengths[] = {35, 0, 1, 12, 80, 254, 255, 256, 300, -1, 32767, -32768};
constexpr std::int16_t kUppers[] = {kUpperCase, kAsTyped, 2, -1};

const std::string kYellowSequence = "\x1b[0;1;33;40m";
const std::string kWhiteSequence = "\x1b[0;1;37;40m";

enum class Editor : std::uint8_t { kLine, kDate, kUsaPhone, kInternationalPhone, kUnknownPhone };

// The editor's key rules, written out: the value, the caller's echo, and
// whether the keys ran out before the editor was done.
struct Typed {
  std::string value;
  std::string echo;
  bool ran_out = false;
};

bool Digit(std::uint8_t key) {
  return key >= '0' && key <= '9';
}

// Every control character and high character but the editing keys.
bool RefusedByLine(std::uint8_t key) {
  return key < 32 || key >= 128;
}

Typed Line(std::string_view keys, char mask, std::int16_t upper, std::int16_t max_length,
           bool control_keys, bool local) {
  Typed t;
  const int limit = max_length > 255 ? 255 : max_length;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    char c = keys[i];
    auto key = static_cast<std::uint8_t>(c);
    bool refused = RefusedByLine(key);
    if (local && key == 0 && !control_keys) {
      ++i;  // a cursor or function key goes whole, its scan code with it
    } else if (key == 8 || key == 16 || key == 127) {
      if (!t.value.empty()) {
        t.value.pop_back();
        t.echo += "\b \b";
      }
    } else if (key == 13) {
      t.echo += "\r\n";
      return t;
    } else if (!refused || control_keys) {
      if (upper == kUpperCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (static_cast<int>(t.value.size()) >= limit) {
        t.echo += '\a';
      } else {
        t.value += c;
        t.echo += mask != 0 ? mask : c;
      }
    }
  }
  t.ran_out = true;
  return t;
}

Typed Date(std::string_view keys) {
  Typed t;
  for (char c : keys) {
    auto key = static_cast<std::uint8_t>(c);
    if (Digit(key)) {
      t.value += c;
      t.echo += c;
      if (t.value.size() == 2 || t.value.size() == 5) {
        t.value += '-';
        t.echo += '-';
      }
    } else if (key == 8 && !t.value.empty()) {
      if (t.value.size() == 3 || t.value.size() == 6) {
        t.value.pop_back();
        t.echo += "\b \b";
      }
      t.value.pop_back();
      t.echo += "\b \b";
    }
    if (t.value.size() == 8) {
      t.echo += " \r\n";
      return t;
    }
  }
  t.ran_out = true;
  return t;
}

Typed UsaPhone(std::string_view keys) {
  Typed t;
  std::string digits;
  t.echo = "(";
  for (char c : keys) {
    auto key = static_cast<std::uint8_t>(c);
    if (Digit(key)) {
      digits += c;
      t.echo += c;
      if (digits.size() == 3) t.echo += ')';
      if (digits.size() == 6) t.echo += '-';
    } else if (key == 8 && !digits.empty()) {
      if (digits.size() == 3 || digits.size() == 6) t.echo += "\b \b";
      t.echo += "\b \b";
      digits.pop_back();
    }
    if (digits.size() == 10) {
      t.value = digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
      t.echo += " \r\n";
      return t;
    }
  }
  t.ran_out = true;
  return t;
}

Typed InternationalPhone(std::string_view keys) {
  Typed t;
  t.value = "+";
  t.echo = "+";
  bool done = false;
  for (char c : keys) {
    auto key = static_cast<std::uint8_t>(c);
    if (key == 13) {
      done = true;
      break;
    }
    if (Digit(key) || c == '-') {
      t.value += c;
      t.echo += c;
    } else if (key == 8 && t.value.size() > 1) {
      t.value.pop_back();
      t.echo += "\b \b";
    }
    if (t.value.size() == 18) {
      done = true;
      break;
    }
  }
  if (!done) {
    t.ran_out = true;
    return t;
  }
  t.echo += " \r\n";
  return t;
}

void ExpectForm(std::string_view value, std::string_view form, const char* what) {
  bool fits = value.size() == form.size();
  for (std::size_t i = 0; fits && i < form.size(); ++i) {
    fits = form[i] == '#' ? Digit(static_cast<std::uint8_t>(value[i])) : value[i] == form[i];
  }
  if (!fits) fuzz::Finding(what, value, form);
}

// The bounds each editor keeps to, whatever the keys.
void ExpectBounds(Editor editor, std::string_view value, std::int16_t upper,
                  std::int16_t max_length, bool control_keys) {
  switch (editor) {
    case Editor::kLine: {
      const int bound = max_length < 0 ? 0 : (max_length > 255 ? 255 : max_length);
      fuzz::Expect(static_cast<int>(value.size()) <= bound, "field_editors: InputLine's length");
      for (char c : value) {
        auto key = static_cast<std::uint8_t>(c);
        fuzz::Expect(key != 8 && key != 13 && key != 16 && key != 127,
                     "field_editors: InputLine keeps no editing key");
        if (upper == kUpperCase) {
          fuzz::Expect(!(c >= 'a' && c <= 'z'), "field_editors: InputLine upper-cases");
        }
        fuzz::Expect(control_keys || !RefusedByLine(key),
                     "field_editors: InputLine keeps no control or high character");
      }
      break;
    }
    case Editor::kDate:
      ExpectForm(value, "##-##-##", "field_editors: InputDate's form");
      break;
    case Editor::kUsaPhone:
      ExpectForm(value, "###-###-####", "field_editors: InputPhone's USA form");
      break;
    case Editor::kInternationalPhone:
      fuzz::Expect(!value.empty() && value.size() <= 18 && value[0] == '+',
                   "field_editors: InputPhone's international form: + and at most 17 more");
      for (char c : value.substr(1)) {
        fuzz::Expect(Digit(static_cast<std::uint8_t>(c)) || c == '-',
                     "field_editors: InputPhone's international form: digits and dashes");
      }
      break;
    case Editor::kUnknownPhone:
      fuzz::Expect(value.empty(), "field_editors: InputPhone in an unknown form is empty");
      break;
  }
}

// The sysop's keys on a local run, a millisecond apart, except that a 0
// and the key behind it come together, as the keyboard hands over a cursor
// or function key and its scan code. A stop signal after the last key ends
// an editor that wants more.
void SysopTypes(fuzz::Machine& machine, std::string_view keys) {
  platform::SimPlatform& sim = machine.Sim();
  std::int64_t at = sim.ClockMs();
  for (std::size_t i = 0; i < keys.size(); ++i, ++at) {
    sim.ScriptKey(static_cast<std::uint8_t>(keys[i]), at);
    if (keys[i] == 0 && i + 1 < keys.size())
      sim.ScriptKey(static_cast<std::uint8_t>(keys[++i]), at);
  }
  sim.ScriptSignal(at + 1);
}

std::string WithoutBells(std::string text) {
  std::erase(text, '\a');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.Byte();
  const std::uint8_t shape = in.Byte();
  const std::string_view keys = in.Take(kMaxKeys);

  Editor editor = Editor::kLine;
  switch (choice % 8) {
    case 4:
      editor = Editor::kDate;
      break;
    case 5:
      editor = Editor::kUsaPhone;
      break;
    case 6:
      editor = Editor::kInternationalPhone;
      break;
    case 7:
      editor = Editor::kUnknownPhone;
      break;
    default:
      break;
  }
  const char mask = (choice & 0x10) ? '*' : 0;
  const bool control_keys = (choice & 0x20) != 0;
  const bool local = (choice & 0x40) != 0;
  const bool prompt = (choice & 0x08) != 0;
  const std::int16_t max_length = kLengths[shape % 12];
  const std::int16_t upper = kUppers[(shape / 12) % 4];
  const std::uint8_t unknown_form = static_cast<std::uint8_t>(2 + shape % 254);

  Typed want;
  switch (editor) {
    case Editor::kLine:
      want = Line(keys, mask, upper, max_length, control_keys, local);
      break;
    case Editor::kDate:
      want = Date(keys);
      break;
    case Editor::kUsaPhone:
      want = UsaPhone(keys);
      break;
    case Editor::kInternationalPhone:
      want = InternationalPhone(keys);
      break;
    case Editor::kUnknownPhone:
      break;
  }
  if (prompt) {
    // The line editor echoes in the prompt's colour; the others switch to
    // white for their first character.
    if (editor != Editor::kLine && !want.echo.empty()) want.echo = kWhiteSequence + want.echo;
    want.echo = kYellowSequence + "> " + want.echo;
  }

  fuzz::Machine machine;
  if (local) {
    SysopTypes(machine, keys);
  } else {
    machine.GoRemote(kPort);
    machine.CallerTypesThenHangsUp(kPort, keys);
  }
  Door.AllowControlKeys = control_keys;
  Door.OnLine.AnsiEnabled = prompt;
  std::string got;
  bool returned = false;
  int code = machine.Run([&] {
    if (prompt) WriteText(kBlack, kYellow, kSteady, "> ");
    switch (editor) {
      case Editor::kLine:
        got = InputLine(mask != 0 ? String(std::string_view(&mask, 1)) : String(),
                        static_cast<LineCase>(upper), max_length)
                  .View();
        break;
      case Editor::kDate:
        got = InputDate().View();
        break;
      case Editor::kUsaPhone:
        got = InputPhone(kUsaPhone).View();
        break;
      case Editor::kInternationalPhone:
        got = InputPhone(kInternationalPhone).View();
        break;
      case Editor::kUnknownPhone:
        got = InputPhone(static_cast<PhoneForm>(unknown_form)).View();
        break;
    }
    returned = true;
  });

  const std::string& caller = machine.Sim().LinkOutput(kPort);
  const int keys_left = local ? machine.Sim().KeysLeft() : machine.Sim().LinkInputLeft(kPort);
  if (returned) {
    machine.ExpectCleanEnd(code, "field_editors: an editor that returns ends the run normally");
    ExpectBounds(editor, got, upper, max_length, control_keys);
    fuzz::Expect(!want.ran_out, "field_editors: the editor returned before its keys were done");
    fuzz::ExpectSame(got, want.value, "field_editors: the value typed");
  } else {
    fuzz::ExpectCode(code, 1, "field_editors: keys run out: the run ends with code 1");
    fuzz::Expect(want.ran_out, "field_editors: the editor wanted more keys than its rules");
    fuzz::ExpectCode(keys_left, 0, "field_editors: every key was taken before the end");
  }
  if (local) {
    fuzz::ExpectSame(caller, "", "field_editors: a local run sends the caller nothing");
    fuzz::ExpectSame(machine.Sim().Screen(), want.echo, "field_editors: the local screen");
  } else {
    fuzz::ExpectSame(caller, want.echo, "field_editors: what the caller sees");
    fuzz::ExpectSame(machine.Sim().Screen(), WithoutBells(caller),
                     "field_editors: the local screen mirrors the caller's without bells");
  }
  if (editor == Editor::kUnknownPhone) {
    fuzz::ExpectCode(keys_left, static_cast<int>(keys.size()),
                     "field_editors: an unknown phone form reads no key");
  }
  return 0;
}
