// The link and its watchdogs: carrier, minutes left, idle time, and the
// wait for room on a slow link.
#include "door/fossil_link.h"

#include "door/door_state.h"
#include "door/text_output.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::WakeReason;
using simtest::At;

class WatchdogTest : public simtest::SimFixture {
 protected:
  // A caller on COM2 whose last check was long ago, as at the start of a
  // run: LastMinute still 0.
  void RemoteFromStart(int minutes_left) {
    GoRemote(1, false, minutes_left);
    Door.LastMinute = 0;
  }
};

TEST_F(WatchdogTest, DetectFossilReportsTheDriverOnTheCurrentPort) {
  Sim().SetDriver(0, false);
  EXPECT_FALSE(DetectFossil());
  EXPECT_FALSE(Door.FossilPresent);
  Door.PortIndex = 2;
  EXPECT_TRUE(DetectFossil());
  EXPECT_EQ(Door.FossilRevision, 5);
  EXPECT_EQ(Door.FossilMaxFunction, 0x1B);
}

TEST_F(WatchdogTest, StatusWordIsStoredPerPort) {
  Sim().ScriptLinkInput(3, "x");
  EXPECT_TRUE(FossilInputReady(3));
  EXPECT_EQ(Door.PortStatus[3], platform::kStatusCharWaiting | platform::kStatusOutputEmpty);
  EXPECT_FALSE(FossilInputReady(1));
  EXPECT_EQ(Door.PortStatus[1], platform::kStatusOutputEmpty);
  Door.PortIndex = 3;
  EXPECT_EQ(FossilReceive(3), 'x');
  EXPECT_FALSE(RemoteCharReady());
}

TEST_F(WatchdogTest, FirstCheckTicksOnceThenNotAgainInTheSameMinute) {
  Sim().SetClock(10, 15, 0);
  RemoteFromStart(60);
  ASSERT_EQ(Run([&] {
              CheckWatchdogs();
              EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
              EXPECT_EQ(Door.LastMinute, 615);
              Sim().SetClock(10, 15, 59, 999);
              CheckWatchdogs();
              EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
              // Seven minutes without a check are one tick.
              Sim().SetClock(10, 22, 30);
              CheckWatchdogs();
              EXPECT_EQ(Door.OnLine.MinutesLeft, 58);
            }),
            0);
}

TEST_F(WatchdogTest, FirstCheckAtMidnightDoesNotTick) {
  Sim().SetClock(0, 0, 30);
  RemoteFromStart(60);
  ASSERT_EQ(Run([] { CheckWatchdogs(); }), 0);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 60);
}

TEST_F(WatchdogTest, TheChangeAtMidnightCountsLikeAnyOther) {
  Sim().SetClock(23, 59, 10);
  GoRemote(1, false, 60);
  ASSERT_EQ(Run([&] {
              CheckWatchdogs();
              Sim().Delay(60 * 1000);
              CheckWatchdogs();
            }),
            0);
  EXPECT_EQ(Door.LastMinute, 0);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
}

TEST_F(WatchdogTest, UsedUpMinutesEndTheRunAtTheFirstCheck) {
  for (int minutes : {1, 0, -5, -32768}) {
    InitDoorState();
    RemoteFromStart(minutes);
    EXPECT_EQ(Run([] { CheckWatchdogs(); }), 2) << minutes;
    EXPECT_FALSE(LastEnd().failed);
  }
}

TEST_F(WatchdogTest, LocalModeNeverEnds) {
  Door.OnLine.MinutesLeft = 0;
  Sim().ScriptCarrierDrop(0);
  Sim().SetClock(13, 37, 0);
  ASSERT_EQ(Run([] {
              CheckWatchdogs();
              WriteLine(0, 15, 0, "still here");
            }),
            0);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 0);
  EXPECT_EQ(Door.LastMinute, 0);
}

TEST_F(WatchdogTest, LostCarrierEndsTheRunAtTheNextCheck) {
  GoRemote(1, false, 60);
  Sim().ScriptCarrierDrop(1);
  EXPECT_EQ(Run([] { WriteText(0, 15, 0, "never"); }), 1);
  EXPECT_EQ(Sim().LinkOutput(1), "");
  EXPECT_EQ(Sim().Screen(), "");
}

TEST_F(WatchdogTest, IdleTicksRingOnceAtTheFifthAndThriceAtTheSixth) {
  GoRemote(1, false, 60);
  Door.WaitingForKey = true;
  Door.IdleCountdown = Door.IdleLimit;
  int code = Run([&] {
    for (int tick = 1; tick <= 4; ++tick) MinuteTick();
    EXPECT_EQ(Sim().LinkOutput(1), "");
    MinuteTick();
    EXPECT_EQ(Sim().LinkOutput(1), "\a");
    std::int64_t before = Sim().ClockMs();
    Sim().ClearCaptures();
    MinuteTick();
    ADD_FAILURE() << "the sixth tick must end the run";
    (void)before;
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(Sim().LinkOutput(1), "\a\a\a");
  ASSERT_EQ(Sim().Delays().size(), 1u);
  EXPECT_EQ(Sim().Delays()[0].ms, 1000u);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 0, 1));
  EXPECT_EQ(Sim().Screen(), "");  // the watchdogs say nothing locally
  EXPECT_EQ(Door.OnLine.MinutesLeft, 54);
}

