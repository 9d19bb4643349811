#include "screening/run_log.h"

#include <cstdint>
#include <utility>

#include "door/door_state.h"
#include "platform/exit_codes.h"
#include "runtime/file_lock.h"
#include "runtime/local_screen.h"
#include "runtime/number_text.h"
#include "runtime/quoted_text.h"
#include "screening/screening_state.h"

namespace {

static_assert(decltype(Door.OnLine.UserName)::kCapacity <= kRunLogCallerRoom);
constexpr std::size_t kProblemRoom = 512;

// Builds the line in place. What does not fit is dropped, and nothing
// after it is added: a cut value still has its closing quote and never
// half an escape, and one byte is always kept for the line end.
class LineBuilder {
 public:
  LineBuilder(char* buffer, std::size_t size) : buffer_(buffer), room_(size > 0 ? size - 1 : 0) {}

  void Add(std::string_view text) {
    if (full_) return;
    for (char c : text) {
      if (length_ == room_) {
        full_ = true;
        return;
      }
      buffer_[length_++] = c;
    }
  }
  void Add(char c) { Add(std::string_view(&c, 1)); }

  // `value` in decimal, with leading zeros up to `digits` digits.
  void AddNumber(std::int64_t value, std::size_t digits = 1) { Add(Decimal(value, digits).View()); }

  void AddQuoted(std::string_view text) {
    if (full_ || room_ - length_ < 2) {
      full_ = true;
      return;
    }
    buffer_[length_++] = '"';
    for (unsigned char c : text) {
      QuotedByte quoted = QuoteByte(c);
      // The closing quote's room is kept.
      if (room_ - length_ - 1 < quoted.size) {
        full_ = true;
        break;
      }
      for (char q : quoted.View()) buffer_[length_++] = q;
    }
    buffer_[length_++] = '"';
  }

  std::size_t Length() const { return length_; }

  std::size_t Finish() {
    buffer_[length_++] = '\n';
    return length_;
  }

