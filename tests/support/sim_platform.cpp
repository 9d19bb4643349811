/*
 * Plays the host for a run under test: link, keyboard, screen and clock are simulated, while files
 * are real ones reached through the posix Host calls. Scripted keys, link bytes, hang-ups, signals
 * and clock settings lie in one list sorted by time, and an event takes effect once now_ms_ has
 * reached it. Code under test moves that clock through Wait() and Delay(), which jump it forward
 * instead of sleeping, so a long wait costs no real time. File calls pass through Injected()
 * first, which counts them and may answer with a failure a test asked for. What the run sends,
 * shows and waits for is kept for the test to compare.
 */
#include "tests/support/sim_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/dos_path_lookup.h"
#include "platform/posix/file_io.h"
#include "platform/run_end.h"

namespace platform {
namespace {

// Century years are leap years only when 400 divides them: 1900 is not, 2000 is.
bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1..12, as it indexes the table less one; 0 or 13 would read outside it.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// cwd_ copies scratch_ and not the parameter, which has been moved from by then; this holds only
// while scratch_ is declared before cwd_.
SimPlatform::SimPlatform(std::string scratch_dir)
    : scratch_(std::move(scratch_dir)), cwd_(scratch_) {}

SimPlatform::~SimPlatform() {
  // A run that ended in the middle of a file operation leaves its handle
  // open, as a DOS program's end would close it for it.
  for (FileHandle handle : open_handles_) posix::HostClose(handle);
}

// ---- Set-up -----------------------------------------------------------

void SimPlatform::SetClock(int hour, int minute, int second, int millis) {
  // The whole days the clock has run on are kept, so only the time of day changes. With one day
  // gone by, SetClock(0, 0, 5, 0) gives one day plus 5000 ms. Scripted events keep their own times
  // and may become due, or stop being due, through the jump.
  std::int64_t day = now_ms_ / kDayMs;
  now_ms_ = day * kDayMs + TimeMs(hour, minute, second, millis);
}

void SimPlatform::SetDate(int year, int month, int day) {
  year_ = year;
  month_ = month;
  day_ = day;
  // The date given is today's: the days the clock ran on are forgotten.
  now_ms_ %= kDayMs;
}

void SimPlatform::SetDriver(int port, bool answers) {
  if (ValidPort(port)) driver_[port] = answers;
}

void SimPlatform::AddEvent(Event e) {
  // upper_bound puts a new event behind those of the same time, so the keys of one ScriptKeys()
  // call come out in the order typed. The scans below stop at the first event that is too late for
  // them, and would miss events if the list were not sorted.
  auto later = std::upper_bound(events_.begin(), events_.end(), e.at_ms,
                                [](std::int64_t at, const Event& x) { return at < x.at_ms; });
  events_.insert(later, e);
}

void SimPlatform::ScriptKey(std::uint8_t key, std::int64_t at_ms) {
  AddEvent({At(at_ms), EventKind::kKey, -1, key});
}

void SimPlatform::ScriptKeyboardEnd(std::int64_t at_ms) {
  AddEvent({At(at_ms), EventKind::kKeyboardEnd, -1, 0});
}

void SimPlatform::ScriptKeys(std::string_view keys, std::int64_t at_ms) {
  for (char c : keys) ScriptKey(static_cast<std::uint8_t>(c), at_ms);
}

void SimPlatform::ScriptLinkInput(int port, std::string_view bytes, std::int64_t at_ms) {
  for (char c : bytes) {
    AddEvent({At(at_ms), EventKind::kLinkByte, port, static_cast<std::uint8_t>(c)});
  }
}

void SimPlatform::ScriptCarrierDrop(int port, std::int64_t at_ms) {
  AddEvent({At(at_ms), EventKind::kCarrierDrop, port, 0});
}

void SimPlatform::BlockOutput(int port, std::int64_t until_ms) {
  // Not an event but a single time for the port, so a later call replaces the earlier one. The
  // output is blocked while now_ms_ is below until_ms and free at until_ms itself.
  if (ValidPort(port)) blocked_until_[port] = until_ms;
}

void SimPlatform::ScriptSignal(std::int64_t at_ms) {
  AddEvent({At(at_ms), EventKind::kSignal, -1, 0});
}

void SimPlatform::ScriptClockSet(std::int64_t at_ms, std::int64_t to_ms) {
  // Unlike the other scripted events, at_ms is used as given, without At(); to_ms is what the
  // clock shows once the setting is applied.
  AddEvent({at_ms, EventKind::kClockSet, -1, 0, to_ms});
}

void SimPlatform::FailFile(SimFileOp op, FileError error, int nth) {
  // `nth` counts calls of this one operation from now on; anything below 1 means the next call.
  injections_.push_back({op, error, nth < 1 ? 1 : nth});
}

void SimPlatform::FailWritePartway(std::size_t landed, int nth) {
  // `landed` is how many bytes of the failing write still reach the file before it reports kIo;
  // Write() cuts it to the size of the data.
  injections_.push_back({SimFileOp::kWrite, FileError::kIo, nth < 1 ? 1 : nth, landed});
}

void SimPlatform::FailFileCall(SimFault fault, int nth) {
  call_fault_ = fault;
  // Counts file calls of every operation together, as an absolute number: after 7 calls, an `nth`
  // of 2 strikes the 9th. One such fault can be pending, and a second request replaces the first.
  call_fault_at_ = all_file_calls_ + (nth < 1 ? 1 : nth);
  struck_ = false;
}

void SimPlatform::ScriptAction(std::function<void()> action, std::int64_t at_ms) {
  auto later = std::upper_bound(actions_.begin(), actions_.end(), at_ms,
                                [](std::int64_t at, const Action& a) { return at < a.at_ms; });
  actions_.insert(later, Action{at_ms, std::move(action)});
}

void SimPlatform::RunDueActions() {
  // The action is moved out and erased before it runs, since it may itself script actions and so
  // change the list under the loop. One it adds for the present moment or earlier is run by this
  // same loop.
  while (!actions_.empty() && actions_.front().at_ms <= now_ms_) {
    std::function<void()> run = std::move(actions_.front().run);
    actions_.erase(actions_.begin());
    run();
  }
}

void SimPlatform::FailScreen(int nth) {
  // Writes already made are added in, so `nth` counts from now. From that write on the screen
  // stays failed, unlike the failure of FailWait(), which strikes once.
  screen_fail_at_ = screen_writes_ + (nth < 1 ? 1 : nth);
}

void SimPlatform::FailWait(int nth) {
  wait_fail_at_ = wait_count_ + (nth < 1 ? 1 : nth);
}

void SimPlatform::SetParams(std::vector<std::string> params) {
  params_ = std::move(params);
}

// ---- Captures -----------------------------------------------------------

void SimPlatform::ClearCaptures() {
  // Clears the recorded data but not the call counters, the scripted events or the pending
  // failures. FailScreen() and FailWait() hold absolute call numbers, which would point at the
  // wrong call if the counters were reset here.
  for (int port = 0; port < kPortCount; ++port) {
    link_out_[port].clear();
    link_log_[port].clear();
  }
  screen_.clear();
  waits_.clear();
  delays_.clear();
  adoptions_.clear();
}

int SimPlatform::KeysLeft() const {
  // Counts keys not yet read, including those whose time has not come and those scripted after the
  // keyboard's end.
  return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                        [](const Event& e) { return e.kind == EventKind::kKey; }));
}

