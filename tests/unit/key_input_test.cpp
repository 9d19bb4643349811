// Key input: which key wins, and the idle and time limits while the door
// waits, all on the simulated clock.
#include "door/key_input.h"

#include <algorithm>
#include <string>

#include "door/door_state.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::WakeReason;
using screenmodel::Ansi;
using simtest::At;

class KeyInputTest : public simtest::SimFixture {
 protected:
  // Times at which the caller's link received `byte`.
  std::vector<std::int64_t> SentAt(int port, char byte) {
    std::vector<std::int64_t> at;
    for (const auto& sent : Sim().LinkLog(port)) {
      if (sent.byte == static_cast<std::uint8_t>(byte)) at.push_back(sent.at_ms);
    }
    return at;
  }
};

TEST_F(KeyInputTest, TypedAheadKeyIsReturnedAtOnceWithoutReloadingTheIdleCountdown) {
  GoRemote(1, false, 60);
  Door.LastMinute = 0;  // the check before taking the key ticks once
  Door.IdleCountdown = 3;
  Sim().ScriptLinkInput(1, "y");
  char key = 0;
  ASSERT_EQ(Run([&] { key = GetKey(); }), 0);
  EXPECT_EQ(key, 'y');
  EXPECT_EQ(Door.IdleCountdown, 3);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
  EXPECT_EQ(Sim().WaitCount(), 0);
  EXPECT_FALSE(Door.WaitingForKey);
}

TEST_F(KeyInputTest, WaitingCallerCharacterBeatsAWaitingLocalKeyWhichStaysQueued) {
  GoRemote(1, false, 60);
  Sim().ScriptKey('l');
  Sim().ScriptLinkInput(1, "r");
  std::string keys;
  ASSERT_EQ(Run([&] {
              keys += GetKey();
              keys += GetKey();
            }),
            0);
  EXPECT_EQ(keys, "rl");
  EXPECT_EQ(Sim().WaitCount(), 0);
}

TEST_F(KeyInputTest, BothArrivingInOnePassOfTheWaitLoseTheLocalKey) {
  GoRemote(1, false, 60);
  Sim().ScriptKey('l', At(10, 0, 5));
  Sim().ScriptLinkInput(1, "r", At(10, 0, 5));
  char key = 0;
  ASSERT_EQ(Run([&] { key = GetKey(); }), 0);
  EXPECT_EQ(key, 'r');
  EXPECT_EQ(Sim().KeysLeft(), 0);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 5));
}

TEST_F(KeyInputTest, LocalKeyDuringTheWaitIsTaken) {
  GoRemote(1, false, 60);
  Sim().ScriptKey('l', At(10, 0, 5, 250));
  char key = 0;
  ASSERT_EQ(Run([&] { key = GetKey(); }), 0);
  EXPECT_EQ(key, 'l');
  EXPECT_EQ(Sim().LastWake(), WakeReason::kLocalKey);
  EXPECT_FALSE(Door.WaitingForKey);
}

TEST_F(KeyInputTest, FunctionKeyArrivesAsZeroThenScanCode) {
  for (bool remote : {false, true}) {
    InitDoorState();
    if (remote) GoRemote(1, false, 60);
    Sim().ScriptKey(0, Sim().ClockMs() + 1500);
    Sim().ScriptKey(59, Sim().ClockMs() + 1500);
    std::string keys;
    ASSERT_EQ(Run([&] {
                keys += GetKey();
                keys += GetKey();
              }),
              0);
    EXPECT_EQ(keys, std::string("\0\x3B", 2)) << remote;
  }
}

TEST_F(KeyInputTest, IdleCallerHearsTheBellAtFiveAndIsDroppedAfterSixMinuteChanges) {
  Sim().SetClock(10, 0, 20);
  GoRemote(1, false, 60);  // last check at 10:00:20
  // A quarter second into the second, so that whole-second sleeps would
  // carry every check past the change of the minute.
  Sim().SetClock(10, 0, 30, 250);
  EXPECT_EQ(Run([] { GetKey(); }), 3);

  EXPECT_EQ(SentAt(1, '\a'),
            (std::vector<std::int64_t>{At(10, 5), At(10, 6), At(10, 6), At(10, 6)}));
  ASSERT_EQ(Sim().Delays().size(), 1u);
  EXPECT_EQ(Sim().Delays()[0].at_ms, At(10, 6));
  EXPECT_EQ(Sim().Delays()[0].ms, 1000u);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 6, 1));
  EXPECT_EQ(Door.OnLine.MinutesLeft, 54);
  // Every sleep was a plain time-out that ran to the next change of the
  // minute and not across it: one wake a minute.
  ASSERT_EQ(Sim().Waits().size(), 6u);
  for (const auto& wait : Sim().Waits()) {
    EXPECT_EQ(wait.reason, WakeReason::kDeadline);
    EXPECT_EQ(wait.port, 1);
    EXPECT_EQ(wait.to_ms, (wait.from_ms / 60000 + 1) * 60000) << wait.from_ms;
  }
  EXPECT_EQ(Sim().Screen(), "");
}