TEST_F(WatchdogTest, TimeIsTestedBeforeIdle) {
  GoRemote(1, false, 1);
  Door.WaitingForKey = true;
  Door.IdleCountdown = 1;
  EXPECT_EQ(Run([] { MinuteTick(); }), 2);
  EXPECT_EQ(Sim().LinkOutput(1), "");
  EXPECT_TRUE(Sim().Delays().empty());
}

TEST_F(WatchdogTest, TicksDuringOutputDoNotCountIdleTime) {
  GoRemote(1, false, 60);
  Door.IdleCountdown = 2;
  Sim().SetClock(10, 5, 0);
  ASSERT_EQ(Run([] { WriteText(0, 15, 0, "x"); }), 0);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
  EXPECT_EQ(Door.IdleCountdown, 2);
}

TEST_F(WatchdogTest, BlockedOutputAndCarrierDropEndsTheRun) {
  GoRemote(1, false, 60);
  Sim().BlockOutput(1, At(11, 0));
  Sim().ScriptCarrierDrop(1, At(10, 0, 7, 300));
  EXPECT_EQ(Run([] { SendChar('x'); }), 1);
  EXPECT_EQ(Sim().LinkOutput(1), "");
  EXPECT_EQ(Sim().LastWake(), WakeReason::kHangUp);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 0, 7, 300));
}

TEST_F(WatchdogTest, BlockedOutputSeesTheMinuteTicks) {
  GoRemote(1, false, 60);
  Sim().SetClock(10, 0, 50);
  Sim().BlockOutput(1, At(10, 3, 20));
  ASSERT_EQ(Run([] { NewLine(); }), 0);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 57);  // 10:01, 10:02, 10:03
  EXPECT_EQ(Sim().LinkOutput(1), "\r\n");
  ASSERT_FALSE(Sim().LinkLog(1).empty());
  EXPECT_EQ(Sim().LinkLog(1)[0].at_ms, At(10, 3, 20));
  // One sleep to each change of the minute, and the last to the room.
  ASSERT_EQ(Sim().Waits().size(), 4u);
  for (const auto& wait : Sim().Waits()) {
    EXPECT_EQ(wait.from_ms + wait.max_ms, (wait.from_ms / 60000 + 1) * 60000) << wait.from_ms;
    EXPECT_EQ(wait.what, platform::WaitFor::kRoom);
  }
  EXPECT_EQ(Sim().Waits().back().reason, WakeReason::kLinkRoom);
}

TEST_F(WatchdogTest, BlockedOutputEndsWhenTheTimeIsUsedUp) {
  GoRemote(1, false, 2);
  Sim().SetClock(10, 0, 50);
  Sim().BlockOutput(1, At(12, 0));
  EXPECT_EQ(Run([] { SendChar('x'); }), 2);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 2, 0));
  EXPECT_EQ(Sim().LinkOutput(1), "");
}

TEST_F(WatchdogTest, BellsOnABlockedLinkCheckOnlyTheCarrier) {
  GoRemote(1, false, 60);
  Door.WaitingForKey = true;
  Door.IdleCountdown = 2;
  Sim().BlockOutput(1, At(10, 4, 0, 500));
  ASSERT_EQ(Run([] { MinuteTick(); }), 0);
  // The three minutes the bell waited for room were not counted.
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
  EXPECT_EQ(Door.IdleCountdown, 1);
  EXPECT_EQ(Sim().LinkOutput(1), "\a");

  // But a hang-up still ends that wait.
  InitDoorState();
  GoRemote(1, false, 60);
  Door.WaitingForKey = true;
  Door.IdleCountdown = 1;
  Sim().BlockOutput(1, At(11, 0));
  Sim().ScriptCarrierDrop(1, At(10, 6));
  EXPECT_EQ(Run([] { MinuteTick(); }), 1);
  EXPECT_TRUE(Sim().Delays().empty());
}

TEST_F(WatchdogTest, RunEndedInsideTheBellsLeavesTheNextWaitForRoomWhole) {
  GoRemote(1, false, 60);
  Door.WaitingForKey = true;
  Door.IdleCountdown = 1;
  Sim().BlockOutput(1, At(11, 0));
  Sim().ScriptCarrierDrop(1, At(10, 6));
  ASSERT_EQ(Run([] { MinuteTick(); }), 1);

  // The next run's wait for room, on a port still on line, counts the
  // minutes again.
  InitDoorState();
  Sim().SetClock(10, 0, 50);
  GoRemote(2, false, 2);
  Sim().BlockOutput(2, At(12, 0));
  EXPECT_EQ(Run([] { SendChar('x'); }), 2);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 2, 0));
}