int SimPlatform::LinkInputLeft(int port) const {
  return static_cast<int>(std::count_if(events_.begin(), events_.end(), [port](const Event& e) {
    return e.kind == EventKind::kLinkByte && e.port == port;
  }));
}

// ---- Scripted events ------------------------------------------------------

std::vector<SimPlatform::Event>::iterator SimPlatform::FirstDue(EventKind kind, int port) {
  // Gives the earliest event of the kind that is due, or end(). For keys the port is ignored. The
  // iterator is good only until events_ is next changed.
  for (auto it = events_.begin(); it != events_.end() && it->at_ms <= now_ms_; ++it) {
    if (it->kind == kind && (kind == EventKind::kKey || it->port == port)) return it;
  }
  return events_.end();
}

// A key scripted after the keyboard's end does not count: with the end at 500, a key at 500 can
// still be read and one at 501 cannot. Testing the earliest due key is enough, as later ones lie
// beyond the end too.
bool SimPlatform::KeyDue() {
  auto key = FirstDue(EventKind::kKey, -1);
  if (key == events_.end()) return false;
  const std::int64_t end = KeyboardEndMs();
  return end < 0 || key->at_ms <= end;
}

// The time of the first scripted end, whether or not it has come, or -1 when there is none.
std::int64_t SimPlatform::KeyboardEndMs() const {
  for (const Event& e : events_) {
    if (e.kind == EventKind::kKeyboardEnd) return e.at_ms;
  }
  return -1;
}

// The end shows only after the keys that came up to it have been read, so input already typed is
// not lost to it.
bool SimPlatform::KeyboardEnded() const {
  const std::int64_t end = KeyboardEndMs();
  if (end < 0 || end > now_ms_) return false;
  return std::none_of(events_.begin(), events_.end(), [end](const Event& e) {
    return e.kind == EventKind::kKey && e.at_ms <= end;
  });
}

bool SimPlatform::LinkByteDue(int port) {
  // Bytes scripted after a hang-up stay in the list but are not delivered, because the carrier
  // test comes first.
  if (CarrierGone(port)) return false;
  return FirstDue(EventKind::kLinkByte, port) != events_.end();
}

