// The simulated machine itself: the door's unit tests lean on its clock,
// its scripted events and its injected failures being right.
#include <cstring>

#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using platform::WaitFor;
using platform::WakeReason;
using simtest::At;

// The fixture is used as it stands, so each test starts on its own machine and scratch directory.
// Tests that never set the clock count on it starting at 10:00:00, because the times they expect
// are absolute.
class SimPlatformTest : public simtest::SimFixture {};

TEST_F(SimPlatformTest, WaitSleepsToItsDeadlineAtMostOneMinute) {
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 250), WakeReason::kDeadline);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 0, 250));
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 60000), WakeReason::kDeadline);
  EXPECT_EQ(Sim().ClockMs(), At(10, 1, 0, 250));
  // The cap shows here: 90 seconds are asked for from 10:01:00.250, but the wait returns one
  // minute on at 10:02:00.250, not at 10:02:30.250. A caller that needs longer has to wait again.
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 90000), WakeReason::kDeadline);
  EXPECT_EQ(Sim().ClockMs(), At(10, 2, 0, 250));
}

// A setting of the clock wakes a wait that sleeps across it, and one made
// before a wait wakes that wait at once; a delay goes on on the new clock.
TEST_F(SimPlatformTest, ASettingOfTheClockWakesTheWait) {
  Sim().ScriptClockSet(At(10, 0, 20), At(9, 0, 5));
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 60000), WakeReason::kClockSet);
  EXPECT_EQ(Sim().ClockMs(), At(9, 0, 5));
  // Nothing blocks the port's output, so the wait for room returns at once and the clock stays at
  // 9:00:05 for the delay below.
  EXPECT_EQ(Sim().Wait(1, WaitFor::kRoom, 60000), WakeReason::kLinkRoom);

  Sim().ScriptClockSet(At(9, 0, 6), At(11, 0, 0));
  // The delay counts time slept, not a target on the clock: one second takes it to 9:00:06, where
  // the clock jumps to 11:00:00, and the two seconds left end at 11:00:02.
  Sim().Delay(3000);
  EXPECT_EQ(Sim().ClockMs(), At(11, 0, 2));

  // This setting is due at the very moment the wait starts. It takes effect, yet the wait reports
  // the room it was asked for rather than the setting.
  Sim().ScriptClockSet(At(11, 0, 2), At(12, 0, 0));
  EXPECT_EQ(Sim().Wait(-1, WaitFor::kScreen, 60000), WakeReason::kScreenRoom);
  EXPECT_EQ(Sim().ClockMs(), At(12, 0, 0));
  // The due time is already an hour past on the new clock, so the setting strikes as soon as the
  // next wait begins.
  Sim().ScriptClockSet(At(11, 0, 0), At(13, 0, 0));
  EXPECT_EQ(Sim().Wait(-1, WaitFor::kInput, 60000), WakeReason::kClockSet);
  EXPECT_EQ(Sim().ClockMs(), At(13, 0, 0));
  // Only waits are logged, not the delay. An entry keeps the clock as it stood when the wait
  // began, so the last one shows 12:00 although it returned at 13:00.
  ASSERT_EQ(Sim().Waits().size(), 4u);
  EXPECT_EQ(Sim().Waits()[3].from_ms, At(12, 0, 0));
}

// The screen gives up once the door has found it without room for the
// give-up time; until then it only waits.
TEST_F(SimPlatformTest, AScreenThatTakesNothingIsGivenUp) {
  Sim().BlockScreen(At(11, 0));
  EXPECT_FALSE(Sim().ScreenHasRoom(10));
  EXPECT_EQ(Sim().Wait(-1, WaitFor::kScreen, 4000), WakeReason::kDeadline);
  EXPECT_FALSE(Sim().ScreenGivenUp());
  // The time without room adds up across waits: four seconds went by in the first, so this one
  // wakes after six more, at 10:00:10, long before its own deadline or the end of the block at
  // 11:00.
  EXPECT_EQ(Sim().Wait(-1, WaitFor::kScreen, 60000), WakeReason::kScreenRoom);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 10));
  EXPECT_TRUE(Sim().ScreenGivenUp());
  // From here on the screen claims room and accepts writes but drops the text, so a door that
  // checks for room first can run on to its end without a screen.
  EXPECT_TRUE(Sim().ScreenHasRoom(10));
  const std::uint8_t text[] = {'x'};
  EXPECT_TRUE(Sim().ScreenWrite(text, 1));
  Sim().ScreenWriteLocal(text, 1);
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_TRUE(Sim().ScreenFlushAtEnd());
}