// The system clock set while the door waits for a key: the wait wakes at
// once, the setting is one change of the minute when the minute differs
// (as a look at the clock in a tight loop would see it), and the next
// sleep is taken from the new time, so the idle bells and the minutes
// count as they would have.
TEST_F(KeyInputTest, AClockSetUnderAWaitingDoorKeepsTheMinuteCount) {
  struct Case {
    const char* name;
    std::int64_t set_at, set_to;
    std::int64_t bell, end;  // the warning bell, the three bells
  };
  const Case cases[] = {
      {"back an hour", At(10, 2, 10), At(9, 30, 5), At(9, 32), At(9, 33)},
      {"forward 44 minutes", At(10, 1, 20), At(10, 45, 50), At(10, 48), At(10, 49)},
      {"back within the minute", At(10, 0, 40), At(10, 0, 10), At(10, 5), At(10, 6)},
      {"forward within the minute", At(10, 0, 40), At(10, 0, 59, 500), At(10, 5), At(10, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitDoorState();
    Sim().ClearCaptures();
    Sim().SetClock(10, 0, 30);
    GoRemote(1, false, 60);
    Sim().ScriptClockSet(c.set_at, c.set_to);
    EXPECT_EQ(Run([] { GetKey(); }), 3);
    EXPECT_EQ(SentAt(1, '\a'), (std::vector<std::int64_t>{c.bell, c.end, c.end, c.end}));
    EXPECT_EQ(Sim().FinishedAtMs(), c.end + 1000);
    EXPECT_EQ(Door.OnLine.MinutesLeft, 54);
    // The sleep across the setting ended there; the next one ran to the
    // change of the new clock's minute.
    const auto& waits = Sim().Waits();
    auto set = std::find_if(waits.begin(), waits.end(),
                            [](const auto& w) { return w.reason == WakeReason::kClockSet; });
    ASSERT_NE(set, waits.end());
    EXPECT_EQ(set->to_ms, c.set_to);
    ASSERT_NE(set + 1, waits.end());
    EXPECT_EQ(set[1].from_ms, c.set_to);
    EXPECT_EQ(set[1].to_ms, (c.set_to / 60000 + 1) * 60000);
    EXPECT_EQ(set[1].reason, WakeReason::kDeadline);
  }
}

TEST_F(KeyInputTest, CallerTypingEveryFourMinutesIsNeverDropped) {
  GoRemote(1, false, 60);
  for (int i = 1; i <= 10; ++i) Sim().ScriptLinkInput(1, "k", At(10, 4 * i));
  int keys = 0;
  ASSERT_EQ(Run([&] {
              while (keys < 10 && GetKey() == 'k') ++keys;
            }),
            0);
  EXPECT_EQ(keys, 10);
  EXPECT_EQ(Sim().LinkOutput(1), "");  // not even a warning bell
  EXPECT_EQ(Door.OnLine.MinutesLeft, 20);
}

TEST_F(KeyInputTest, TimeRunningOutDuringTheWaitEndsWithTwo) {
  GoRemote(1, false, 3);
  EXPECT_EQ(Run([] { GetKey(); }), 2);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 3));
  EXPECT_EQ(Sim().LinkOutput(1), "");
}

TEST_F(KeyInputTest, CarrierDropDuringTheWaitEndsWithOne) {
  GoRemote(1, false, 60);
  Sim().ScriptCarrierDrop(1, At(10, 2, 30, 500));
  EXPECT_EQ(Run([] { GetKey(); }), 1);
  EXPECT_EQ(Sim().LastWake(), WakeReason::kHangUp);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 2, 30, 500));
}

TEST_F(KeyInputTest, StopSignalEndsAWaitInBothModes) {
  for (bool remote : {true, false}) {
    InitDoorState();
    if (remote) GoRemote(1, false, 60);
    Sim().ScriptSignal(Sim().ClockMs() + 3500);
    EXPECT_EQ(Run([] { GetKey(); }), 1) << remote;
    EXPECT_EQ(Sim().LastWake(), WakeReason::kSignal);
    EXPECT_FALSE(LastEnd().failed);
  }
}

TEST_F(KeyInputTest, FailedWaitIsARunTimeFailure) {
  GoRemote(1, false, 60);
  Sim().FailWait(3);
  EXPECT_EQ(Run([] { GetKey(); }), 110);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(LastEnd().where.segment, 7);
  EXPECT_EQ(LastEnd().where.offset, 7);
}

TEST_F(KeyInputTest, LocalWaitLastsHoursAndNeverTouchesTheLink) {
  Door.OnLine.MinutesLeft = 0;
  Sim().ScriptKey('x', At(15, 0));
  char key = 0;
  ASSERT_EQ(Run([&] { key = GetKey(); }), 0);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(Sim().ClockMs(), At(15, 0));
  for (int port = 0; port < platform::kPortCount; ++port) {
    EXPECT_EQ(Sim().StatusCalls(port), 0);
    EXPECT_EQ(Sim().ReceiveCalls(port), 0);
  }
  for (const auto& wait : Sim().Waits()) EXPECT_EQ(wait.port, -1);
}