// A bad port, or one without a driver, counts as hung up. The drop event is not erased, so the
// port stays gone on later calls. A byte with the same time as the drop counts as before it: with
// both at 100, the hang-up shows once LinkReceive() has taken that byte.
bool SimPlatform::CarrierGone(int port) const {
  if (!ValidPort(port) || !driver_[port]) return true;
  for (const Event& drop : events_) {
    if (drop.at_ms > now_ms_) break;
    if (drop.kind != EventKind::kCarrierDrop || drop.port != port) continue;
    // The caller's last bytes are still delivered: the hang-up shows only
    // once every byte that arrived before it has been taken.
    bool bytes_before = std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
      return e.kind == EventKind::kLinkByte && e.port == port && e.at_ms <= drop.at_ms;
    });
    if (!bytes_before) return true;
  }
  return false;
}

bool SimPlatform::OutputBlocked(int port) const {
  return ValidPort(port) && now_ms_ < blocked_until_[port];
}

// The signal is looked at and not erased, so once due it answers later waits and StopRequested()
// as well, as a raised stop flag does.
bool SimPlatform::SignalDue() const {
  for (const Event& e : events_) {
    if (e.at_ms > now_ms_) break;
    if (e.kind == EventKind::kSignal) return true;
  }
  return false;
}

// Returns whether a setting was applied. The search starts afresh after each one, since the new
// time can make another setting due or put it back into the future. Erasing it matters when the
// clock goes back: a setting at 1000 to 500 would otherwise strike again on reaching 1000.
bool SimPlatform::ApplyClockSets() {
  bool any = false;
  for (;;) {
    auto set = std::find_if(events_.begin(), events_.end(), [this](const Event& e) {
      return e.kind == EventKind::kClockSet && e.at_ms <= now_ms_;
    });
    if (set == events_.end()) return any;
    now_ms_ = set->to_ms;
    events_.erase(set);
    any = true;
  }
}

std::int64_t SimPlatform::NextClockSet(std::int64_t until_ms) const {
  for (const Event& e : events_) {
    // Looks strictly after now and up to until_ms inclusive. Settings already due are not
    // reported, so Delay() applies those first.
    if (e.at_ms > until_ms) break;
    if (e.kind == EventKind::kClockSet && e.at_ms > now_ms_) return e.at_ms;
  }
  return -1;
}

// Asking changes state: the first call that finds the screen blocked starts the stall, and a call
// that finds room ends it. When a stall has lasted kScreenGiveUpMs the screen is given up, and
// from then on the answer is false, so that output goes on and is dropped by the write calls.
bool SimPlatform::ScreenTakesNothing() {
  if (screen_given_up_) return false;
  if (now_ms_ >= screen_blocked_until_) {
    screen_stalled_ = false;
    return false;
  }
  if (!screen_stalled_) {
    screen_stalled_ = true;
    screen_stalled_since_ = now_ms_;
  }
  if (now_ms_ - screen_stalled_since_ < kScreenGiveUpMs) return true;
  screen_given_up_ = true;
  return false;
}

// The order of the tests is the order of precedence when several things are ready: a signal beats
// a hang-up, which beats link input or room, which beats a local key. With kNothing only the first
// two can end the wait. The keyboard's end counts only when no link is watched, since a link could
// still bring input.
bool SimPlatform::WakeNow(int port, WaitFor what, WakeReason* reason) {
  bool watched = ValidPort(port);
  if (SignalDue()) {
    *reason = WakeReason::kSignal;
  } else if (watched && CarrierGone(port)) {
    *reason = WakeReason::kHangUp;
  } else if (watched && what == WaitFor::kInput && LinkByteDue(port)) {
    *reason = WakeReason::kLinkInput;
  } else if (watched && what == WaitFor::kRoom && !OutputBlocked(port)) {
    *reason = WakeReason::kLinkRoom;
  } else if (what == WaitFor::kScreen && !ScreenTakesNothing()) {
    *reason = WakeReason::kScreenRoom;
  } else if ((what == WaitFor::kInput || what == WaitFor::kRoom) && KeyDue()) {
    *reason = WakeReason::kLocalKey;
  } else if (!watched && what == WaitFor::kInput && KeyboardEnded()) {
    *reason = WakeReason::kKeyboardEnded;
  } else {
    return false;
  }
  return true;
}

