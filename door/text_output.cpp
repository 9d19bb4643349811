#include "door/text_output.h"

#include <cstring>

#include "door/door_state.h"
#include "door/fossil_link.h"
#include "platform/dos_paths.h"
#include "platform/platform.h"
#include "runtime/local_screen.h"

namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;

// PC colour number to ANSI colour digit.
constexpr std::uint8_t kAnsiColorMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The local copy of door output: the door waits for room on the screen
// first, so that a stuck screen is waited for with the watchdogs on.
// A screen that takes a long text whole (a file, /dev/null) is given it
// in one write.
void PutLocal(const char* data, std::size_t size) {
  if (size > platform::kScreenPieceMax && platform::Sys().ScreenHasRoom(size)) {
    WriteLocalChecked(std::string_view(data, size));
    return;
  }
  while (size > 0) {
    std::size_t piece = size < platform::kScreenPieceMax ? size : platform::kScreenPieceMax;
    WaitForScreenRoom(piece);
    WriteLocalChecked(std::string_view(data, piece));
    data += piece;
    size -= piece;
  }
}

void PutLocal(char c) {
  PutLocal(&c, 1);
}

char Digit(unsigned value) {
  return static_cast<char>('0' + value);
}

// Callers keep to 0..7 and 0..15; a colour out of range still must not
// read past the table.
char AnsiDigit(unsigned pc_color) {
  return Digit(kAnsiColorMap[pc_color & 7]);
}

Str<15> ColorSequence(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink) {
  unsigned intensity = 0;
  unsigned fg = foreground;
  if (fg > 7) {
    fg -= 8;
    intensity = 1;
  }
  Str<15> seq;
  seq.Append(kEsc);
  seq.Append('[');
  if (blink == 1) {
    seq.Append(Digit(intensity));
    seq.Append(";5");
  } else {
    seq.Append("0;");
    seq.Append(Digit(intensity));
  }
  seq.Append(";3");
  seq.Append(AnsiDigit(fg));
  seq.Append(";4");
  seq.Append(AnsiDigit(background));
  seq.Append('m');
  return seq;
}

bool SameColor(const ColorTriple& c, std::uint8_t background, std::uint8_t foreground,
               std::uint8_t blink) {
  return c.Background == background && c.Foreground == foreground && c.Blink == blink;
}

// Takes a key typed during output when interruptible output is on. Both
// inputs are polled whatever the switches say; with the switch off nothing
// is taken, so typed-ahead keys stay queued for the next key read.
// Returns true when the rest of the text is to be dropped.
bool PollAbortKey() {
  bool taken = false;
  char key = 0;
  if (RemoteCharReady() && !Door.LocalMode && Door.AbortEnabled) {
    Door.PendingKey = 0;
    CheckWatchdogs();
    key = FossilReceive(Door.PortIndex);
    taken = true;
  } else if (platform::Sys().KeyWaiting() && Door.AbortEnabled) {
    Door.PendingKey = 0;
    key = static_cast<char>(platform::Sys().ReadKey());
    taken = true;
  }
  if (!taken) return false;
  key = platform::dos::FoldUpper(key);
  Door.PendingKey = key;
  if (Door.AbortKeys.test(static_cast<std::uint8_t>(key))) {
    Door.OutputAborted = true;
    if (Door.DiscardAbortKey) Door.PendingKey = 0;
    return true;
  }
  Door.OutputAborted = false;
  Door.PendingKey = 0;
  return false;
}

// The local copy of `size` bytes that lie as they are in a file, given to
// a screen that takes them from there; false where it does not.
bool PutLocalFromFile(std::size_t size, TextInFile in_file) {
  return in_file.handle != platform::kNoFile &&
         platform::Sys().ScreenWriteFromFile(in_file.handle, in_file.offset, size);
}

TextInFile Further(TextInFile in_file, std::size_t by) {
  if (in_file.handle != platform::kNoFile) in_file.offset += by;
  return in_file;
}

// The local copy of text the caller was sent: a BEL sounds on the
// caller's terminal only.
void EchoLocal(const char* data, std::size_t size, TextInFile in_file = {}) {
  if (!Door.LocalEcho) return;
  const char* end = data + size;
  if (std::memchr(data, kBel, size) == nullptr && PutLocalFromFile(size, in_file)) return;
  while (data < end) {
    const void* found = std::memchr(data, kBel, static_cast<std::size_t>(end - data));
    const char* bell = found ? static_cast<const char*>(found) : end;
    if (bell > data) PutLocal(data, static_cast<std::size_t>(bell - data));
    data = bell < end ? bell + 1 : end;
  }
}