TEST_F(SimPlatformTest, WaitWakesAtTheNextScriptedEventWithItsReason) {
  Sim().ScriptLinkInput(1, "a", At(10, 0, 0, 400));
  Sim().ScriptKey('k', At(10, 0, 0, 700));
  Sim().ScriptCarrierDrop(1, At(10, 0, 0, 900));
  Sim().ScriptSignal(At(10, 0, 5));

  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 1000), WakeReason::kLinkInput);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 0, 400));
  // Still waiting: returns at once without moving the clock.
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 1000), WakeReason::kLinkInput);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 0, 400));
  EXPECT_EQ(Sim().LinkReceive(1), 'a');

  // The waiting byte had to be taken first; while it was there, a wait on this port returned at
  // once with kLinkInput.
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 1000), WakeReason::kLocalKey);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 0, 700));
  EXPECT_EQ(Sim().ReadKey(), 'k');

  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 1000), WakeReason::kHangUp);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 0, 900));

  // A wait on no port does not see the hang-up, only keys and signals.
  Sim().SetClock(10, 0, 4);
  // The signal falls exactly on this wait's deadline, 10:00:05, and the event is reported rather
  // than the deadline.
  EXPECT_EQ(Sim().Wait(-1, WaitFor::kInput, 1000), WakeReason::kSignal);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 5));
  EXPECT_TRUE(Sim().StopRequested());
  // The wait that returned without moving the clock is logged too, which makes five.
  ASSERT_EQ(Sim().Waits().size(), 5u);
  EXPECT_EQ(Sim().Waits()[4].from_ms, At(10, 0, 4));
}

TEST_F(SimPlatformTest, InputOnAnotherPortDoesNotWakeTheWait) {
  Sim().ScriptLinkInput(2, "x", At(10, 0, 0, 100));
  EXPECT_EQ(Sim().Wait(1, WaitFor::kInput, 1000), WakeReason::kDeadline);
  // The byte did arrive during the wait, but it shows only in the status of its own port.
  EXPECT_EQ(Sim().LinkStatus(1) & platform::kStatusCharWaiting, 0);
  EXPECT_NE(Sim().LinkStatus(2) & platform::kStatusCharWaiting, 0);
}

TEST_F(SimPlatformTest, CarrierStaysUntilTheBytesBeforeTheDropAreTaken) {
  Sim().ScriptLinkInput(1, "ab", At(10, 0, 0));
  Sim().ScriptCarrierDrop(1, At(10, 0, 1));
  Sim().ScriptLinkInput(1, "z", At(10, 0, 2));  // after the hang-up: never arrives
  Sim().SetClock(10, 0, 3);
  // The drop was due two seconds ago, but two unread bytes still hold the carrier up. It goes only
  // when the second is received.
  EXPECT_TRUE(Sim().LinkCarrier(1));
  EXPECT_EQ(Sim().LinkReceive(1), 'a');
  EXPECT_TRUE(Sim().LinkCarrier(1));
  EXPECT_EQ(Sim().LinkReceive(1), 'b');
  EXPECT_FALSE(Sim().LinkCarrier(1));
  // An exact comparison, not a masked one: with no other bit set, neither the carrier nor the late
  // z can be showing.
  EXPECT_EQ(Sim().LinkStatus(1), platform::kStatusOutputEmpty);
  EXPECT_TRUE(Sim().LinkCarrier(2));
  // Output on a dead link is discarded.
  std::uint8_t byte = 'q';
  Sim().LinkTransmit(1, &byte, 1);
  EXPECT_EQ(Sim().LinkOutput(1), "");
}