// Finds the nearest moment after now at which something may change for this wait, or -1. It must
// cover whatever WakeNow() can answer to, or Wait() would jump past it to the deadline.
std::int64_t SimPlatform::NextWakeAfterNow(int port, WaitFor what) const {
  bool watched = ValidPort(port);
  std::int64_t next = -1;
  auto consider = [&](std::int64_t at) {
    if (at > now_ms_ && (next < 0 || at < next)) next = at;
  };
  for (const Event& e : events_) {
    switch (e.kind) {
      case EventKind::kKey:
        if (what != WaitFor::kNothing) consider(e.at_ms);
        break;
      case EventKind::kSignal:
        consider(e.at_ms);
        break;
      case EventKind::kLinkByte:
        if (watched && e.port == port && what == WaitFor::kInput) consider(e.at_ms);
        break;
      case EventKind::kCarrierDrop:
        if (watched && e.port == port) consider(e.at_ms);
        break;
      case EventKind::kClockSet:
        consider(e.at_ms);
        break;
      case EventKind::kKeyboardEnd:
        if (!watched && what == WaitFor::kInput) consider(e.at_ms);
        break;
    }
  }
  if (watched && what == WaitFor::kRoom) consider(blocked_until_[port]);
  if (what == WaitFor::kScreen) {
    // A blocked screen ends the wait at whichever comes first, the time it takes output again or
    // the time the stall has lasted long enough to give it up.
    consider(screen_blocked_until_);
    if (screen_stalled_ && !screen_given_up_) consider(screen_stalled_since_ + kScreenGiveUpMs);
  }
  // Actions are stops as well, so one scheduled within a long wait runs at its own time. If it
  // makes nothing ready, Wait() returns kDeadline there, before the full time is up.
  for (const Action& a : actions_) consider(a.at_ms);
  return next;
}

// Ends a run that would go on forever. The time limit catches one that keeps sleeping; the count
// of waits catches one whose waits return at once and leave the clock where it is.
void SimPlatform::CheckStall() {
  if (now_ms_ > stall_limit_ms_ || wait_count_ > 5'000'000) {
    stalled_ = true;
    Halt(kStalledExitCode);
  }
}

// ---- The link -------------------------------------------------------------

DriverInfo SimPlatform::LinkDetect(int port) {
  if (!ValidPort(port) || !driver_[port]) return {};
  return {true, 0x1B, 5};
}

// Without a carrier the output reads as empty, so a loop that waits for it to drain can end after
// a hang-up. The call is counted before that test, so polls of a dead link show in the count.
std::uint16_t SimPlatform::LinkStatus(int port) {
  if (!ValidPort(port)) return kStatusOutputEmpty;
  ++status_calls_[port];
  if (CarrierGone(port)) return kStatusOutputEmpty;
  std::uint16_t word = 0;
  if (LinkByteDue(port)) word |= kStatusCharWaiting;
  if (!OutputBlocked(port)) word |= kStatusOutputEmpty;
  return word;
}

// 0 stands for no byte as well as for a real zero byte; LinkStatus() tells them apart beforehand.
// Erasing the byte is also what lets CarrierGone() report a hang-up that was waiting behind it.
std::uint8_t SimPlatform::LinkReceive(int port) {
  if (!ValidPort(port)) return 0;
  ++receive_calls_[port];
  if (CarrierGone(port)) return 0;
  auto it = FirstDue(EventKind::kLinkByte, port);
  if (it == events_.end()) return 0;
  std::uint8_t byte = it->byte;
  events_.erase(it);
  return byte;
}

// Takes the whole block or, while blocked, none of it. After a hang-up it returns `size` although
// nothing is recorded, so a caller that repeats until its bytes are taken does not loop forever.
std::size_t SimPlatform::LinkTransmit(int port, const std::uint8_t* data, std::size_t size) {
  if (!ValidPort(port)) return size;
  ++transmit_calls_[port];
  if (CarrierGone(port)) return size;
  if (now_ms_ < blocked_until_[port]) return 0;
  link_out_[port].append(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i < size; ++i) link_log_[port].push_back({now_ms_, data[i]});
  return size;
}

// Nothing to do: LinkTransmit() records bytes at once and holds none back.
void SimPlatform::LinkFlush(int) {}

bool SimPlatform::LinkCarrier(int port) {
  return !CarrierGone(port);
}

void SimPlatform::LinkAdopt(int port, const HostLink& link) {
  // The name is copied into a string of the record's own and blanked in the kept link, so the
  // record does not depend on how long the caller's text lives.
  HostLink kept = link;
  kept.named = {};
  adoptions_.push_back(AdoptRecord{port, kept, std::string(link.named)});
}

// ---- Waiting --------------------------------------------------------------