// Text that no key can interrupt goes out a block at a time: the watchdog
// reading taken at the start of the text stands for each of its
// characters, and a change is seen at the next text. The caller's copy of
// each block goes first, then the local one.
void WriteWhole(std::string_view line, TextInFile in_file = {}) {
  CheckStopSignal();
  const char* data = line.data();
  std::size_t left = line.size();
  if (Door.LocalMode) {
    if (!PutLocalFromFile(left, in_file)) PutLocal(data, left);
  } else {
    while (left > 0) {
      std::size_t taken = TransmitAvailable(data, left);
      EchoLocal(data, taken, Further(in_file, static_cast<std::size_t>(data - line.data())));
      data += taken;
      left -= taken;
      if (left > 0) WaitForRoom();
    }
  }
  PollAbortKey();
}

// With interruptible output on, every character is checked, sent and
// followed by a look for a key that may cut the text short.
void WriteInterruptible(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (Door.LocalMode) {
      CheckStopSignal();
      PutLocal(c);
    } else {
      CheckWatchdogs();
      SendChar(c);
      EchoLocal(&c, 1);
    }
    if (PollAbortKey()) break;
  }
}

}  // namespace

void SetColor(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink) {
  CheckStopSignal();
  if (!Door.OnLine.AnsiEnabled) return;
  Str<15> seq = ColorSequence(background, foreground, blink);
  for (std::size_t i = 0; i < seq.Length(); ++i) {
    if (!Door.LocalMode) SendChar(seq[i]);
    PutLocal(seq[i]);
  }
}

void WriteOutput(const String& text, std::string_view mode, std::uint8_t background,
                 std::uint8_t foreground, std::uint8_t blink) {
  // The line end is sent with the text, within the 255 characters a line
  // holds.
  char chars[String::kCapacity];
  std::size_t length = text.Length();
  std::memcpy(chars, text.Data(), length);
  if (mode == "CrLf") {
    for (char c : {'\r', '\n'}) {
      if (length < sizeof chars) chars[length++] = c;
    }
  }
  std::string_view line(chars, length);
  if (!Door.LocalMode) CheckWatchdogs();
  if (!SameColor(Door.CurrentColor, background, foreground, blink)) {
    Door.CurrentColor = ColorTriple{background, foreground, blink};
    SetColor(background, foreground, blink);
  }
  if (Door.AbortEnabled) {
    WriteInterruptible(line);
  } else {
    WriteWhole(line);
  }
}

void WriteLine(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text) {
  if (Door.AbortEnabled && Door.OutputAborted) return;
  WriteOutput(text, "CrLf", background, foreground, blink);
}

void WriteText(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text) {
  if (Door.AbortEnabled && Door.OutputAborted) return;
  WriteOutput(text, "NoCrLf", background, foreground, blink);
}

namespace {

// Each line of `lines` by itself, as WriteLine() sends it: its CR LF is
// the one WriteLine() appends.
void WriteEachLine(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
                   std::string_view lines) {
  while (!lines.empty()) {
    std::size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    WriteLine(background, foreground, blink, String(line));
  }
}

}  // namespace

void WriteLines(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
                std::string_view lines, TextInFile in_file) {
  if (lines.empty()) return;
  if (Door.AbortEnabled) {
    WriteEachLine(background, foreground, blink, lines);
    return;
  }
  // WriteLine() of the first line checks, may change the colour and sends;
  // those after it in the same colour would check again, change nothing
  // and send. Their checks are those of one text: the reading taken here
  // stands for every line of it, as it stands for every character of a
  // line.
  if (!Door.LocalMode) CheckWatchdogs();
  if (!SameColor(Door.CurrentColor, background, foreground, blink)) {
    Door.CurrentColor = ColorTriple{background, foreground, blink};
    SetColor(background, foreground, blink);
  }
  WriteWhole(lines, in_file);
}

void NewLine() {
  CheckStopSignal();
  if (!Door.LocalMode) {
    SendChar('\r');
    SendChar('\n');
  }
  if (Door.LocalEcho) {
    PutLocal('\r');
    PutLocal('\n');
  }
}

void BackSpace() {
  CheckStopSignal();
  if (!Door.LocalMode) {
    CheckWatchdogs();
    SendChar('\b');
    SendChar(' ');
    SendChar('\b');
  }
  PutLocal("\b \b", 3);
}