// A local run whose keyboard has ended can never be answered: it ends as a
// lost carrier does, once the keys typed before the end are taken. A
// keyboard that goes on, and a caller on line, keep the wait going.
TEST_F(KeyInputTest, AnEndedKeyboardEndsALocalWaitAfterItsKeys) {
  const struct {
    const char* name;
    bool remote;
    const char* keys;     // typed at 10:00:05, before the end
    std::int64_t end_ms;  // the keyboard ends; -1 never
    const char* got;      // keys read before the run ended
    int code;
    WakeReason last_wake;
    std::int64_t ended_ms;  // when the run ended with 1
  } cases[] = {
      {"ended at once", false, "", At(10, 0, 0), "", 1, WakeReason::kKeyboardEnded, At(10, 0, 0)},
      {"ended later", false, "", At(10, 7, 0), "", 1, WakeReason::kKeyboardEnded, At(10, 7, 0)},
      {"keys first", false, "ab", At(10, 0, 6), "ab", 1, WakeReason::kKeyboardEnded, At(10, 0, 6)},
      {"keys at the end", false, "ab", At(10, 0, 5), "ab", 1, WakeReason::kKeyboardEnded,
       At(10, 0, 5)},
      // The caller may still answer a remote run; the caller's r at 10:03.
      {"remote", true, "", At(10, 0, 0), "r", 0, WakeReason::kLinkInput, 0},
      // A pipe still open: the run waits until something else ends it.
      {"going on", false, "ab", -1, "ab", platform::SimPlatform::kStalledExitCode,
       WakeReason::kDeadline, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitDoorState();
    Sim().ForgetScript();
    Sim().SetClock(10, 0, 0);
    Sim().SetStallLimitMs(At(12, 0));
    if (c.remote) {
      GoRemote(1, false, 60);
      Sim().ScriptLinkInput(1, "r", At(10, 3));
    }
    Sim().ScriptKeys(c.keys, At(10, 0, 5));
    if (c.end_ms >= 0) Sim().ScriptKeyboardEnd(c.end_ms);
    std::string got;
    const int wanted = static_cast<int>(std::string_view(c.got).size());
    const int code = Run([&] {
      for (;;) {
        got += GetKey();
        if (c.remote && static_cast<int>(got.size()) == wanted) return;
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(Sim().LastWake(), c.last_wake);
    if (c.code == 1) {
      EXPECT_FALSE(LastEnd().failed);
      EXPECT_EQ(platform::EndReason(), "Local keyboard ended: nobody can answer");
      EXPECT_EQ(Sim().FinishedAtMs(), c.ended_ms);
      EXPECT_EQ(Sim().Screen(), "");
    }
    Sim().ClearCaptures();
  }
}

TEST_F(KeyInputTest, PendingKeyOfInterruptedOutputComesFirst) {
  GoRemote(1, false, 60);
  Door.AbortEnabled = true;
  Door.OutputAborted = true;
  Door.PendingKey = 'S';
  Sim().ScriptLinkInput(1, "x");
  Sim().ScriptCarrierDrop(1, At(10, 0, 0));  // not looked at: no check
  char key = 0;
  ASSERT_EQ(Run([&] { key = GetKey(); }), 0);
  EXPECT_EQ(key, 'S');
  EXPECT_EQ(Door.PendingKey, 0);
  EXPECT_FALSE(Door.OutputAborted);
  EXPECT_EQ(Sim().LinkInputLeft(1), 1);
}

TEST_F(KeyInputTest, PromptWaitWipesThePromptAfterTheKey) {
  GoRemote(1, true, 60);
  Sim().ScriptLinkInput(1, "q", At(10, 0, 8));
  ASSERT_EQ(Run([] { PromptWait("---PAUSED---", 11); }), 0);
  std::string wipe;
  for (int i = 0; i < 12; ++i) wipe += "\b \b";
  EXPECT_EQ(Sim().LinkOutput(1), Ansi("0;1;36;40") + "---PAUSED---" + wipe);
  EXPECT_EQ(Sim().Screen(), Ansi("0;1;36;40") + "---PAUSED---" + wipe);
  // The backspaces came after the key.
  ASSERT_FALSE(Sim().LinkLog(1).empty());
  EXPECT_EQ(Sim().LinkLog(1).back().at_ms, At(10, 0, 8));
}

TEST_F(KeyInputTest, PromptWaitWithAKeyQueuedShowsAndWipesAtOnce) {
  Sim().ScriptKey(' ');
  ASSERT_EQ(Run([] { PromptWait("ab", 15); }), 0);
  EXPECT_EQ(Sim().Screen(), "ab\b \b\b \b");
  EXPECT_EQ(Sim().WaitCount(), 0);
  Sim().ClearCaptures();
  Sim().ScriptKey(' ');
  ASSERT_EQ(Run([] { PromptWait("", 15); }), 0);
  EXPECT_EQ(Sim().Screen(), "");
}

}  // namespace