WakeReason SimPlatform::Wait(int port, WaitFor what, unsigned max_ms) {
  // If nothing is ready, the clock jumps to the next moment that matters or to the deadline. At
  // 1000 with max_ms 500, a byte at 1200 gives kLinkInput with the clock at 1200; with nothing
  // scripted the wait ends at 1500 with kDeadline. An event exactly on the deadline still counts.
  ++wait_count_;
  CheckStall();
  RunDueActions();
  std::int64_t from = now_ms_;
  WakeReason reason = WakeReason::kDeadline;
  if (wait_fail_at_ != 0 && wait_count_ == wait_fail_at_) {
    // Cleared so that the failure strikes one wait. A failed wait does not move the clock or apply
    // clock settings, though actions already due have run.
    wait_fail_at_ = 0;
    reason = WakeReason::kFailed;
  } else if (bool set = ApplyClockSets(); !WakeNow(port, what, &reason)) {
    // A setting of the clock made before the wait is noticed at once, as
    // the POSIX face's timer notices it.
    if (set) {
      reason = WakeReason::kClockSet;
    } else {
      std::int64_t deadline = now_ms_ + std::min(max_ms, kMaxWaitMs);
      std::int64_t next = NextWakeAfterNow(port, what);
      if (next >= 0 && next <= deadline) {
        now_ms_ = next;
        // Actions run before the state is judged, as they may script something for this very
        // moment. The clock settings follow, and WakeNow() then goes by the new time: a setting at
        // 2000 to 9000 makes a key at 5000 due, and the wait reports the key rather than
        // kClockSet.
        RunDueActions();
        set = ApplyClockSets();
        if (!WakeNow(port, what, &reason))
          reason = set ? WakeReason::kClockSet : WakeReason::kDeadline;
      } else {
        now_ms_ = deadline;
        RunDueActions();
        reason = WakeReason::kDeadline;
      }
    }
  }
  last_wake_ = reason;
  waits_.push_back({from, now_ms_, port, what, max_ms, reason});
  return reason;
}

bool SimPlatform::StopRequested() {
  return SignalDue();
}

// ---- Local keyboard and screen -------------------------------------------

bool SimPlatform::KeyWaiting() {
  return KeyDue();
}

std::uint8_t SimPlatform::ReadKey() {
  // Returns 0 when no key can be read; past this test FirstDue() is sure to find one.
  if (!KeyDue()) return 0;
  auto it = FirstDue(EventKind::kKey, -1);
  std::uint8_t key = it->byte;
  events_.erase(it);
  return key;
}

bool SimPlatform::ScreenHasRoom(std::size_t size) {
  // The simulated screen is written a piece at a time, as a pipe is.
  if (size > platform::kScreenPieceMax) return false;
  // A screen that was given up counts as having room, so the caller goes on to ScreenWrite(),
  // which drops the bytes and reports success.
  return !ScreenTakesNothing();
}

bool SimPlatform::ScreenWrite(const std::uint8_t* data, std::size_t size) {
  // A screen given up is written no more: nothing can fail there.
  if (screen_given_up_) return true;
  ++screen_writes_;
  // The comparison is >=, and screen_failed_ stays set, so the writes after the failing one fail
  // too.
  if (screen_fail_at_ != 0 && screen_writes_ >= screen_fail_at_) screen_failed_ = true;
  if (screen_failed_) {
    screen_lost_door_output_ = true;
    return false;
  }
  screen_.append(reinterpret_cast<const char*>(data), size);
  return true;
}