 private:
  char* buffer_;
  std::size_t room_;
  std::size_t length_ = 0;
  bool full_ = false;
};

void AddWhen(LineBuilder& line, const platform::LocalTime& t) {
  line.AddNumber(t.year, 4);
  line.Add('-');
  line.AddNumber(t.month, 2);
  line.Add('-');
  line.AddNumber(t.day, 2);
  line.Add(' ');
  line.AddNumber(t.hour, 2);
  line.Add(':');
  line.AddNumber(t.minute, 2);
  line.Add(':');
  line.AddNumber(t.second, 2);
}

bool FieldChanged(const ExitInfoRecord& before, const ExitInfoRecord& after, ExitInfoField field) {
  return !(GetField(before, field) == GetField(after, field));
}

// The fields the run wrote back with a value other than the one it found,
// in record order of the dialogues: voice, data, handle (with the handle
// chosen), birth date.
void AddChanges(LineBuilder& line, const RunLogEntry& entry) {
  line.Add(" changed=");
  if (entry.first_read == nullptr || entry.last_written == nullptr) {
    line.Add("none");
    return;
  }
  const ExitInfoRecord& before = *entry.first_read;
  const ExitInfoRecord& after = *entry.last_written;
  bool any = false;
  auto name = [&](std::string_view text) {
    if (any) line.Add(',');
    line.Add(text);
    any = true;
  };
  if (FieldChanged(before, after, kVoicePhone)) name("voice-phone");
  if (FieldChanged(before, after, kDataPhone)) name("data-phone");
  if (FieldChanged(before, after, kHandle)) {
    name("handle:");
    line.AddQuoted(GetField(after, kHandle).View());
  }
  if (FieldChanged(before, after, kBirthDate)) name("birth-date");
  if (!any) line.Add("none");
}

// The flags that were set when the run first read the record and are clear
// in what it last wrote: the flag code's work.
void AddClearedFlags(LineBuilder& line, const RunLogEntry& entry) {
  line.Add(" cleared=");
  bool any = false;
  if (entry.first_read != nullptr && entry.last_written != nullptr) {
    for (std::size_t group = 0; group < 4; ++group) {
      std::uint8_t was = entry.first_read->bytes[kAccessFlagsOffset + group];
      std::uint8_t now = entry.last_written->bytes[kAccessFlagsOffset + group];
      for (unsigned digit = 1; digit <= 8; ++digit) {
        std::uint8_t bit = static_cast<std::uint8_t>(1u << (digit - 1));
        if ((was & bit) == 0 || (now & bit) != 0) continue;
        if (any) line.Add(',');
        line.Add(static_cast<char>('A' + group));
        line.AddNumber(digit);
        any = true;
      }
    }
  }
  if (!any) line.Add("none");
}

// Only on a line with steps left out, so every other line stays as it was.
void AddSkipped(LineBuilder& line, const RunLogEntry& entry) {
  if (entry.skipped == 0) return;
  line.Add(" skipped=");
  bool any = false;
  for (auto [step, name] :
       {std::pair{kSkippedHandle, "handle"}, std::pair{kSkippedBirthDate, "birth-date"}}) {
    if ((entry.skipped & step) == 0) continue;
    if (any) line.Add(',');
    line.Add(name);
    any = true;
  }
}

// A screen that stopped taking text lost the rest of the run's local
// copy; the sysop learns it here, since the screen itself shows nothing.
void AddScreenNote(LineBuilder& line, const RunLogEntry& entry) {
  if (entry.screen_given_up) line.Add(" screen=given-up");
}

void AddLockNote(LineBuilder& line, const RunLogEntry& entry) {
  if (entry.without_locks) line.Add(" locks=none");
}

// The table's words for the exit code, telling apart the two causes the
// line names for code 0 and for code 1.
std::string_view Meaning(const RunLogEntry& entry) {
  const platform::ExitCodeWords* words = platform::WordsOfExitCode(entry.end.exit_code);
  if (words == nullptr) return "unknown";
  const bool other_cause = (words->code == platform::kExitNormal && !entry.completed) ||
                           (words->code == platform::kExitCarrierLost && entry.stop_signal);
  return other_cause ? words->logged_other : words->logged;
}

void AddEnding(LineBuilder& line, const RunLogEntry& entry) {
  line.Add(" exit=");
  line.AddNumber(entry.end.exit_code);
  line.Add(' ');
  if (entry.end.failed) {
    line.Add(platform::kRunTimeFailureLogged);
    line.Add(", segment ");
    line.AddNumber(entry.end.where.segment);
    line.Add(" offset ");
    line.AddNumber(entry.end.where.offset);
    return;
  }
  line.Add(Meaning(entry));
}

bool NormalEnd(const RunLogEntry& entry) {
  return !entry.end.failed && entry.end.exit_code == platform::kExitNormal && entry.completed;
}

// The failure report's five lines, said in one.
std::string_view FailureWords(const platform::RunEnd& end, char* buffer, std::size_t size) {
  LineBuilder words(buffer, size);
  words.Add("Run-time error occurred, Exitcode = ");
  words.AddNumber(end.exit_code);
  words.Add(", Segment: ");
  words.AddNumber(end.where.segment);
  words.Add(", Offset: ");
  words.AddNumber(end.where.offset);
  return std::string_view(buffer, words.Length());
}

// Why a run that did not end normally ended, as the local screen told it:
// the failure report, or the line shown before the stop. An end the local
// screen does not explain gives the words after its exit code again, so
// that every such line has its reason.
void AddReason(LineBuilder& line, const RunLogEntry& entry) {
  if (NormalEnd(entry)) return;
  line.Add(" reason=");
  char failure[96];
  if (entry.end.failed) {
    line.AddQuoted(FailureWords(entry.end, failure, sizeof failure));
  } else if (!entry.reason.empty()) {
    line.AddQuoted(entry.reason);
  } else {
    line.AddQuoted(Meaning(entry));
  }
}

}  // namespace

std::size_t FormatRunLogLine(const RunLogEntry& entry, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  LineBuilder line(buffer, size);
  AddWhen(line, entry.when);
  line.Add(" node=");
  line.AddQuoted(entry.node_dir);
  line.Add(" caller=");
  line.AddQuoted(entry.caller);
  AddChanges(line, entry);
  AddClearedFlags(line, entry);
  AddSkipped(line, entry);
  AddScreenNote(line, entry);
  AddLockNote(line, entry);
  AddEnding(line, entry);
  AddReason(line, entry);
  return line.Finish();
}

void StartRunLog() {
  ForgetExitInfoHistory();
  ForgetMissingLocks();
}

void WriteRunLog() {
  platform::Platform& sys = platform::Sys();
  if (!sys.RunLogNamed()) return;
  char node_dir[kRunLogNodeDirRoom];
  if (!sys.GetCurrentDir(node_dir, sizeof node_dir)) node_dir[0] = '\0';
  RunLogEntry entry;
  entry.when = sys.Now();
  entry.node_dir = node_dir;
  entry.caller = Door.OnLine.UserName.View();
  entry.first_read = FirstReadExitInfo();
  entry.last_written = LastWrittenExitInfo();
  entry.skipped = Screening.SkippedSteps;
  entry.end = platform::EndingRun();
  entry.reason = platform::EndReason();
  entry.completed = Screening.RunCompleted;
  entry.stop_signal = sys.StopRequested();
  entry.screen_given_up = sys.ScreenGivenUp();
  entry.without_locks = WentWithoutLocks();
  char line[kRunLogLineRoom];
  std::size_t length = FormatRunLogLine(entry, line, sizeof line);
  char problem[kProblemRoom] = {};
  if (sys.AppendRunLog(std::string_view(line, length), problem, sizeof problem)) return;
  WriteLocal("\xFE Cannot write the run log ");
  WriteLocalLine(problem);
}