TEST_F(SimPlatformTest, BlockedOutputReportsNoRoomUntilItsTime) {
  Sim().BlockOutput(1, At(10, 0, 2, 500));
  EXPECT_EQ(Sim().LinkStatus(1) & platform::kStatusOutputEmpty, 0);
  EXPECT_EQ(Sim().Wait(1, WaitFor::kRoom, 1000), WakeReason::kDeadline);
  EXPECT_EQ(Sim().Wait(1, WaitFor::kRoom, 1000), WakeReason::kDeadline);
  // Two full waits have brought the clock to 10:00:02, so this one is woken halfway, when the
  // block ends at 10:00:02.500.
  EXPECT_EQ(Sim().Wait(1, WaitFor::kRoom, 1000), WakeReason::kLinkRoom);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 2, 500));
  EXPECT_NE(Sim().LinkStatus(1) & platform::kStatusOutputEmpty, 0);
}

TEST_F(SimPlatformTest, AWaitForRoomIsNotWokenByInput) {
  Sim().BlockOutput(1, At(10, 0, 5));
  Sim().ScriptLinkInput(1, "x");
  EXPECT_EQ(Sim().Wait(1, WaitFor::kRoom, 1000), WakeReason::kDeadline);
  EXPECT_EQ(Sim().ClockMs(), At(10, 0, 1));
}

TEST_F(SimPlatformTest, ClockRunsOverMidnightIntoTheNextDay) {
  Sim().SetDate(2024, 2, 28);
  Sim().SetClock(23, 59, 59, 900);
  Sim().Delay(200);
  platform::LocalTime t = Sim().Now();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.millis, 100);
  // Setting the time leaves the date at 29 February, so one millisecond more must roll over into
  // March.
  Sim().SetClock(23, 59, 59, 999);
  Sim().Delay(1);
  EXPECT_EQ(Sim().Now().month, 3);
  EXPECT_EQ(Sim().Now().day, 1);
}

TEST_F(SimPlatformTest, InjectedFileFailureHitsTheNthCallOnly) {
  WriteFile("Data.Txt", "hello");
  Sim().FailFile(SimFileOp::kRead, FileError::kIo, 2);
  platform::FileHandle h = platform::kNoFile;
  ASSERT_EQ(Sim().Open("DATA.TXT", platform::OpenMode::kRead, &h), FileError::kNone);
  EXPECT_EQ(Sim().OpenFiles(), 1);
  char buf[8];
  std::size_t got = 0;
  EXPECT_EQ(Sim().Read(h, buf, 2, &got), FileError::kNone);
  EXPECT_EQ(got, 2u);
  // The failed read does not move the file position: after "he" the next good read gets "llo". It
  // still counts as a call, which gives three below.
  EXPECT_EQ(Sim().Read(h, buf, 2, &got), FileError::kIo);
  EXPECT_EQ(Sim().Read(h, buf, 8, &got), FileError::kNone);
  EXPECT_EQ(std::string(buf, got), "llo");
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kRead), 3);
  Sim().FailFile(SimFileOp::kClose, FileError::kIo);
  EXPECT_EQ(Sim().Close(h), FileError::kIo);
  EXPECT_EQ(Sim().OpenFiles(), 0);  // gone whatever the outcome
}

// The sweep's failure is counted over the calls of every operation
// together, searches and the run log included, and strikes once.
TEST_F(SimPlatformTest, AFailureAtTheNthCallOfAnyOperation) {
  WriteFile("DATA.TXT", "hello");
  Sim().SetRunLog(true);
  const int before = Sim().AllFileCalls();
  // The count starts at this call: the search is the first, the open the second and the read the
  // third.
  Sim().FailFileCall(platform::SimFault::kAccessDenied, 3);
  platform::FileHandle h = platform::kNoFile;
  EXPECT_TRUE(Sim().FindFirst("data.txt"));
  ASSERT_EQ(Sim().Open("DATA.TXT", platform::OpenMode::kRead, &h), FileError::kNone);
  char buf[8];
  std::size_t got = 0;
  EXPECT_EQ(Sim().Read(h, buf, 2, &got), FileError::kAccessDenied);
  SimFileOp struck = SimFileOp::kOpen;
  EXPECT_TRUE(Sim().FileCallFailed(&struck));
  EXPECT_EQ(struck, SimFileOp::kRead);
  EXPECT_EQ(Sim().Read(h, buf, 2, &got), FileError::kNone);
  EXPECT_EQ(Sim().Close(h), FileError::kNone);
  EXPECT_EQ(Sim().AllFileCalls() - before, 5);

  // A call that answers yes or no answers no.
  char problem[64] = {};
  Sim().FailFileCall(platform::SimFault::kIo, 1);
  EXPECT_FALSE(Sim().FindFirst("data.txt"));
  Sim().FailFileCall(platform::SimFault::kExists, 1);
  EXPECT_FALSE(Sim().AppendRunLog("line\n", problem, sizeof problem));
  EXPECT_TRUE(Sim().RunLogLines().empty());
  Sim().FailFileCall(platform::SimFault::kNotFound, 1);
  EXPECT_FALSE(Sim().GetCurrentDir(buf, sizeof buf));
  // Arming a new failure also clears the report of the one before. Only one call follows, so the
  // failure set for the second never strikes.
  Sim().FailFileCall(platform::SimFault::kNotFound, 2);
  EXPECT_TRUE(Sim().FindFirst("data.txt"));
  EXPECT_FALSE(Sim().FileCallFailed());
}

