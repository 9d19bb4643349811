// The one model of what the door writes, for the unit and the end-to-end
// tests alike: what the caller receives and what the local screen shows,
// composed from named fragments, each written once from the door's rules.
//
// A Transcript keeps the colour the door is in, as door output does, so a
// fragment states only the colours and texts the door writes and the
// colour sequences fall out of it: one goes out when the colour changes,
// to the caller and the local screen, and only when the caller takes
// ANSI. Nothing here comes from the door's own code: a text the door gets
// wrong shows as a difference.
//
//   screenmodel::Transcript want;  // a remote caller with ANSI colour
//   PhoneCheckHeader(want);
//   VoiceLine(want, "612-555-0199");
//   EXPECT_EQ(caller_received, want.caller());
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace screenmodel {

// ---- Colour sequences -------------------------------------------------------

// ESC [ `body` m.
std::string Ansi(std::string_view body);
// The colour sequence of foreground `fg` (0..15) on black, steady:
// ESC [0;i;3f;40m, i the intensity (1 for 8..15), f the ANSI digit.
std::string Color(int fg);

// ---- The two screens --------------------------------------------------------

// Door output and local-only text, as the door gives them to the caller and
// the local screen. A run starts in white, where the main sequence leaves
// the terminal.
class Transcript {
 public:
  // By default a remote caller whose terminal takes ANSI colour.
  explicit Transcript(bool local_mode = false, bool ansi = true)
      : local_mode_(local_mode), ansi_(ansi) {}

  // Local-only text, never for the caller.
  Transcript& LocalLine(std::string_view text);  // text and CR LF
  Transcript& LocalRaw(std::string_view bytes);

  // Door output. A line is cut, with its CR LF, to 255 characters; a BEL
  // reaches the local screen only in a local run.
  Transcript& SetColor(int fg);  // the direct colour sequence
  Transcript& Text(int fg, std::string_view text);
  Transcript& Line(int fg, std::string_view text);
  Transcript& NewLine();
  Transcript& BackSpace();
  Transcript& CallerBell();  // a bell handed to the link alone

  const std::string& caller() const { return caller_; }
  const std::string& screen() const { return screen_; }
  bool local_mode() const { return local_mode_; }

 private:
  void Output(std::string_view text, int fg);
  void ToCaller(std::string_view bytes);
  bool local_mode_;
  bool ansi_;
  int fg_ = 15;
  std::string caller_;
  std::string screen_;
};

// ---- The texts, for tests that wait for one or look for it ------------------

inline constexpr std::string_view kPhoneRequest = "Please enter a valid USA-style phone number!";
inline constexpr std::string_view kPhoneQuestion = "Is this correct? [Y,n]: ";
inline constexpr std::string_view kListedMessage = "The use of this phone number is not allowed!";
inline constexpr std::string_view kHandleRequest = "Enter the handle you wish to use";
inline constexpr std::string_view kHandleInUse = "The handle you have selected is already in use.";
inline constexpr std::string_view kBirthDateRequest = "Please enter your birthdate (MM-DD-YY)";
// The question after a handle or a birth date.
inline constexpr std::string_view kCorrectQuestion = "Correct? [Y,n]:";
inline constexpr std::string_view kThankYou = "Thank you!";
inline constexpr std::string_view kReturningTo = "Returning to ";
// The text screens' paging prompts and their notice for a missing file.
inline constexpr std::string_view kMoreQuestion = "More? (Y,n) ";
inline constexpr std::string_view kPaused = "---PAUSED---";
inline constexpr std::string_view kMissingScreen = "ShowTextFile error: missing file: ";

// ---- Local-only texts -------------------------------------------------------

inline constexpr std::string_view kFossilDetected = "Fossil detected\r\n";
inline constexpr std::string_view kFossilNotDetected = "\aFossil not detected!\r\n";
inline constexpr std::string_view kExitInfoMissing = "\a\xFE Error opening EXITINFO.BBS\r\n";
inline constexpr std::string_view kConfigMissing =
    "\aError opening configuration file: GRDV.CFG\r\n\r\n";
// The first line of the report of a run-time failure.
inline constexpr std::string_view kRunTimeError = "Run-time error occurred";

void Banner(Transcript& t);
// "Fossil detected" and the banner: the start-up as far as GRDV.CFG.
void DriverAndBanner(Transcript& t);
// The two echo lines, each value exactly as the door shows it.
void ConfigEcho(Transcript& t, std::string_view ctl, std::string_view usersxi);
// Fossil detected, banner, echo and the first colour sequence.
void Startup(Transcript& t, std::string_view ctl, std::string_view usersxi);

// The report of a run-time failure.
std::string RunTimeFailure(int code, int segment, int offset);
std::string PhoneListMissing(std::string_view path);
std::string CannotOpen(int port_number, std::string_view value, std::string_view error);
// The one line for a run log that cannot be written, `name` as GRDV_LOG has
// it.
std::string RunLogUnwritable(std::string_view name, std::string_view reason);

// ---- The phone step ---------------------------------------------------------

void PhoneCheckHeader(Transcript& t);
void VoiceLine(Transcript& t, std::string_view number);
void DataLine(Transcript& t, std::string_view number);
// A text screen shown without paging: each line in `fg`.
void TextScreen(Transcript& t, int fg, const std::vector<std::string>& lines);
// The notice for a text screen that is there but cannot be opened.
void MissingScreen(Transcript& t, int fg, std::string_view name);
// The built-in notice for a malformed stored number.
void InvalidVoice(Transcript& t);
void InvalidData(Transcript& t);
// The notice at the start of an attempt after a listed number; IPHONE.TXT's
// lines when given, else the built-in message.
void ListedNotice(Transcript& t, const std::vector<std::string>* iphone = nullptr);
// The phone editor fed `keys` up to its tenth digit; returns the number it
// gives back (###-###-####) and sets *used to the keys it took.
std::string PhoneEditor(Transcript& t, std::string_view keys, std::size_t* used = nullptr);
// One attempt: the request, `keys` through the phone editor (up to its tenth
// digit), the number shown and the answer echoed.
void Attempt(Transcript& t, std::string_view keys, char answer);
// An attempt after the list named the number before: ListedNotice(), then
// as Attempt().
void ListedAttempt(Transcript& t, std::string_view keys, char answer,
                   const std::vector<std::string>* iphone = nullptr);
// The number the editor returned and the question, before the answer.
void PhoneQuestion(Transcript& t, std::string_view number);
// The question and the answer echoed.
void Confirmation(Transcript& t, std::string_view number, char answer);
// The request and the editor's opening, as far as the door gets before a key.
void AttemptPrompt(Transcript& t);
void PhonesVerified(Transcript& t);

// The number as the editor returns ten digits: ###-###-####.
std::string Dashed(std::string_view ten_digits);

// ---- The handle step --------------------------------------------------------

void HandleCheckHeader(Transcript& t);
// The stored handle; the step then ends with HandleStepEnd().
void StoredHandle(Transcript& t, std::string_view handle);
// The prompt, with handle.txt's lines (in light red) when given.
void HandlePrompt(Transcript& t, const std::vector<std::string>* screen = nullptr);
// The line editor's echo of `shown` and its line end.
void HandleTyped(Transcript& t, std::string_view shown);
// The answer shown back and "Correct? [Y,n]:", before the key; the handle
// and birth-date steps ask alike.
void AnswerQuestion(Transcript& t, std::string_view answer);
// The question and the key echoed.
void CorrectQuestion(Transcript& t, std::string_view answer, char key);
// How an attempt at a handle ends.
enum class HandleEnd {
  kAnsweredNo,           // the caller said N: the prompt comes again
  kNotAllowed,           // SYSOP, or an entry of TRASHCAN.CTL
  kInUse,                // the scan of USERSXI.BBS found another user's
  kAccepted,             // the scan found none, and the step ends
  kAcceptedWithoutScan,  // there is no USERSXI.BBS, and the step ends
};
// One attempt: the prompt (with handle.txt's lines when given), the
// editor's echo of `shown`, the question with the key echoed (N or Y), and
// what follows the answer.
void HandleAttempt(Transcript& t, std::string_view shown, HandleEnd end,
                   const std::vector<std::string>* screen = nullptr);
void HandleNotAllowed(Transcript& t);
void HandleInUse(Transcript& t);
// "Scanning for duplicate handles..." and "done.", when USERSXI.BBS exists.
void HandleScan(Transcript& t);
void HandleStepEnd(Transcript& t);

// ---- The birth-date step ----------------------------------------------------

void BirthDateHeader(Transcript& t);
void StoredBirthDate(Transcript& t, std::string_view date);
// The prompt, with bday.txt's lines (in light red) when given.
void BirthDatePrompt(Transcript& t, const std::vector<std::string>* screen = nullptr);
// The date editor fed `keys` up to its eighth character; returns the date
// (MM-DD-YY), or empty when the editor still waits.
std::string DateEditor(Transcript& t, std::string_view keys);
// One attempt: the prompt (with bday.txt's lines when given), `keys`
// through the date editor, the question and the key echoed.
void DateAttempt(Transcript& t, std::string_view keys, char key,
                 const std::vector<std::string>* screen = nullptr);
void InvalidDate(Transcript& t);

// ---- The end of the run -----------------------------------------------------

void Closing(Transcript& t, std::string_view bbs);

}  // namespace screenmodel