bool SimPlatform::ScreenWriteFromFile(FileHandle handle, std::uint64_t offset, std::size_t size) {
  if (!screen_takes_files_ || screen_given_up_ || screen_failed_ || !IsOpen(handle)) return false;
  if (ScreenTakesNothing()) return false;
  std::string bytes(size, '\0');
  // pread leaves the handle's file position alone, so the door's next read or write goes on where
  // it was. The read does not pass through Injected() and is not counted as a file call. A range
  // that runs past the end of the file shows only the bytes that are there.
  ssize_t got = pread(handle, bytes.data(), size, static_cast<off_t>(offset));
  if (got < 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  ++screen_file_ranges_;
  return ScreenWrite(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Shares the write counter and the failure with ScreenWrite(), but losing local-only text does not
// set screen_lost_door_output_. ScreenFlush() then reports the failure while ScreenFlushAtEnd()
// does not.
void SimPlatform::ScreenWriteLocal(const std::uint8_t* data, std::size_t size) {
  if (screen_given_up_) return;
  ++screen_writes_;
  if (screen_fail_at_ != 0 && screen_writes_ >= screen_fail_at_) screen_failed_ = true;
  if (!screen_failed_) screen_.append(reinterpret_cast<const char*>(data), size);
}

bool SimPlatform::ScreenFlush() {
  return !screen_failed_;
}

bool SimPlatform::ScreenFlushAtEnd() {
  return !screen_lost_door_output_;
}

bool SimPlatform::ScreenGivenUp() {
  return screen_given_up_;
}

// ---- Time -----------------------------------------------------------------

LocalTime SimPlatform::Now() {
  // now_ms_ counts from midnight of the date set, so whole days are added one at a time to carry
  // over months and years: 28 February 2024 plus 2 days is 1 March. The rest is the time of day:
  // 45,296,789 ms is 12:34:56.789.
  std::int64_t days = now_ms_ / kDayMs;
  std::int64_t of_day = now_ms_ % kDayMs;
  int year = year_, month = month_, day = day_;
  for (std::int64_t i = 0; i < days; ++i) {
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  LocalTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(of_day / 3'600'000);
  t.minute = static_cast<std::uint8_t>(of_day / 60'000 % 60);
  t.second = static_cast<std::uint8_t>(of_day / 1000 % 60);
  t.millis = static_cast<std::uint16_t>(of_day % 1000);
  return t;
}

// The length is elapsed time, so a clock setting on the way does not shorten or stretch it.
// Delay(1000) at 5000, with a setting at 5400 to 9000, has 600 left at that point and ends at
// 9600. Keys, signals and hang-ups do not cut it short, and actions that fall within it run at its
// end.
void SimPlatform::Delay(unsigned ms) {
  delays_.push_back({now_ms_, ms});
  ApplyClockSets();
  std::int64_t left = ms;
  for (std::int64_t set = NextClockSet(now_ms_ + left); set >= 0;
       set = NextClockSet(now_ms_ + left)) {
    left -= set - now_ms_;
    now_ms_ = set;
    ApplyClockSets();
  }
  now_ms_ += left;
  RunDueActions();
  CheckStall();
}

// ---- Files ----------------------------------------------------------------

FileError SimPlatform::StruckByCallFault(SimFileOp op, Landing* landing) {
  // Injected() has already counted the present call, so equal numbers mean this one. The fault is
  // cleared as it strikes, and struck_op_ keeps which operation it hit.
  if (call_fault_at_ == 0 || all_file_calls_ != call_fault_at_) return FileError::kNone;
  call_fault_at_ = 0;
  struck_ = true;
  struck_op_ = op;
  switch (call_fault_) {
    case SimFault::kNotFound:
      return FileError::kNotFound;
    case SimFault::kNotAFile:
      return FileError::kNotAFile;
    case SimFault::kAccessDenied:
      return FileError::kAccessDenied;
    case SimFault::kIo:
      return FileError::kIo;
    case SimFault::kTooLarge:
      return FileError::kTooLarge;
    case SimFault::kExists:
      return FileError::kExists;
    case SimFault::kWritePartway:
      // Write() is the one that passes a Landing; for another operation this fault is a plain kIo
      // with nothing written.
      if (landing != nullptr) landing->through_changes = true;
      return FileError::kIo;
  }
  return FileError::kIo;
}

// Called first by the file methods, even before the handle is checked, so calls on a closed handle
// count too. A fault from FailFileCall() returns before the countdowns below, so FailFile() does
// not count that call.
FileError SimPlatform::Injected(SimFileOp op, FileHandle handle, Landing* landing) {
  ++file_calls_[static_cast<int>(op)];
  ++all_file_calls_;
  if (std::find(locked_handles_.begin(), locked_handles_.end(), handle) != locked_handles_.end()) {
    ++locked_calls_[static_cast<int>(op)];
  }
  if (FileError e = StruckByCallFault(op, landing); e != FileError::kNone) return e;
  // Every failure asked for this operation counts the call, so two of
  // them strike at the calls they name; the first asked for wins a call
  // both name.
  FileError error = FileError::kNone;
  for (Injection& injection : injections_) {
    // The order of the tests matters: other operations must not lower the countdown, and it must
    // be lowered even when an error is already chosen. Read failures with `nth` 1 and 3 thus
    // strike the first and third read.
    if (injection.op != op || --injection.countdown != 0 || error != FileError::kNone) continue;
    error = injection.error;
    if (landing != nullptr) landing->bytes = injection.landed;
  }
  // Also removes a failure that came due on the same call as an earlier one and lost to it; it
  // does not strike later.
  std::erase_if(injections_, [](const Injection& i) { return i.countdown <= 0; });
  return error;
}

std::size_t SimPlatform::HalfwayThroughChanges(FileHandle handle, const void* data,
                                               std::size_t size) const {
  // Compares the data with what the file holds at the write position and stops in the middle of
  // the differing span, so the file is left part old, part new. If bytes 4 to 7 of 10 differ, the
  // result is 4 + 4 / 2 = 6: bytes 4 and 5 land, 6 and 7 stay old. Bytes past the end of the file
  // count as different.
  off_t position = lseek(handle, 0, SEEK_CUR);
  std::vector<std::uint8_t> held(size);
  ssize_t got = position < 0 ? 0 : pread(handle, held.data(), size, position);
  const std::size_t there = got < 0 ? 0 : static_cast<std::size_t>(got);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t first = size, last = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i < there && held[i] == bytes[i]) continue;
    if (first == size) first = i;
    last = i;
  }
  // A write that changes nothing stops halfway through its bytes.
  if (first == size) return size / 2;
  return first + (last - first + 1) / 2;
}

// How many of the bytes fit under the limit from the present position: with a limit of 100, at 90,
// 20 bytes give 10. If the position cannot be told, the whole size is returned and the real write
// decides.
std::size_t SimPlatform::BelowSizeLimit(FileHandle handle, std::size_t size) const {
  off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0) return size;
  auto at = static_cast<std::uint64_t>(position);
  if (at >= file_size_limit_) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, file_size_limit_ - at));
}

