// The start-up defaults of the door state.
#include "door/door_state.h"

#include "tests/unit/sim_fixture.h"

namespace {

class DoorStateTest : public simtest::SimFixture {};

// InitDoorState must work on a used state as well as a fresh one, so the fields set first get
// values that differ from their defaults. A field it failed to reset would still show the old
// value, such as 615 in LastMinute.
TEST_F(DoorStateTest, InitGivesTheDefaultsAndClearsWhatAnEarlierRunLeft) {
  Door.PortStatus[2] = 0x4100;
  Door.WaitingForKey = true;
  Door.FossilRevision = 5;
  Door.OnLine.SecurityLevel = 100;
  Door.DiscardAbortKey = true;
  Door.OnLine.BbsName.Assign("Old Board");
  Door.OnLine.City.Assign("Old Town");
  Door.AbortKeys.set('S');
  Door.CurrentColor = ColorTriple{1, 2, 1};
  Door.LastMinute = 615;
  InitDoorState();

  EXPECT_EQ(Door.LastMinute, 0);
  EXPECT_FALSE(Door.OnLine.AnsiEnabled);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.CurrentColor.Background, 0);
  EXPECT_EQ(Door.CurrentColor.Foreground, 15);
  EXPECT_EQ(Door.CurrentColor.Blink, 0);
  EXPECT_FALSE(Door.FossilPresent);
  EXPECT_EQ(Door.PortIndex, 0);
  EXPECT_EQ(Door.IdleLimit, 6);
  // The countdown starts full, equal to the limit.
  EXPECT_EQ(Door.IdleCountdown, 6);
  EXPECT_TRUE(Door.LocalEcho);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 2);
  EXPECT_FALSE(Door.AllowControlKeys);
  EXPECT_EQ(Door.PendingKey, 0);
  EXPECT_FALSE(Door.OutputAborted);
  EXPECT_FALSE(Door.AbortEnabled);
  // The count and the test of 0 together pin the set to that one member, which also proves that
  // the S added above is gone.
  EXPECT_EQ(Door.AbortKeys.count(), 1u);
  EXPECT_TRUE(Door.AbortKeys.test(0));

  EXPECT_EQ(Door.PortStatus[2], 0);
  EXPECT_FALSE(Door.WaitingForKey);
  EXPECT_EQ(Door.FossilRevision, 0);
  EXPECT_EQ(Door.OnLine.SecurityLevel, 0);
  EXPECT_FALSE(Door.DiscardAbortKey);
  EXPECT_TRUE(Door.OnLine.BbsName.Empty());
  EXPECT_TRUE(Door.OnLine.City.Empty());
}

}  // namespace