TEST_F(WatchdogTest, StopSignalEndsAWaitForRoom) {
  GoRemote(1, false, 60);
  Sim().BlockOutput(1, At(11, 0));
  Sim().ScriptSignal(At(10, 0, 3));
  EXPECT_EQ(Run([] { SendChar('x'); }), 1);
  EXPECT_EQ(Sim().LastWake(), WakeReason::kSignal);
  EXPECT_EQ(Sim().FinishedAtMs(), At(10, 0, 3));
}

TEST_F(WatchdogTest, FailedWaitForRoomIsARunTimeFailure) {
  GoRemote(1, false, 60);
  Sim().BlockOutput(1, At(11, 0));
  Sim().FailWait(2);
  EXPECT_EQ(Run([] { SendChar('x'); }), 110);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(LastEnd().where.segment, 7);
  EXPECT_EQ(LastEnd().where.offset, 7);
}

// A local screen that takes nothing is waited for as the link is: the text
// goes when the screen has room again, and meanwhile the minutes count and
// a hang-up, the time used up or a stop signal ends the run.
TEST_F(WatchdogTest, BlockedScreenIsWaitedForAsTheLinkIs) {
  GoRemote(1, false, 60);
  Sim().SetClock(10, 0, 55);
  Sim().BlockScreen(At(10, 1, 4));
  ASSERT_EQ(Run([] { NewLine(); }), 0);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);  // 10:01
  EXPECT_EQ(Sim().Screen(), "\r\n");
  EXPECT_FALSE(Sim().ScreenGivenUp());  // it took the text within the ten seconds
  for (const auto& wait : Sim().Waits()) EXPECT_EQ(wait.what, platform::WaitFor::kScreen);

  // Scripted events stay, so each case has a port of its own, and the
  // signals come last.
  struct Case {
    const char* name;
    int port;  // -1: a local run
    int minutes;
    bool carrier_drop, signal;
    int code;
    WakeReason last;
  };
  const Case cases[] = {
      {"time used up", 2, 1, false, false, 2, WakeReason::kDeadline},
      {"carrier drop", 3, 60, true, false, 1, WakeReason::kHangUp},
      {"stop signal", 0, 60, false, true, 1, WakeReason::kSignal},
      {"stop signal in a local run", -1, 60, false, true, 1, WakeReason::kSignal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitDoorState();
    Sim().ClearCaptures();
    Sim().SetClock(10, 0, 55);
    if (c.port >= 0) GoRemote(c.port, false, c.minutes);
    Sim().BlockScreen(At(12, 0));
    if (c.carrier_drop) Sim().ScriptCarrierDrop(c.port, At(10, 0, 58));
    if (c.signal) Sim().ScriptSignal(At(10, 0, 58));
    EXPECT_EQ(Run([] { NewLine(); }), c.code);
    EXPECT_EQ(Sim().LastWake(), c.last);
    EXPECT_EQ(Sim().Screen(), "");
  }
}

// A local screen that takes nothing for ten seconds is given up: the run
// goes on at the caller's speed, its minutes counted as ever, and never
// waits for that screen again.
TEST_F(WatchdogTest, AScreenThatTakesNothingForTenSecondsIsGivenUp) {
  GoRemote(1, false, 60);
  Sim().SetClock(10, 0, 52);
  Sim().BlockScreen(At(12, 0));
  ASSERT_EQ(Run([] {
              NewLine();
              WriteText(0, 15, 0, "on");
              NewLine();
            }),
            0);
  EXPECT_EQ(Sim().LinkOutput(1), "\r\non\r\n");
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_TRUE(Sim().ScreenGivenUp());
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);  // 10:01
  ASSERT_FALSE(Sim().Waits().empty());
  EXPECT_EQ(Sim().Waits().back().reason, WakeReason::kScreenRoom);
  EXPECT_EQ(Sim().Waits().back().to_ms, At(10, 1, 2));
  EXPECT_EQ(Sim().ClockMs(), At(10, 1, 2));
}

TEST_F(WatchdogTest, SendCharAsksTheStatusOnlyForRoom) {
  // One status request per character, the look for room before it; the
  // word the last input check stored stays.
  GoRemote(2, false, 60);
  Door.PortStatus[2] = platform::kStatusCharWaiting;
  ASSERT_EQ(Run([] {
              SendChar('z');
              SendChar('y');
            }),
            0);
  EXPECT_EQ(Sim().LinkOutput(2), "zy");
  EXPECT_EQ(Sim().StatusCalls(2), 2);
  EXPECT_EQ(Door.PortStatus[2], platform::kStatusCharWaiting);
}

}  // namespace