bool SimPlatform::IsOpen(FileHandle handle) const {
  return std::find(open_handles_.begin(), open_handles_.end(), handle) != open_handles_.end();
}

bool SimPlatform::FindFirst(FilePath pattern) {
  if (Injected(SimFileOp::kFindFirst) != FileError::kNone) return false;
  return posix::DosFindFirst(cwd_, pattern);
}

bool SimPlatform::FindNext(FilePath pattern, std::string_view after, char* name, std::size_t size) {
  if (Injected(SimFileOp::kFindNext) != FileError::kNone) return false;
  return posix::DosFindNext(cwd_, pattern, after, name, size);
}

FileError SimPlatform::Open(FilePath path, OpenMode mode, FileHandle* handle) {
  *handle = kNoFile;
  if (FileError e = Injected(SimFileOp::kOpen); e != FileError::kNone) return e;
  char host[posix::kMaxHostPath];
  if (!posix::ResolveDosPath(cwd_, path, host, sizeof host)) return FileError::kNotFound;
  FileError e = posix::HostOpen(host, mode, handle);
  // The other methods refuse a handle that is not in this list, and the destructor closes what is
  // left in it.
  if (e == FileError::kNone) open_handles_.push_back(*handle);
  return e;
}

FileError SimPlatform::CreateWhole(FilePath path, const void* data, std::size_t size) {
  if (FileError e = Injected(SimFileOp::kCreate); e != FileError::kNone) return e;
  char host[posix::kMaxHostPath];
  if (!posix::ResolveDosPath(cwd_, path, host, sizeof host)) return FileError::kNotFound;
  // Nothing is made that the file-size limit would cut short.
  if (size > file_size_limit_) return FileError::kTooLarge;
  return posix::HostCreateWhole(host, data, size);
}

FileError SimPlatform::Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (FileError e = Injected(SimFileOp::kRead, handle); e != FileError::kNone) return e;
  // The kernel hands out descriptor numbers again, so without this test a handle already closed
  // could reach some other open file.
  if (!IsOpen(handle)) return FileError::kIo;
  return posix::HostRead(handle, buffer, size, got);
}

FileError SimPlatform::Write(FileHandle handle, const void* data, std::size_t size) {
  Landing landing;
  if (FileError e = Injected(SimFileOp::kWrite, handle, &landing); e != FileError::kNone) {
    if (!IsOpen(handle)) return e;
    std::size_t landed = landing.through_changes ? HalfwayThroughChanges(handle, data, size)
                                                 : std::min(landing.bytes, size);
    // The result is ignored: the caller is told the failure that was asked for, however much of
    // the part landed.
    if (landed > 0) posix::HostWrite(handle, data, landed);
    return e;
  }
  if (!IsOpen(handle)) return FileError::kIo;
  // As a real limit does: the bytes below it go in, the write fails at it.
  std::size_t below = BelowSizeLimit(handle, size);
  if (below < size) {
    if (below > 0) posix::HostWrite(handle, data, below);
    return FileError::kTooLarge;
  }
  return posix::HostWrite(handle, data, size);
}

FileError SimPlatform::WriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size) {
  if (FileError e = Injected(SimFileOp::kRoom, handle); e != FileError::kNone) return e;
  if (!IsOpen(handle)) return FileError::kIo;
  // Added in 64 bits so that an offset near the top of its range cannot wrap round to a small sum.
  // Ending exactly at the limit is allowed: with a limit of 1000, offset 990 has room for 10
  // bytes, not 11.
  return static_cast<std::uint64_t>(offset) + size > file_size_limit_ ? FileError::kTooLarge
                                                                      : FileError::kNone;
}

FileError SimPlatform::Lock(FileHandle handle, int port, unsigned max_ms, WakeReason* woke) {
  if (FileError e = Injected(SimFileOp::kLock, handle); e != FileError::kNone) return e;
  if (!IsOpen(handle)) return FileError::kIo;
  // Another program's lock is a real one on the scratch file (a test holds
  // it through a descriptor of its own); the wait for it runs on the
  // simulated clock, as the POSIX face's does on the real one, so a test
  // can let it go, drop the carrier or raise a signal meanwhile.
  FileError e = posix::HostTryLock(handle);
  if (e == FileError::kBusy) {
    // Counts calls that found the lock held, not the single slices; those appear among the
    // recorded waits.
    ++lock_waits_;
    const std::int64_t end = now_ms_ + std::min(max_ms, kMaxWaitMs);
    for (;;) {
      const std::int64_t left = end - now_ms_;
      // Sleeps in steps of at most kLockRetryMs so the lock is tried again between them. With a
      // step of 100 and 250 to wait, the slices would be 100, 100 and 50. A max_ms of 0 still
      // gives one wait of no length and a second try.
      const auto slice = static_cast<unsigned>(std::clamp<std::int64_t>(left, 0, kLockRetryMs));
      WakeReason why = Wait(port, WaitFor::kNothing, slice);
      // Tried before the reason is looked at, so a lock let go just as a signal or hang-up comes
      // is taken, and *woke is then left as it was.
      e = posix::HostTryLock(handle);
      if (e != FileError::kBusy) break;
      // Goes round again only after a plain time-out with more than one step left; other reasons
      // go back to the caller at once, along with kBusy.
      if (why != WakeReason::kDeadline || left <= kLockRetryMs) {
        *woke = why;
        return FileError::kBusy;
      }
    }
  }
  // Listed once even when locked again. From here on Injected() counts calls on this handle as
  // made under the lock.
  if (e == FileError::kNone &&
      std::find(locked_handles_.begin(), locked_handles_.end(), handle) == locked_handles_.end()) {
    locked_handles_.push_back(handle);
  }
  return e;
}