// A write that fails partway stops in the middle of what it changes, so a
// record it rewrites is left torn unless the door puts it back.
TEST_F(SimPlatformTest, AWriteThatFailsPartwayStopsInTheMiddleOfItsChanges) {
  WriteFile("REC.DAT", "0123456789");
  platform::FileHandle h = platform::kNoFile;
  ASSERT_EQ(Sim().Open("REC.DAT", platform::OpenMode::kReadWrite, &h), FileError::kNone);
  // The seek is the first call and the write the second. Of the eight bytes written only the four
  // at offsets 3 to 6 differ from the file, and the write stops after two of them, leaving AB in
  // place and the old 56 behind it.
  Sim().FailFileCall(platform::SimFault::kWritePartway, 2);
  ASSERT_EQ(Sim().Seek(h, 1), FileError::kNone);
  EXPECT_EQ(Sim().Write(h, "12ABCD78", 8), FileError::kIo);
  EXPECT_EQ(ReadFile("REC.DAT"), "012AB56789");
  EXPECT_EQ(Sim().Close(h), FileError::kNone);
}

TEST_F(SimPlatformTest, FilesFollowTheDosNameRules) {
  WriteFile("sub/exitinfo.bbs", "x");
  platform::FileHandle h = platform::kNoFile;
  // The drive letter, the backslash and the upper case all have to be resolved to reach
  // sub/exitinfo.bbs on the host.
  EXPECT_EQ(Sim().Open("C:sub\\EXITINFO.BBS", platform::OpenMode::kReadWrite, &h),
            FileError::kNone);
  Sim().Close(h);
  EXPECT_EQ(Sim().Open("SUB", platform::OpenMode::kRead, &h), FileError::kNotAFile);
  EXPECT_EQ(Sim().Open("NOPE", platform::OpenMode::kRead, &h), FileError::kNotFound);
  EXPECT_TRUE(Sim().FindFirst("sub\\*.BBS"));
  EXPECT_TRUE(Sim().ChangeDir("Sub"));
  // The file exists only inside sub, so finding it by its bare name shows that the directory
  // change took effect.
  EXPECT_TRUE(Sim().FindFirst("EXITINFO.BBS"));
}

TEST_F(SimPlatformTest, ScreenFailureSticksFromTheNthWrite) {
  Sim().FailScreen(2);
  const std::uint8_t a = 'a';
  EXPECT_TRUE(Sim().ScreenWrite(&a, 1));
  // The flush does not count towards the failing write, or it would have been the second call and
  // failed here.
  EXPECT_TRUE(Sim().ScreenFlush());
  EXPECT_FALSE(Sim().ScreenWrite(&a, 1));
  EXPECT_FALSE(Sim().ScreenFlush());
  EXPECT_EQ(Sim().Screen(), "a");
}

TEST_F(SimPlatformTest, AWaitForNothingScriptedEndsTheRunAsStalled) {
  Sim().SetStallLimitMs(At(10, 5));
  // The loop has no exit of its own, so only the platform can end it from within Wait. That is why
  // it must sit inside Run(), which turns the ending into an exit code.
  int code = Run([&] {
    for (;;) Sim().Wait(-1, WaitFor::kInput, 1000);
  });
  EXPECT_EQ(code, platform::SimPlatform::kStalledExitCode);
  EXPECT_TRUE(Sim().Stalled());
  EXPECT_TRUE(Sim().Finished());
}

}  // namespace
