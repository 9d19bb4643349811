// The owner of an open file: a run that ends while it holds its file
// leaves the file closed, quietly; a close on the normal path answers its
// outcome.
#include "runtime/open_file.h"

#include "platform/run_end.h"
#include "runtime/io_check.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::OpenMode;
using platform::SimFileOp;

class OpenFileTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    WriteFile("DATA.BBS", "record");
  }
  int Closes() { return Sim().FileCalls(SimFileOp::kClose); }
};

TEST_F(OpenFileTest, AnEndWhileOpenClosesTheFileOnceAndKeepsTheEnd) {
  // A plain end and a run-time failure, each with the close on the way
  // out succeeding and failing: the end is the one already under way.
  const struct {
    const char* name;
    bool failure;
    bool close_fails;
    int code;
  } cases[] = {
      {"halt", false, false, 3},
      {"halt, the close fails", false, true, 3},
      {"failure", true, false, 100},
      {"failure, the close fails", true, true, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int closes = Closes();
    EXPECT_EQ(Run([&] {
                OpenFile file;
                ASSERT_EQ(file.Open("DATA.BBS", OpenMode::kRead), FileError::kNone);
                if (c.close_fails) Sim().FailFile(SimFileOp::kClose, FileError::kIo);
                if (c.failure) Fail(FailureCode::kReadError, FailSite::kExitInfo, FailOp::kRead);
                platform::Halt(c.code);
              }),
              c.code);
    EXPECT_EQ(LastEnd().failed, c.failure);
    if (c.failure) {
      EXPECT_EQ(LastEnd().where.offset, 2);
    }
    EXPECT_EQ(Closes() - closes, 1);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(OpenFileTest, CloseAnswersItsOutcomeAndLeavesNothingToCloseAgain) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the close fails" : "the close succeeds");
    const int closes = Closes();
    FileError closed = FileError::kNone;
    bool still_open = true;
    EXPECT_EQ(Run([&] {
                OpenFile file;
                ASSERT_EQ(file.Open("DATA.BBS", OpenMode::kRead), FileError::kNone);
                if (fails) Sim().FailFile(SimFileOp::kClose, FileError::kIo);
                closed = file.Close();
                still_open = file.IsOpen();
                EXPECT_EQ(file.Close(), FileError::kNone);  // holds nothing now
              }),
              0);
    EXPECT_EQ(closed, fails ? FileError::kIo : FileError::kNone);
    EXPECT_FALSE(still_open);
    EXPECT_EQ(Closes() - closes, 1);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(OpenFileTest, AFailedOpenHoldsNothing) {
  const int closes = Closes();
  EXPECT_EQ(Run([] {
              OpenFile file;
              EXPECT_EQ(file.Open("NONE.BBS", OpenMode::kRead), FileError::kNotFound);
              EXPECT_FALSE(file.IsOpen());
              EXPECT_EQ(file.Handle(), platform::kNoFile);
            }),
            0);
  EXPECT_EQ(Closes() - closes, 0);
}

}  // namespace
