/*
 * Builds the bytes expected at the caller and on the local screen by appending to the two strings
 * of a Transcript. Text and Line go through Output, which remembers the current colour and writes
 * a colour sequence only when it changes, so fragments must be called in the order their output
 * appears. The step functions are composed from these calls, and the two editors play typed keys
 * against the same transcript, returning the finished value for the question that follows.
 */
#include "tests/support/caller_screen.h"

namespace screenmodel {

std::string Ansi(std::string_view body) {
  return "\x1b[" + std::string(body) + "m";
}

// PC colours and ANSI number red and blue the other way round, so the low three bits go through a
// table and bit 3 becomes the intensity. Colour 12 has low bits 4, digit 1, and gives
// ESC[0;1;31;40m.
std::string Color(int fg) {
  // The ANSI colour digit of each PC colour 0..7.
  static constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  std::string body = "0;";
  body += fg > 7 ? '1' : '0';
  body += ";3";
  body += kAnsiDigit[fg & 7];
  body += ";40";
  return Ansi(body);
}

Transcript& Transcript::LocalLine(std::string_view text) {
  screen_ += text;
  screen_ += "\r\n";
  return *this;
}

Transcript& Transcript::LocalRaw(std::string_view bytes) {
  screen_ += bytes;
  return *this;
}

// All caller output passes here, so in a local run the caller's string stays empty.
void Transcript::ToCaller(std::string_view bytes) {
  if (!local_mode_) caller_ += bytes;
}

// Writes the sequence even if fg is already current, and leaves fg_ alone. Startup needs this: it
// sends colour 15 while fg_ is 15 from the start, and white text after it adds no second sequence.
Transcript& Transcript::SetColor(int fg) {
  if (ansi_) {
    ToCaller(Color(fg));
    screen_ += Color(fg);
  }
  return *this;
}

// The colour is recorded even without ANSI, where SetColor writes nothing. An empty text still
// changes the colour.
void Transcript::Output(std::string_view text, int fg) {
  if (fg != fg_) {
    fg_ = fg;
    SetColor(fg);
  }
  for (char c : text) {
    ToCaller(std::string_view(&c, 1));
    if (local_mode_ || c != '\a') screen_ += c;
  }
}

Transcript& Transcript::Text(int fg, std::string_view text) {
  Output(text, fg);
  return *this;
}

Transcript& Transcript::Line(int fg, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  // The cut falls on the line end first: 253 characters fit with CR LF, 254 lose the LF, and 255
  // lose both.
  if (line.size() > 255) line.resize(255);
  Output(line, fg);
  return *this;
}

// Bypasses Output, so the current colour stays as it is and no sequence is written.
Transcript& Transcript::NewLine() {
  ToCaller("\r\n");
  screen_ += "\r\n";
  return *this;
}

Transcript& Transcript::BackSpace() {
  // Steps back, overwrites the character with a space and steps back again, since a BS alone only
  // moves the cursor.
  ToCaller("\b \b");
  screen_ += "\b \b";
  return *this;
}

Transcript& Transcript::CallerBell() {
  ToCaller("\a");
  return *this;
}

// ---- Local-only texts -------------------------------------------------------

void Banner(Transcript& t) {
  t.LocalLine("\xFE Grendavo 1.00c");
}

void ConfigEcho(Transcript& t, std::string_view ctl, std::string_view usersxi) {
  t.LocalLine("\xFE Path to CTL files   = " + std::string(ctl));
  t.LocalLine("\xFE Path to USERSXI.BBS = " + std::string(usersxi));
}

void DriverAndBanner(Transcript& t) {
  t.LocalRaw(kFossilDetected);
  Banner(t);
}

void Startup(Transcript& t, std::string_view ctl, std::string_view usersxi) {
  DriverAndBanner(t);
  ConfigEcho(t, ctl, usersxi);
  t.SetColor(15);
}

std::string RunTimeFailure(int code, int segment, int offset) {
  return std::string(kRunTimeError) + "\r\nExitcode = " + std::to_string(code) +
         "\r\nAddress of error:\r\n  Segment: " + std::to_string(segment) +
         "\r\n  Offset:  " + std::to_string(offset) + "\r\n";
}

std::string PhoneListMissing(std::string_view path) {
  // The space after \xFE is needed: a hex escape takes in every hex digit that follows, and the E
  // of "Error" is one.
  return "\a\xFE Error opening " + std::string(path) + "\r\n\r\n";
}

std::string CannotOpen(int port_number, std::string_view value, std::string_view error) {
  return "\xFE Cannot open COM" + std::to_string(port_number) + " (" + std::string(value) +
         "): " + std::string(error) + "\r\n";
}

std::string RunLogUnwritable(std::string_view name, std::string_view reason) {
  return "\xFE Cannot write the run log " + std::string(name) + ": " + std::string(reason) + "\r\n";
}

// ---- The phone step ---------------------------------------------------------

void PhoneCheckHeader(Transcript& t) {
  t.NewLine().Line(15, "Verifying your phone numbers...").NewLine();
}

void VoiceLine(Transcript& t, std::string_view number) {
  t.NewLine().Text(15, "Voice phone number: ").Line(14, number);
}

void DataLine(Transcript& t, std::string_view number) {
  t.NewLine().Text(15, "Data phone number: ").Line(14, number);
}

void TextScreen(Transcript& t, int fg, const std::vector<std::string>& lines) {
  for (const auto& line : lines) t.Line(fg, line);
}

// Leaves the transcript in colour 5, so text in another colour after it begins with a new
// sequence.
void MissingScreen(Transcript& t, int fg, std::string_view name) {
  t.Text(fg, kMissingScreen).Line(5, name);
}

void InvalidVoice(Transcript& t) {
  t.NewLine().Line(15, "Invalid voice phone number detected!").NewLine();
}

void InvalidData(Transcript& t) {
  t.NewLine().Line(15, "Invalid data phone number detected!").NewLine();
}

// The built-in message is followed by an empty line, while lines passed in iphone are written as
// they are with nothing added.
void ListedNotice(Transcript& t, const std::vector<std::string>* iphone) {
  t.NewLine();
  if (iphone != nullptr) {
    TextScreen(t, 12, *iphone);
  } else {
    t.Line(12, kListedMessage).NewLine();
  }
}

// The opening bracket is written before any key, which is why PhoneEditor only ever adds the
// closing one.
void AttemptPrompt(Transcript& t) {
  t.Line(15, kPhoneRequest).NewLine().Text(15, "> ");
  t.Text(15, "(");
}

// Digits are kept bare while the punctuation goes to the screen only. After AttemptPrompt, the
// keys 6125550199 show as (612)555-0199 and return 612-555-0199. Other keys are skipped without an
// echo but still count in *used, and keys after the tenth digit are not taken.
std::string PhoneEditor(Transcript& t, std::string_view keys, std::size_t* used) {
  std::string digits;
  std::size_t i = 0;
  for (; i < keys.size() && digits.size() < 10; ++i) {
    char c = keys[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      t.Text(15, std::string(1, c));
      if (digits.size() == 3) t.Text(15, ")");
      if (digits.size() == 6) t.Text(15, "-");
    } else if (c == '\b' && !digits.empty()) {
      // At three or six digits the last character shown is the bracket or dash written after the
      // digit, so two characters are erased for one digit. On an empty number a backspace does
      // nothing, which keeps the opening bracket.
      if (digits.size() == 3 || digits.size() == 6) t.BackSpace();
      t.BackSpace();
      digits.pop_back();
    }
  }
  if (used != nullptr) *used = i;
  if (digits.size() < 10) return "";  // the editor still waits
  t.Line(15, " ");
  return Dashed(digits);
}

// The editor runs while the arguments are evaluated, so its echo comes before the question. The
// keys must complete ten digits: with fewer, the editor returns an empty string and the question
// is written all the same.
void Attempt(Transcript& t, std::string_view keys, char answer) {
  AttemptPrompt(t);
  Confirmation(t, PhoneEditor(t, keys), answer);
}

void ListedAttempt(Transcript& t, std::string_view keys, char answer,
                   const std::vector<std::string>* iphone) {
  ListedNotice(t, iphone);
  Attempt(t, keys, answer);
}

void PhoneQuestion(Transcript& t, std::string_view number) {
  t.NewLine().Line(12, number).Text(14, kPhoneQuestion);
}

// The question is in colour 14 and the answer in 15, so a colour sequence stands between them. In
// CorrectQuestion both are 15 and none does.
void Confirmation(Transcript& t, std::string_view number, char answer) {
  PhoneQuestion(t, number);
  t.Line(15, std::string(1, answer));
}

void PhonesVerified(Transcript& t) {
  t.NewLine().Line(12, "Phone numbers verified").NewLine();
}

// Needs at least six characters, since substr throws when its start lies past the end.
std::string Dashed(std::string_view d) {
  return std::string(d.substr(0, 3)) + "-" + std::string(d.substr(3, 3)) + "-" +
         std::string(d.substr(6));
}

// ---- The handle step --------------------------------------------------------

void HandleCheckHeader(Transcript& t) {
  t.Line(15, "Checking for handle/alias...").NewLine();
}

void StoredHandle(Transcript& t, std::string_view handle) {
  t.Line(15, "Handle/Alias: " + std::string(handle)).NewLine();
}

void HandlePrompt(Transcript& t, const std::vector<std::string>* screen) {
  t.NewLine();
  if (screen != nullptr) TextScreen(t, 12, *screen);
  t.NewLine().Line(14, kHandleRequest).Text(15, "> ");
}

void HandleTyped(Transcript& t, std::string_view shown) {
  t.Text(15, shown).NewLine();
}

void AnswerQuestion(Transcript& t, std::string_view answer) {
  t.NewLine().Line(12, answer).Text(15, kCorrectQuestion);
}

void CorrectQuestion(Transcript& t, std::string_view answer, char key) {
  AnswerQuestion(t, answer);
  t.Line(15, std::string(1, key));
}

// Every ending but kAnsweredNo echoes Y. A name that is not allowed is turned down before the
// scan, so only kInUse and kAccepted show the scanning text.
void HandleAttempt(Transcript& t, std::string_view shown, HandleEnd end,
                   const std::vector<std::string>* screen) {
  HandlePrompt(t, screen);
  HandleTyped(t, shown);
  CorrectQuestion(t, shown, end == HandleEnd::kAnsweredNo ? 'N' : 'Y');
  switch (end) {
    case HandleEnd::kAnsweredNo:
      return;
    case HandleEnd::kNotAllowed:
      HandleNotAllowed(t);
      return;
    case HandleEnd::kInUse:
      HandleScan(t);
      HandleInUse(t);
      return;
    case HandleEnd::kAccepted:
      HandleScan(t);
      HandleStepEnd(t);
      return;
    case HandleEnd::kAcceptedWithoutScan:
      HandleStepEnd(t);
      return;
  }
}

void HandleNotAllowed(Transcript& t) {
  t.NewLine().Line(15, "The handle you have chosen is not allowed on this system.");
  t.Line(15, "Please select another handle.");
}

void HandleInUse(Transcript& t) {
  t.NewLine().Line(15, kHandleInUse);
}

void HandleScan(Transcript& t) {
  t.NewLine().Text(12, "Scanning for duplicate handles...").Line(15, "done.").NewLine();
}

void HandleStepEnd(Transcript& t) {
  t.NewLine();
}

// ---- The birth-date step ----------------------------------------------------

void BirthDateHeader(Transcript& t) {
  t.Line(15, "Checking for birth date...").NewLine();
}

void StoredBirthDate(Transcript& t, std::string_view date) {
  t.Line(15, "Birthdate: " + std::string(date)).NewLine();
}

void BirthDatePrompt(Transcript& t, const std::vector<std::string>* screen) {
  t.NewLine();
  if (screen != nullptr) TextScreen(t, 12, *screen);
  t.NewLine().Line(14, kBirthDateRequest).Text(15, "> ");
}

// Unlike the phone editor, the dashes are stored in the date and count towards its eight
// characters. Typing 010295 gives "01-" after two digits, "01-02-" after four and "01-02-95" at
// the end.
std::string DateEditor(Transcript& t, std::string_view keys) {
  std::string date;
  for (std::size_t i = 0; i < keys.size() && date.size() < 8; ++i) {
    char c = keys[i];
    if (c >= '0' && c <= '9') {
      date += c;
      t.Text(15, std::string(1, c));
      if (date.size() == 2 || date.size() == 5) {
        date += '-';
        t.Text(15, "-");
      }
    } else if (c == '\b' && !date.empty()) {
      // A dash is added as soon as its group is full, so a length of 3 or 6 means the date ends in
      // one. It goes together with the digit before it: "01-" becomes "0".
      if (date.size() == 3 || date.size() == 6) {
        t.BackSpace();
        date.pop_back();
      }
      t.BackSpace();
      date.pop_back();
    }
  }
  // An unfinished date writes no line end, as the editor has not been left yet.
  if (date.size() < 8) return "";
  t.Line(15, " ");
  return date;
}

void DateAttempt(Transcript& t, std::string_view keys, char key,
                 const std::vector<std::string>* screen) {
  BirthDatePrompt(t, screen);
  CorrectQuestion(t, DateEditor(t, keys), key);
}

void InvalidDate(Transcript& t) {
  t.Line(15, "That is an invalid date.  Try again!");
}

// ---- The end of the run -----------------------------------------------------

void Closing(Transcript& t, std::string_view bbs) {
  // The board's name is in colour 7, which stays current afterwards.
  t.Line(15, kThankYou).NewLine().Text(13, kReturningTo).Line(7, bbs).NewLine();
}

}  // namespace screenmodel