FileError SimPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  if (FileError e = Injected(SimFileOp::kSeek, handle); e != FileError::kNone) return e;
  if (!IsOpen(handle)) return FileError::kIo;
  return posix::HostSeek(handle, offset);
}

FileError SimPlatform::Sync(FileHandle handle) {
  if (FileError e = Injected(SimFileOp::kSync, handle); e != FileError::kNone) return e;
  if (!IsOpen(handle)) return FileError::kIo;
  return posix::HostSync(handle);
}

FileError SimPlatform::Truncate(FileHandle handle, std::uint32_t size) {
  if (FileError e = Injected(SimFileOp::kTruncate, handle); e != FileError::kNone) return e;
  if (!IsOpen(handle)) return FileError::kIo;
  return posix::HostTruncate(handle, size);
}

FileError SimPlatform::Close(FileHandle handle) {
  // The failure is held back, not returned at once, because the real descriptor must be closed and
  // both lists cleared even when the close is to report an error.
  FileError injected = Injected(SimFileOp::kClose, handle);
  auto it = std::find(open_handles_.begin(), open_handles_.end(), handle);
  if (it == open_handles_.end()) return FileError::kIo;
  open_handles_.erase(it);
  // The lock goes with the handle.
  locked_handles_.erase(std::remove(locked_handles_.begin(), locked_handles_.end(), handle),
                        locked_handles_.end());
  // The handle is gone whatever the outcome, as the contract says.
  FileError e = posix::HostClose(handle);
  return injected != FileError::kNone ? injected : e;
}

// ---- Directories ------------------------------------------------------------

bool SimPlatform::GetCurrentDir(char* buffer, std::size_t size) {
  if (Injected(SimFileOp::kCurrentDir) != FileError::kNone) return false;
  // The terminating zero needs room too: a path of 11 characters takes a buffer of 12. On failure
  // the buffer is untouched.
  if (current_dir_fails_ || cwd_.size() + 1 > size) return false;
  std::memcpy(buffer, cwd_.c_str(), cwd_.size() + 1);
  return true;
}

bool SimPlatform::ChangeDir(std::string_view path) {
  if (Injected(SimFileOp::kChangeDir) != FileError::kNone) return false;
  char host[posix::kMaxHostPath];
  if (!posix::ResolveDosPath(cwd_, path, host, sizeof host)) return false;
  struct stat st;
  if (stat(host, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Only this object's idea of the directory moves; the test process stays where it is. A failed
  // change leaves cwd_ as it was.
  cwd_ = host;
  return true;
}

// ---- Command line and end -------------------------------------------------

int SimPlatform::ParamCount() {
  return static_cast<int>(params_.size());
}

std::string_view SimPlatform::ParamStr(int index) {
  // Parameters are numbered from 1, so index 1 is params_[0], and 0 or a number past the last
  // gives an empty text. The view points into params_ and is stale after SetParams().
  if (index < 1 || index > ParamCount()) return {};
  return params_[index - 1];
}

std::string_view SimPlatform::Setting(HostSetting setting) {
  return settings_[static_cast<int>(setting)];
}

bool SimPlatform::AppendRunLog(std::string_view line, char* problem, std::size_t problem_size) {
  ++run_log_appends_;
  // With no log named there is nothing to write, which counts as success; the attempt is still
  // counted, but not as a file operation. `problem` is filled only when false is returned.
  if (!run_log_named_) return true;
  if (Injected(SimFileOp::kRunLog) != FileError::kNone) {
    std::snprintf(problem, problem_size, "%s", "sim.log: Input/output error");
    return false;
  }
  if (run_log_fails_) {
    std::snprintf(problem, problem_size, "%s", "sim.log: Permission denied");
    return false;
  }
  run_log_lines_.emplace_back(line);
  return true;
}

// Notes the end and returns; the test process goes on, so the test can look at the code and the
// time.
void SimPlatform::Finish(int exit_code) {
  finished_ = true;
  finished_code_ = exit_code;
  finished_at_ms_ = now_ms_;
}

}  // namespace platform
