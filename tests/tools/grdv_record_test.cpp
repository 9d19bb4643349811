// grdv-record against real files: every change lands on exactly the bytes
// asked for, show reads back what set wrote, and a file it cannot take is
// refused with a message and a status, untouched.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hostfiles/exitinfo_record.h"
#include "hostfiles/usersxi_file.h"

namespace {

// A status of -1 means the tool did not exit by itself, for instance because a signal ended it. No
// test expects -1, so a crash cannot pass for a refusal with status 1 or 2.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads `fd` to its end and closes it, so the caller must not use or close it afterwards. On a
// pipe the end comes once no process holds the write end, so callers close their own copy of that
// first. On a regular file callers rewind first.
std::string Drain(int fd) {
  std::string got;
  char block[4096];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    // A read interrupted by a signal is tried again; any other error counts as the end, and what
    // was read so far is returned.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

// Runs grdv-record with `args`; standard error goes to a file so neither
// pipe can fill while the other is read. `in_child` sets up the tool's
// process (limits, user) just before it starts.
Result RunTool(const std::vector<std::string>& args,
               const std::function<void()>& in_child = nullptr) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  char err_name[] = "/tmp/grdv-record-err.XXXXXX";
  int err_fd = mkstemp(err_name);
  if (err_fd < 0) std::abort();
  // The file lives on without a name until its last descriptor closes, so nothing stays behind in
  // /tmp even if the test process dies here.
  unlink(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    // The tool keeps just descriptors 1 and 2 of these. The originals are closed so that it does
    // not hold the read end of its own output pipe.
    dup2(out[1], 1);
    dup2(err_fd, 2);
    close(out[0]);
    close(out[1]);
    close(err_fd);
    // This runs after the redirection and before execv, in the child alone: limits, user ids and
    // environment carry over into the tool, while the test process keeps its own.
    if (in_child) in_child();
    // execv takes pointers to writable characters, so `binary` and `copies` own the text and must
    // stay alive and unmoved until the call. The list has to end with a null pointer.
    std::vector<char*> argv;
    std::string binary = GRDV_RECORD_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached just when execv fails. _exit skips the exit handlers and buffered output that the
    // child inherited from the test process, which would otherwise run or print a second time.
    _exit(127);
  }
  // Without this the test's own write end would keep the pipe open, and Drain would wait forever.
  close(out[1]);
  Result r;
  // Output is read before the wait: a tool with more to say than the pipe holds blocks until
  // someone reads, so waiting first would hang both processes.
  r.out = Drain(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The child wrote through the same open file, so the shared offset stands behind its last
  // message. Drain would find nothing without the rewind.
  lseek(err_fd, 0, SEEK_SET);
  r.err = Drain(err_fd);
  return r;
}

// A directory under a unique name for one test, removed with its contents when the object goes out
// of scope. Tests that run side by side therefore never meet each other's files.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/grdv-record-test.XXXXXX";
    // mkdtemp fills in the X's and makes the directory with mode 0700; OwnerTest has to widen that
    // before another user can get in.
    if (mkdtemp(name) == nullptr) std::abort();
    path_ = name;
  }
  ~ScratchDir() {
    std::string command = "rm -rf '" + path_ + "'";
    // A failed removal is passed over: it leaves a directory in /tmp but does not change the
    // test's verdict.
    if (std::system(command.c_str()) != 0) {
    }
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are in
    // the file before a tool is started. An existing file is truncated in place and keeps its
    // mode.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    // A missing file reads as an empty string. Where the difference matters, tests also look at
    // Exists or Entries.
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    return got.str();
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a symbolic link with no target still counts as an entry.
    return lstat(Path(name).c_str(), &st) == 0;
  }
  mode_t Mode(const std::string& name) const {
    struct stat st;
    if (stat(Path(name).c_str(), &st) != 0) return 0;
    // The mask keeps the set-id and sticky bits along with the nine permission bits and drops the
    // file type. A file that cannot be examined gives 0.
    return st.st_mode & 07777;
  }
  // Every entry but . and .., so a scratch file left behind shows.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(path_.c_str());
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A record whose every byte is random, length bytes included, so a change
// that spills past its field, or a rewrite of bytes behind a shorter value,
// shows as a difference.
std::string RandomRecord(unsigned seed = 1493) {
  // The C++ standard fixes this generator's sequence, so one seed gives the same record on each
  // call and each platform. Tests rely on that when they call RandomRecord() twice and expect
  // equal bytes.
  std::mt19937 gen(seed);
  std::string bytes(kExitInfoSize, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Stores `value` as a length byte followed by the characters and leaves the rest of the field
// alone. "555" at offset 332 makes byte 332 a 3 and fills 333 to 335; from 336 on the old bytes
// stay. It does not check the field's room, so the value has to fit.
void PutField(std::string& bytes, ExitInfoField field, const std::string& value) {
  bytes[field.offset] = static_cast<char>(value.size());
  bytes.replace(field.offset + 1, value.size(), value);
}

// The first offsets at which two records differ, for failure messages.
std::string Differences(const std::string& got, const std::string& want) {
  // Sizes are compared first because the loop below indexes both strings with one counter.
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  }
  std::ostringstream out;
  int shown = 0;
  for (std::size_t i = 0; i < got.size() && shown < 8; ++i) {
    if (got[i] != want[i]) {
      // The mask undoes sign extension: where char is signed, byte E1 converts to FFFFFFE1, and &
      // 0xFF brings it back to 225.
      out << " @" << i << ": " << (static_cast<unsigned>(got[i]) & 0xFF) << " (expected "
          << (static_cast<unsigned>(want[i]) & 0xFF) << ")";
      ++shown;
    }
  }
  return shown ? out.str() : "none";
}

// ---- set, field by field, and show reading it back --------------------------

struct SetCase {
  // One run of `set`: `options` go behind the file's path, `expect` makes the same change by hand
  // on a copy of the original, and `shown` is looked for in what `show` prints next.
  const char* name;
  std::vector<std::string> options;
  std::function<void(std::string&)> expect;  // the change, on the original bytes
  std::vector<std::string> shown;            // fragments of show's output afterwards
};
// GoogleTest finds this overload through the argument's type and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.name;
}

class SetTest : public ::testing::TestWithParam<SetCase> {};

// Two tool processes work on one file: `set` changes it, then `show` reads it back. The comparison
// covers the whole record, so a stray byte anywhere fails the test and not just a wrong value in
// the field.
TEST_P(SetTest, ChangesExactlyTheFieldsAskedForAndShowReadsThemBack) {
  const SetCase& c = GetParam();
  ScratchDir dir;
  const std::string original = RandomRecord();
  dir.Write("EXITINFO.BBS", original);

  std::vector<std::string> args = {"set", dir.Path("EXITINFO.BBS")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  Result r = RunTool(args);
  // ASSERT ends the test here, since comparing bytes after a failed `set` would just add noise.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string want = original;
  c.expect(want);
  std::string got = dir.Read("EXITINFO.BBS");
  EXPECT_EQ(got, want) << "differences:" << Differences(got, want);
  // The record must be the directory's single entry, which catches a temporary file left behind by
  // the change.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"EXITINFO.BBS"});

  Result shown = RunTool({"show", dir.Path("EXITINFO.BBS")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Many fragments run from the field's label through its offset to the newline, so they also
  // prove that no remark about the length byte follows the value.
  for (const std::string& fragment : c.shown) {
    EXPECT_NE(shown.out.find(fragment), std::string::npos) << "missing: " << fragment << "\nin:\n"
                                                           << shown.out;
  }
}

// Exactly as many characters as the handle field holds: the longest value accepted. k36 below is
// one more and is refused.
const std::string k35(35, 'H');

// No name generator is given, so GoogleTest numbers these cases from 0 in table order, and a new
// case in the middle shifts the numbers behind it. The case's own name shows through PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Fields, SetTest,
    ::testing::Values(
        SetCase{"DataPhone",
                {"--data-phone", "212-555-0143"},
                [](std::string& b) { PutField(b, kDataPhone, "212-555-0143"); },
                {"data phone     319  \"212-555-0143\"\n"}},
        SetCase{"VoicePhoneWithEquals",
                {"--voice-phone=212-555-0199"},
                [](std::string& b) { PutField(b, kVoicePhone, "212-555-0199"); },
                {"voice phone    332  \"212-555-0199\"\n"}},
        SetCase{"ShortValueKeepsTheBytesBehindIt",
                {"--voice-phone", "555"},
                [](std::string& b) { PutField(b, kVoicePhone, "555"); },
                {"voice phone    332  \"555\"\n"}},
        SetCase{"Handle",
                {"--handle", "Darkstar"},
                [](std::string& b) { PutField(b, kHandle, "Darkstar"); },
                {"handle         929  \"Darkstar\"\n"}},
        SetCase{"HandleOfFullLength",
                {"--handle", k35},
                [](std::string& b) { PutField(b, kHandle, k35); },
                {"\"" + k35 + "\"\n"}},
        SetCase{"EmptyHandleSetsOnlyTheLengthByte",
                {"--handle", ""},
                [](std::string& b) { b[kHandle.offset] = 0; },
                {"handle         929  \"\"\n"}},
        SetCase{"BirthDate",
                {"--birth-date", "05-17-62"},
                [](std::string& b) { PutField(b, kBirthDate, "05-17-62"); },
                {"birth date    1080  \"05-17-62\"\n"}},
        SetCase{"CodePage437BytesStoredAsGiven",
                {"--handle",
                 "\xE1"
                 "eta"},
                [](std::string& b) {
                  // The literal is split because a hex escape swallows each hex digit that
                  // follows: in "\xE1eta" the e would join the escape and make it too large for a
                  // char.
                  PutField(b, kHandle,
                           "\xE1"
                           "eta");
                },
                {"\"\\xE1eta\""}},
        SetCase{"FlagsSetAndClearedAnyCase",
                {"--set-flag", "a1", "--set-flag=C3", "--clear-flag", "D8", "--clear-flag", "b2"},
                [](std::string& b) {
                  // The letter picks the byte and the digit the bit: A to D are bytes 361 to 364,
                  // and digit n is bit n-1. So A1 is 0x01 in 361, C3 is 0x04 in 363, D8 is 0x80 in
                  // 364 and B2 is 0x02 in 362. The other bits are random and must survive, which
                  // also leaves no fixed text to expect from `show`.
                  b[361] = static_cast<char>(b[361] | 0x01);
                  b[363] = static_cast<char>(b[363] | 0x04);
                  b[364] = static_cast<char>(b[364] & ~0x80);
                  b[362] = static_cast<char>(b[362] & ~0x02);
                },
                {}},
        SetCase{"EverythingAtOnce",
                {"--data-phone", "212-555-0143", "--handle", "Darkstar", "--birth-date", "05-17-62",
                 "--set-flag", "A1", "--clear-flag", "D8"},
                [](std::string& b) {
                  // The five changes touch separate bytes, so their order here does not matter;
                  // what counts is that one run makes them together.
                  PutField(b, kDataPhone, "212-555-0143");
                  PutField(b, kHandle, "Darkstar");
                  PutField(b, kBirthDate, "05-17-62");
                  b[361] = static_cast<char>(b[361] | 0x01);
                  b[364] = static_cast<char>(b[364] & ~0x80);
                },
                {"\"212-555-0143\"", "\"Darkstar\"", "\"05-17-62\""}}));

TEST(ShowTest, ShowsEveryFieldTheSetFlagsAndALengthByteAboveItsRoom) {
  ScratchDir dir;
  // An all-zero record has empty strings and clear flags, so the output below can be written out
  // in full, with just the fields set here differing from blank.
  std::string bytes(kExitInfoSize, '\0');
  PutField(bytes, kVoicePhone, "218-555-0142");
  // A data phone whose length byte says 20: the door reads 12 characters.
  bytes.replace(kDataPhone.offset + 1, 12, "218-555-0177");
  // PutField would store the true length, 12, so the field is filled by hand. Characters 13 to 20
  // would come from offset 332 onward, the voice phone, so a `show` that believed the 20 would
  // print part of the next field.
  bytes[kDataPhone.offset] = 20;
  // A date with its digits left blank is still eight characters, and `show` gives it back as
  // stored.
  PutField(bytes, kBirthDate, "  -  -  ");
  // 0x05 is bits 0 and 2, hence A1 and A3; 0x80 in the fourth byte is bit 7, hence D8.
  bytes[361] = 0x05;                     // A1 A3
  bytes[364] = static_cast<char>(0x80);  // D8
  dir.Write("EXITINFO.BBS", bytes);

  Result r = RunTool({"show", dir.Path("EXITINFO.BBS")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The output is compared whole, which fixes the order of the lines, their spacing and the
  // offsets, and not just the values.
  EXPECT_EQ(r.out, dir.Path("EXITINFO.BBS") +
                       ": EXITINFO.BBS record, 1493 bytes\n"
                       "data phone     319  \"218-555-0177\"  (length byte 20, above the "
                       "field's 12: the door reads the first 12)\n"
                       "voice phone    332  \"218-555-0142\"\n"
                       "access flags   361  A1 A3 D8  (bytes 05 00 00 80)\n"
                       "handle         929  \"\"\n"
                       "birth date    1080  \"  -  -  \"\n");
}

// ---- The 903-byte QuickBBS record ----------------------------------------------

// As Synchronet writes it: every byte random, the phones and the flags
// where the 1493-byte record has them, nothing after 903 bytes.
std::string QuickBbsRecord() {
  // The 903 passed here is the random seed; the record's length comes from the substr.
  std::string bytes = RandomRecord(903).substr(0, kQuickBbsExitInfoSize);
  PutField(bytes, kDataPhone, "218-555-0177");
  PutField(bytes, kVoicePhone, "218-555-0142");
  // The flag bytes are given fixed values so that `show` can be compared exactly and the later
  // flag changes have a known start.
  bytes[361] = 0x05;  // A1 A3
  bytes[362] = bytes[363] = bytes[364] = 0;
  return bytes;
}

TEST(QuickBbsTest, ShowGivesTheFieldsItHasAndSetChangesThemAtItsSize) {
  ScratchDir dir;
  const std::string original = QuickBbsRecord();
  dir.Write("EXITINFO.BBS", original);
  Result shown = RunTool({"show", dir.Path("EXITINFO.BBS")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The two fields beyond the record's end still get a line each, with a dash for the offset, so
  // the listing has the same five fields at both sizes.
  EXPECT_EQ(shown.out, dir.Path("EXITINFO.BBS") +
                           ": EXITINFO.BBS record, 903 bytes (QuickBBS layout)\n"
                           "data phone     319  \"218-555-0177\"\n"
                           "voice phone    332  \"218-555-0142\"\n"
                           "access flags   361  A1 A3  (bytes 05 00 00 00)\n"
                           "handle           -  none in a 903-byte record\n"
                           "birth date       -  none in a 903-byte record\n");

  Result set = RunTool({"set", dir.Path("EXITINFO.BBS"), "--voice-phone", "612-555-0100",
                        "--clear-flag", "A1", "--set-flag", "D8"});
  ASSERT_EQ(set.status, 0) << set.err;
  std::string want = original;
  PutField(want, kVoicePhone, "612-555-0100");
  // Clearing A1 takes bit 0 out of 0x05 and leaves 0x04, which is A3. Setting D8 turns the zero in
  // byte 364 into 0x80.
  want[361] = 0x04;
  want[364] = static_cast<char>(0x80);
  std::string got = dir.Read("EXITINFO.BBS");
  // String equality includes the length, so a tool that padded the record to 1493 bytes would fail
  // here.
  EXPECT_EQ(got, want) << "differences:" << Differences(got, want);
}

// The fields it has not are refused, the file is left as it was.
TEST(QuickBbsTest, TheHandleAndTheBirthDateAreRefused) {
  // The second set of options begins with a phone the record does have. It must not be stored
  // either: one refused option stops the whole change.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--handle", "Darkstar"},
        {"--voice-phone", "612-555-0100", "--birth-date=05-17-62"}}) {
    SCOPED_TRACE(options[0]);
    ScratchDir dir;
    const std::string original = QuickBbsRecord();
    dir.Write("EXITINFO.BBS", original);
    std::vector<std::string> args = {"set", dir.Path("EXITINFO.BBS")};
    args.insert(args.end(), options.begin(), options.end());
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    // The message names the refused option, which in the second case is the last one given and not
    // the first.
    const std::string field = options[0] == "--handle" ? "--handle: a 903-byte record has no handle"
                                                       : "--birth-date: a 903-byte record has no "
                                                         "birth date";
    // Standard error is compared whole, so a second line or a different ending would show as well.
    EXPECT_EQ(r.err,
              "grdv-record: " + dir.Path("EXITINFO.BBS") + ": " + field + "; nothing changed\n");
    EXPECT_EQ(dir.Read("EXITINFO.BBS"), original);
  }
}

// ---- What a replacement keeps --------------------------------------------------

TEST(ReplaceTest, KeepsThePermissionBitsAndLeavesNoScratchFile) {
  ScratchDir dir;
  dir.Write("EXITINFO.BBS", RandomRecord());
  // 0640 differs from the 0600 that mkstemp gives and from the 0644 of a new file under umask 022,
  // so a replacement file that was not given the old mode is noticed.
  ASSERT_EQ(chmod(dir.Path("EXITINFO.BBS").c_str(), 0640), 0);
  Result r = RunTool({"set", dir.Path("EXITINFO.BBS"), "--handle", "Darkstar"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Mode("EXITINFO.BBS"), 0640u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"EXITINFO.BBS"});
}

TEST(ReplaceTest, ASymbolicLinkStaysAndItsTargetChanges) {
  ScratchDir dir;
  const std::string original = RandomRecord();
  dir.Write("record", original);
  // The target is relative, so it is looked up from the link's own directory, where "record" lies.
  ASSERT_EQ(symlink("record", dir.Path("EXITINFO.BBS").c_str()), 0);
  Result r = RunTool({"set", dir.Path("EXITINFO.BBS"), "--handle", "Darkstar"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  // lstat looks at the link itself. A tool that renamed a new file onto this name would turn the
  // link into a regular file and leave "record" unchanged; the checks below catch both.
  ASSERT_EQ(lstat(dir.Path("EXITINFO.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string want = original;
  PutField(want, kHandle, "Darkstar");
  EXPECT_EQ(dir.Read("record"), want);
}

TEST(CreateTest, WritesABlankRecordWithTheUsualPermissions) {
  ScratchDir dir;
  // The mask passes to the tool through fork and exec. Under 022 a file created with 0666 becomes
  // 0644, whatever mask the test run was started with.
  mode_t mask = umask(022);
  Result r = RunTool({"create", dir.Path("EXITINFO.BBS")});
  // Restored before the first ASSERT, which could otherwise leave the test early with the mask
  // changed for later tests.
  umask(mask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Read("EXITINFO.BBS"), std::string(kExitInfoSize, '\0'));
  EXPECT_EQ(dir.Mode("EXITINFO.BBS"), 0644u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"EXITINFO.BBS"});
}

// ---- Refusals: a message, a status, and the file as it was -------------------------

enum class Setup { kRecord, kShort, kLong, kEmpty, kMissing, kDirectory, kUsers300 };

// Status 1 goes with a command line that cannot be carried out, status 2 with a file that cannot
// be used; the two tables below are split the same way.
struct RefusalCase {
  const char* name;
  Setup setup;
  std::vector<std::string> args;  // "FILE" stands for the file's path
  int status;
  std::string message;  // a fragment of standard error
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The bytes at FILE are remembered, the refused command is run, and then the message, the status,
// the file and the directory are checked. Success output is not allowed either: standard output
// must be empty.
TEST_P(RefusalTest, RefusesWithAMessageAndLeavesTheFileAsItWas) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  std::string before;
  switch (c.setup) {
    case Setup::kRecord:
      before = RandomRecord();
      break;
    case Setup::kShort:
      before = RandomRecord().substr(0, kExitInfoSize - 1);
      break;
    case Setup::kLong:
      before = RandomRecord() + "x";
      break;
    case Setup::kEmpty:
      break;
    case Setup::kUsers300:
      before = std::string(300, 'u');
      break;
    case Setup::kMissing:
      break;
    case Setup::kDirectory:
      ASSERT_EQ(mkdir(dir.Path("FILE").c_str(), 0755), 0);
      break;
  }
  // kEmpty and kMissing both leave `before` empty, and this is where they part: kEmpty gets a file
  // of no bytes, kMissing gets none.
  bool is_file = c.setup != Setup::kMissing && c.setup != Setup::kDirectory;
  if (is_file) dir.Write("FILE", before);

  std::vector<std::string> args;
  // An argument is replaced when it is exactly "FILE", so option values pass through untouched.
  for (const std::string& a : c.args) args.push_back(a == "FILE" ? dir.Path("FILE") : a);
  Result r = RunTool(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << "standard error: " << r.err;
  // rfind with position 0 can match at the very start alone, which makes this a test for the
  // prefix.
  EXPECT_EQ(r.err.rfind("grdv-record: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  if (is_file) {
    EXPECT_EQ(dir.Read("FILE"), before);
  }
  // This matters for add-user, which creates a missing file when its arguments are good: a bad
  // handle has to be refused before that.
  if (c.setup == Setup::kMissing) {
    EXPECT_FALSE(dir.Exists("FILE"));
  }
  std::vector<std::string> left = dir.Entries();
  // The single entry is FILE itself, be it a file or a directory; anything more was left by the
  // tool.
  EXPECT_EQ(left.size(), c.setup == Setup::kMissing ? 0u : 1u) << "a scratch file was left";
}

const std::string k36(36, 'H');

// The command lines here are well formed, so the file alone is the reason for each refusal, with
// status 2.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        RefusalCase{"ShowMissing", Setup::kMissing, {"show", "FILE"}, 2, "No such file"},
        RefusalCase{"ShowShort",
                    Setup::kShort,
                    {"show", "FILE"},
                    2,
                    "is 1492 bytes; an EXITINFO.BBS record is 1493"},
        RefusalCase{"ShowLong",
                    Setup::kLong,
                    {"show", "FILE"},
                    2,
                    "is 1494 bytes; an EXITINFO.BBS record is 1493"},
        RefusalCase{"ShowEmpty", Setup::kEmpty, {"show", "FILE"}, 2, "is 0 bytes"},
        RefusalCase{"ShowDirectory", Setup::kDirectory, {"show", "FILE"}, 2, "is a directory"},
        RefusalCase{
            "SetMissing", Setup::kMissing, {"set", "FILE", "--handle", "X"}, 2, "No such file"},
        RefusalCase{
            "SetShort", Setup::kShort, {"set", "FILE", "--handle", "X"}, 2, "is 1492 bytes"},
        RefusalCase{
            "SetLong", Setup::kLong, {"set", "FILE", "--set-flag", "A1"}, 2, "is 1494 bytes"},
        RefusalCase{"CreateOverExisting", Setup::kRecord, {"create", "FILE"}, 2, "exists already"},
        RefusalCase{"AddUserAfterATrailingPiece",
                    Setup::kUsers300,
                    {"add-user", "FILE", "X"},
                    2,
                    "not a whole number of 253-byte records"}));

// The file here is a full record, or missing where add-user would create it, so the command line
// alone is at fault and the status is 1. FieldTwice mixes the two spellings, `--handle X` and
// `--handle=Y`, which must count as one option; the flag clash mixes A1 and a1 for the same
// reason.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusalTest,
    ::testing::Values(
        RefusalCase{"HandleTooLong",
                    Setup::kRecord,
                    {"set", "FILE", "--handle", k36},
                    1,
                    "has 36 characters; the field holds 35"},
        RefusalCase{"PhoneTooLong",
                    Setup::kRecord,
                    {"set", "FILE", "--data-phone", "212-555-01435"},
                    1,
                    "has 13 characters; the field holds 12"},
        RefusalCase{"DateTooLong",
                    Setup::kRecord,
                    {"set", "FILE", "--birth-date", "05-17-1962"},
                    1,
                    "the field holds 8"},
        RefusalCase{"NoSuchFlag",
                    Setup::kRecord,
                    {"set", "FILE", "--set-flag", "E1"},
                    1,
                    "is not a flag A1..D8"},
        RefusalCase{"FlagDigitNine",
                    Setup::kRecord,
                    {"set", "FILE", "--clear-flag", "A9"},
                    1,
                    "is not a flag"},
        RefusalCase{"SetAndClearTheSameFlag",
                    Setup::kRecord,
                    {"set", "FILE", "--set-flag", "A1", "--clear-flag", "a1"},
                    1,
                    "both set and cleared"},
        // The bad option comes after a good one: nothing is written at all.
        RefusalCase{"UnknownOptionAfterAGoodOne",
                    Setup::kRecord,
                    {"set", "FILE", "--handle", "X", "--colour", "red"},
                    1,
                    "unknown option"},
        RefusalCase{"ValueMissing",
                    Setup::kRecord,
                    {"set", "FILE", "--handle"},
                    1,
                    "--handle needs a value"},
        RefusalCase{"FieldTwice",
                    Setup::kRecord,
                    {"set", "FILE", "--handle", "X", "--handle=Y"},
                    1,
                    "given twice"},
        RefusalCase{"NothingToSet", Setup::kRecord, {"set", "FILE"}, 1, "nothing to set"},
        RefusalCase{"NoCommand", Setup::kRecord, {}, 1, "no command"},
        RefusalCase{"UnknownCommand", Setup::kRecord, {"edit", "FILE"}, 1, "unknown command"},
        RefusalCase{"ShowExtraArgument",
                    Setup::kRecord,
                    {"show", "FILE", "more"},
                    1,
                    "usage: grdv-record show FILE"},
        RefusalCase{"AddUserHandleTooLong",
                    Setup::kMissing,
                    {"add-user", "FILE", k36},
                    1,
                    "a handle holds 35"},
        RefusalCase{"AddUserEmptyHandle",
                    Setup::kMissing,
                    {"add-user", "FILE", ""},
                    1,
                    "the handle is empty"}));

// ---- USERSXI.BBS -------------------------------------------------------------------

std::string UserRecord(const std::string& handle, char fill = '\0') {
  // Byte 0 is the handle's length, the handle follows, and `fill` takes the rest of the 253 bytes.
  // The default zero is what add-user is expected to write; another fill marks a record that was
  // there before. A handle above 252 characters would make the record longer than that.
  std::string record(kUsersXiRecordSize, fill);
  record[0] = static_cast<char>(handle.size());
  record.replace(1, handle.size(), handle);
  return record;
}

TEST(UsersTest, ListsEachHandleAndReportsATrailingPiece) {
  ScratchDir dir;
  // The three records cover a normal handle, an empty one, which still gets its number, and one
  // whose length byte exceeds the record.
  std::string odd = UserRecord("", 'z');
  odd[0] = static_cast<char>(255);  // above the 252 bytes the record has after it
  dir.Write("USERSXI.BBS",
            UserRecord("Red Baron", 'x') + UserRecord("") + odd + std::string(100, 'q'));
  Result r = RunTool({"users", dir.Path("USERSXI.BBS")});
  // A trailing piece is merely reported by `users`, with status 0. add-user refuses such a file,
  // since a record appended behind the piece would not start on a multiple of 253.
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path = dir.Path("USERSXI.BBS");
  EXPECT_EQ(r.out, path +
                       ": USERSXI.BBS, 3 records\n"
                       "  1  \"Red Baron\"\n"
                       "  2  \"\"\n"
                       "  3  \"" +
                       std::string(252, 'z') +
                       "\"  (length byte 255, above the record's 252: the door reads the first "
                       "252)\n" +
                       path +
                       ": a trailing piece of 100 bytes, shorter than a record, is not "
                       "read\n");
}

TEST(UsersTest, AddUserCreatesTheFileThenAppendsWholeRecords) {
  ScratchDir dir;
  Result first = RunTool({"add-user", dir.Path("USERSXI.BBS"), "Red Baron"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Besides the length byte and the handle, the new record is zeros, as UserRecord makes it by
  // default.
  EXPECT_EQ(dir.Read("USERSXI.BBS"), UserRecord("Red Baron"));

  // Whatever the records before hold stays byte for byte.
  std::string existing = UserRecord("Red Baron", 'x') + UserRecord("Darkstar", '\x7f');
  dir.Write("USERSXI.BBS", existing);
  ASSERT_EQ(chmod(dir.Path("USERSXI.BBS").c_str(), 0600), 0);
  Result second = RunTool({"add-user", dir.Path("USERSXI.BBS"), "Zed"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The old records carry fills of 'x' and 7F, so a tool that rewrote them cleanly, instead of
  // leaving them alone, would fail here.
  EXPECT_EQ(dir.Read("USERSXI.BBS"), existing + UserRecord("Zed"));
  EXPECT_EQ(dir.Mode("USERSXI.BBS"), 0600u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"USERSXI.BBS"});

  Result listed = RunTool({"users", dir.Path("USERSXI.BBS")});
  EXPECT_NE(listed.out.find("  3  \"Zed\"\n"), std::string::npos) << listed.out;
}

// ---- Changes made at the same moment ----------------------------------------------

// A tool process that waits on `go` until every other one is started too,
// so they all meet the file together; standard error is appended to
// `err_fd`, standard output dropped.
pid_t StartHeld(const std::vector<std::string>& args, int go[2], int err_fd) {
  // The parent gets the pid back at once. The child waits below and becomes the tool when the
  // starting pipe closes.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child's own copy of the write end would keep the pipe open, and its read would never see
  // the end.
  close(go[1]);
  char byte;
  // No byte is ever sent: the read returns 0 when the last write end closes, which releases all
  // waiting children together. It is repeated just when a signal interrupts it.
  while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
  }
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  dup2(err_fd, 2);
  std::vector<std::string> copies(args);
  std::string binary = GRDV_RECORD_BINARY;
  std::vector<char*> argv = {binary.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

// Waits for the process and reaps it, so it can be called once for a pid. A process ended by a
// signal gives -1, which callers count as a failure.
int ExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns 0 to 31 into A1 to D8, eight to a letter: 0 is A1, 10 is B3 (10 / 8 = 1, 10 % 8 = 2), 31
// is D8.
std::string FlagName(int n) {
  return std::string(1, static_cast<char>('A' + n / 8)) + static_cast<char>('1' + n % 8);
}

TEST(ConcurrencyTest, EveryAddUserAndEverySetFlagStartedAtOnceLands) {
  ScratchDir dir;
  std::string record = RandomRecord();
  // The four flag bytes start at zero, so each bit found set at the end was put there by one of
  // the runs.
  record.replace(kAccessFlagsOffset, 4, 4, '\0');
  dir.Write("EXITINFO.BBS", record);
  const std::string users = dir.Path("USERSXI.BBS");  // made by the first add-user
  constexpr int kUsers = 40;
  constexpr int kFlags = 32;

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  char err_name[] = "/tmp/grdv-record-err.XXXXXX";
  int err_fd = mkstemp(err_name);
  ASSERT_GE(err_fd, 0);
  unlink(err_name);
  // Append mode belongs to the open file that the children share, so each message goes behind the
  // others instead of over them.
  fcntl(err_fd, F_SETFL, O_APPEND);
  std::vector<pid_t> pids;
  std::vector<std::string> handles;
  // The two kinds of command are started in turn, up to 32 pairs and then eight more add-users, 72
  // processes in all.
  for (int i = 0; i < kUsers || i < kFlags; ++i) {
    if (i < kUsers) {
      handles.push_back("Caller " + std::to_string(i + 1));
      pids.push_back(StartHeld({"add-user", users, handles.back()}, go, err_fd));
    }
    if (i < kFlags) {
      pids.push_back(
          StartHeld({"set", dir.Path("EXITINFO.BBS"), "--set-flag", FlagName(i)}, go, err_fd));
    }
  }
  close(go[0]);
  close(go[1]);  // all of them go
  int failed = 0;
  // Each process is waited for before the errors are read, so the file holds whatever any of them
  // had to say.
  for (pid_t pid : pids) failed += ExitStatus(pid) != 0;
  lseek(err_fd, 0, SEEK_SET);
  std::string errors = Drain(err_fd);
  EXPECT_EQ(failed, 0) << errors;

  std::string list = dir.Read("USERSXI.BBS");
  // 40 records of 253 bytes are 10120 bytes. The loop below steps through the file by record, so
  // it must not start on another size.
  ASSERT_EQ(list.size(), kUsers * kUsersXiRecordSize);
  std::vector<std::string> found;
  for (int r = 0; r < kUsers; ++r) {
    const char* at = list.data() + r * kUsersXiRecordSize;
    // The length byte goes through unsigned char, since a value of 128 or more would turn negative
    // where char is signed and then become a huge length.
    found.emplace_back(at + 1, static_cast<unsigned char>(at[0]));
  }
  // The records lie in the order in which the processes got the lock, which differs from run to
  // run, so both lists are sorted before they are compared.
  std::sort(found.begin(), found.end());
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(found, handles);

  std::string want = record;
  // Each set run changes one bit of a byte it shares with seven others. Had two runs read the same
  // old record, the later write would have wiped the earlier bit and left a byte below FF.
  want.replace(kAccessFlagsOffset, 4, 4, '\xFF');
  std::string got = dir.Read("EXITINFO.BBS");
  EXPECT_EQ(got, want) << "differences:" << Differences(got, want);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"EXITINFO.BBS", "USERSXI.BBS"}));
}

// A listing whose reader does not read (a pager the sysop has not paged,
// a pipe nobody reads) holds no lock: once the tool is stuck writing, a
// door or another tool takes the file's lock at once, and the listing is
// whole when it is read at last.
TEST(UsersTest, AListingNobodyReadsHoldsNoLock) {
  ScratchDir dir;
  constexpr int kUsers = 20000;  // a listing far larger than a pipe holds
  std::string users;
  for (int i = 0; i < kUsers; ++i) users += UserRecord("Caller " + std::to_string(i));
  dir.Write("USERSXI.BBS", users);
  const std::string path = dir.Path("USERSXI.BBS");

  int out[2];
  // Close-on-exec shuts both original ends when the tool starts. The copy that dup2 makes at
  // descriptor 1 does not inherit the flag, so the tool holds just its standard output.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    std::string binary = GRDV_RECORD_BINARY;
    std::string command = "users";
    std::string file = path;
    char* argv[] = {binary.data(), command.data(), file.data(), nullptr};
    execv(binary.c_str(), argv);
    _exit(127);
  }
  close(out[1]);
  // Any ASSERT below may leave the test while the tool is blocked on its output. This closes the
  // pipe, kills the tool and reaps it. It is declared after `dir`, so it runs before the directory
  // is removed.
  struct Reaper {
    pid_t pid;
    int fd;
    ~Reaper() {
      if (fd >= 0) close(fd);
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid, out[0]};

  // The tool is stuck once the pipe is full and it has not ended.
  const int capacity = fcntl(out[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  bool stuck = false;
  // FIONREAD gives the bytes waiting in the pipe; once they reach its capacity, the tool's next
  // write blocks. The loop looks every 5 ms, up to 4000 times, about 20 seconds.
  for (int tries = 0; tries < 4000 && !stuck; ++tries) {
    int queued = 0;
    ASSERT_EQ(ioctl(out[0], FIONREAD, &queued), 0);
    stuck = queued >= capacity;
    if (!stuck) usleep(5000);
  }
  ASSERT_TRUE(stuck) << "the listing never filled the pipe";
  // With WNOHANG, 0 means the child is still running. This rules out a short listing that merely
  // happened to fill the pipe.
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the tool ended with its output unread";

  // A flock belongs to an open file, not to a path, so this separate open competes with the tool
  // as another program would.
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  bool taken = false;
  for (int tries = 0; tries < 4000 && !taken; ++tries) {
    // LOCK_NB is needed: the tool waits for this test to read, so a blocking request for a lock
    // the tool held would never return.
    taken = flock(other, LOCK_EX | LOCK_NB) == 0;
    if (!taken) usleep(5000);
  }
  // EXPECT lets the test go on, so the listing is still drained and checked.
  EXPECT_TRUE(taken) << "the tool holds the lock while its output waits";
  close(other);

  // Reading empties the pipe and lets the tool run to its end. Drain closes the descriptor too.
  std::string listed = Drain(out[0]);
  // From here Drain has closed the descriptor and ExitStatus will reap the pid. Left armed, the
  // reaper could close a reused descriptor or signal an unrelated process.
  reaper.fd = -1;
  reaper.pid = -1;
  EXPECT_EQ(ExitStatus(pid), 0);
  EXPECT_EQ(listed.rfind(path + ": USERSXI.BBS, 20000 records\n", 0), 0u);
  EXPECT_NE(listed.find("  1  \"Caller 0\"\n"), std::string::npos);
  // Records are numbered from 1 and the handles from 0, so record 20000 is Caller 19999.
  const std::string last = "  20000  \"Caller 19999\"\n";
  // The end is cut out just when the listing is long enough, since the subtraction would wrap
  // round on a shorter one. A short listing is compared, and printed, whole.
  EXPECT_EQ(listed.size() >= last.size() ? listed.substr(listed.size() - last.size()) : listed,
            last);
}

// Why a wait for the tool to queue for the lock ended.
enum class Queued { kWaiting, kEnded, kDeadline };

// Whether `pid` waits for a flock() (a "->" line of /proc/locks).
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, arrow, kind, mode, access, owner;
    // A waiting line reads like "7: -> FLOCK ADVISORY WRITE 4711 ...". A granted lock has no
    // arrow, so its words sit one place further left and `arrow` holds the kind instead.
    words >> number >> arrow >> kind >> mode >> access >> owner;
    if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

// Looks every 10 ms, up to 2000 times, about 20 seconds. On kEnded the process has already been
// reaped here, so the caller must not wait for it again.
Queued WaitUntilQueued(pid_t pid) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (WaitsForALock(pid)) return Queued::kWaiting;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return Queued::kEnded;
    usleep(10000);
  }
  return Queued::kDeadline;
}

// A set that waits while someone else holds the record's lock; meanwhile
// the file is replaced by a new one under the same name. The change must
// land in the file the name now reaches, not in the one taken away.
TEST(LockTest, ASetWaitsForTheLockAndThenChangesTheFileTheNameReachesNow) {
  ScratchDir dir;
  const std::string path = dir.Path("EXITINFO.BBS");
  // Different seeds give two unlike records, so the final comparisons can tell which of the two
  // files was changed.
  std::string first = RandomRecord(1);
  // With this byte at zero, setting A1 must give exactly 0x01.
  first[kAccessFlagsOffset] = 0;
  dir.Write("EXITINFO.BBS", first);
  // This descriptor serves twice: it holds the lock, and after the rename it still reaches the old
  // file, which no longer has a name.
  int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  char err_name[] = "/tmp/grdv-record-err.XXXXXX";
  int err_fd = mkstemp(err_name);
  ASSERT_GE(err_fd, 0);
  unlink(err_name);
  pid_t pid = StartHeld({"set", path, "--set-flag", "A1"}, go, err_fd);
  // With a single child there is nobody to wait for, so it is released at once and runs into the
  // lock.
  close(go[0]);
  close(go[1]);
  Queued queued = WaitUntilQueued(pid);
  // Indexed by the value of Queued, so the texts must stay in the order of the enum.
  const char* why[] = {"waiting for the lock", "ended without waiting", "deadline passed"};
  EXPECT_EQ(queued, Queued::kWaiting) << why[static_cast<int>(queued)];

  std::string second = RandomRecord(2);
  second[kAccessFlagsOffset] = 0;
  dir.Write("replacement", second);
  // The rename comes before the unlock. The other way round, the tool could take the lock and
  // finish on the old file before the name had moved.
  ASSERT_EQ(rename(dir.Path("replacement").c_str(), path.c_str()), 0);
  ASSERT_EQ(flock(held, LOCK_UN), 0);
  // After kEnded the pid is already reaped and has no status left to collect; the test has failed
  // above in that case, so 0 just avoids a second wait.
  int status = queued == Queued::kEnded ? 0 : ExitStatus(pid);
  lseek(err_fd, 0, SEEK_SET);
  EXPECT_EQ(status, 0) << Drain(err_fd);

  std::string want = second;
  want[kAccessFlagsOffset] = 0x01;
  EXPECT_EQ(dir.Read("EXITINFO.BBS"), want);
  std::string old(kExitInfoSize, '\0');
  // pread goes through the old descriptor, since the path now leads to the replacement.
  ASSERT_EQ(pread(held, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
  EXPECT_EQ(old, first) << "the file taken away was changed";
  close(held);
}

// ---- Files too large to read whole ---------------------------------------------------

// The tool's memory is held to 64 MiB: an address-space limit, or with the
// address sanitizer (which maps far more than that of its own) the largest
// allocation it grants.
constexpr unsigned long kMemoryCapMiB = 64;

// RunTool calls this in the child just before execv, so the cap holds for the tool and not for the
// test process.
void CapMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // GCC defines a macro for the address sanitizer while Clang answers __has_feature. That test is
  // nested because a compiler without __has_feature could not parse it inside the outer condition.
  constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool kAsan = true;
#else
  constexpr bool kAsan = false;
#endif
#else
  constexpr bool kAsan = false;
#endif
  if (kAsan) {
    // Options already given are kept and the new ones added behind a colon.
    // allocator_may_return_null makes a refused malloc return null, as it would at a real memory
    // limit, instead of stopping the program.
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given ? std::string(given) + ":" : "";
    options +=
        "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(kMemoryCapMiB);
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  } else {
    // 64 << 20 is 67108864 bytes. Soft and hard limit are equal, so the tool cannot raise its own
    // cap again, and both survive exec.
    struct rlimit cap = {kMemoryCapMiB << 20, kMemoryCapMiB << 20};
    setrlimit(RLIMIT_AS, &cap);
  }
}

struct LargeFileCase {
  const char* name;
  std::vector<std::string> args;  // "FILE" stands for the file's path
  off_t size;                     // of the sparse file
  int status;
  std::string message;  // a fragment of standard error, or of standard output
};
void PrintTo(const LargeFileCase& c, std::ostream* os) {
  *os << c.name;
}

class LargeFileTest : public ::testing::TestWithParam<LargeFileCase> {};

TEST_P(LargeFileTest, IsJudgedWithoutReadingItWhole) {
  const LargeFileCase& c = GetParam();
  ScratchDir dir;
  { std::ofstream(dir.Path("FILE"), std::ios::binary); }
  // Growing an empty file this way allocates no data: the hole reads as zeros, so a size of 3 GiB
  // costs hardly any disk space.
  ASSERT_EQ(truncate(dir.Path("FILE").c_str(), c.size), 0);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "FILE" ? dir.Path("FILE") : a);
  Result r = RunTool(args, CapMemory);
  EXPECT_EQ(r.status, c.status) << r.err;
  // A successful run is judged by its standard output, a refused one by its standard error.
  const std::string& said = c.status == 0 ? r.out : r.err;
  EXPECT_NE(said.find(c.message), std::string::npos) << r.err << r.out.substr(0, 200);
  struct stat st;
  ASSERT_EQ(stat(dir.Path("FILE").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, c.size);
  // st_blocks counts units of 512 bytes, so the bound is 32 KiB. Writing the file out in full
  // would pass it by far, even with the size unchanged.
  EXPECT_LT(st.st_blocks, 64) << "the file was written";
}

// The braces make the 3 an off_t before the shift; 3 << 30 is 3221225472, too large for a 32-bit
// int.
constexpr off_t kThreeGiB = off_t{3} << 30;
constexpr off_t kUsersSize = off_t{100} << 20;  // more than the memory cap

std::string UsersListTail() {
  // The division drops the trailing piece: 104857600 bytes are 414456 records and 232 bytes over.
  // The file reads as zeros, so each handle is empty and the last record's line is `414456  ""`.
  std::size_t records = static_cast<std::size_t>(kUsersSize) / kUsersXiRecordSize;
  return "  " + std::to_string(records) + "  \"\"\n";
}

// The first three can be settled from the size alone. The last has to go through the contents,
// which exceed the memory cap, so it passes just when the tool reads them piece by piece.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeFileTest,
    ::testing::Values(LargeFileCase{"ShowThreeGiB",
                                    {"show", "FILE"},
                                    kThreeGiB,
                                    2,
                                    "is 3221225472 bytes; an EXITINFO.BBS record is 1493"},
                      LargeFileCase{"SetThreeGiB",
                                    {"set", "FILE", "--set-flag", "A1"},
                                    kThreeGiB,
                                    2,
                                    "is 3221225472 bytes; an EXITINFO.BBS record is 1493"},
                      LargeFileCase{"AddUserBehindATrailingPiece",
                                    {"add-user", "FILE", "Zed"},
                                    kThreeGiB,
                                    2,
                                    "is 3221225472 bytes, not a whole number of 253-byte records"},
                      LargeFileCase{"UsersListsABoardLargerThanTheMemory",
                                    {"users", "FILE"},
                                    kUsersSize,
                                    0,
                                    UsersListTail()}));

// ---- A file-size limit --------------------------------------------------------------

struct SizeLimitCase {
  const char* name;
  std::string before;  // the file's contents; empty: no file
  std::vector<std::string> args;
  rlim_t limit;
};
void PrintTo(const SizeLimitCase& c, std::ostream* os) {
  *os << c.name;
}

class SizeLimitTest : public ::testing::TestWithParam<SizeLimitCase> {};

// A write that the limit would cut short is refused before it starts: no
// torn record, no death by signal, no file left behind.
TEST_P(SizeLimitTest, RefusesBeforeWritingAndLeavesTheFileAsItWas) {
  const SizeLimitCase& c = GetParam();
  ScratchDir dir;
  if (!c.before.empty()) dir.Write("FILE", c.before);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "FILE" ? dir.Path("FILE") : a);
  rlim_t limit = c.limit;
  // The limit is set in the child alone. Writing past it raises SIGXFSZ, which ends a process by
  // default, and RunTool would then report -1 instead of the 2 expected here.
  Result r = RunTool(args, [limit] {
    struct rlimit cap = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &cap);
  });
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("file-size limit (ulimit -f) of " + std::to_string(limit) + " bytes"),
            std::string::npos)
      << r.err;
  if (c.before.empty()) {
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
  } else {
    EXPECT_EQ(dir.Read("FILE"), c.before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"FILE"});
  }
}

// Each limit falls inside the record to be written. With 300, the 253 bytes present fit and the
// new record would end at 506, so an unchecked append could leave 47 bytes of it. 1000 lies inside
// the 1493-byte record, 100 inside the first user record.
INSTANTIATE_TEST_SUITE_P(
    Writes, SizeLimitTest,
    ::testing::Values(
        SizeLimitCase{"SetInsideTheRecord", RandomRecord(), {"set", "FILE", "--handle", "X"}, 1000},
        SizeLimitCase{"CreateInsideTheRecord", "", {"create", "FILE"}, 1000},
        SizeLimitCase{
            "AddUserInsideTheNewRecord", UserRecord("Red Baron"), {"add-user", "FILE", "Zed"}, 300},
        SizeLimitCase{"AddUserCreatingTheFile", "", {"add-user", "FILE", "Zed"}, 100}));

// ---- Owner and group ------------------------------------------------------------------

constexpr uid_t kOwner = 4242;
// The ids are plain numbers and need no account on the machine: chown, setgid and setuid take them
// as they are. kOwner serves as the group id too.
constexpr uid_t kOtherUser = 4343;

struct OwnerCase {
  const char* name;
  std::string before;
  std::vector<std::string> args;
  std::string after;
};
void PrintTo(const OwnerCase& c, std::ostream* os) {
  *os << c.name;
}

class OwnerTest : public ::testing::TestWithParam<OwnerCase> {};

// A user who may write the file and its directory, but owns neither,
// changes it: the file stays its owner's, so the door run as the owner
// can still open it.
TEST_P(OwnerTest, AChangeByAnotherUserKeepsTheOwnerAndTheGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the file to one user and run the tool as another";
  }
  const OwnerCase& c = GetParam();
  ScratchDir dir;
  dir.Write("FILE", c.before);
  // Path("") is the directory itself. Others need write permission on it to create or rename files
  // there, and without the sticky bit that includes replacing a file they do not own.
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0777), 0);
  ASSERT_EQ(chown(dir.Path("FILE").c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(dir.Path("FILE").c_str(), 0666), 0);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "FILE" ? dir.Path("FILE") : a);
  Result r = RunTool(args, [] {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. setgroups drops the supplementary groups, which could otherwise still grant access.
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
      // 126 is neither a status of the tool nor the 127 of a failed execv, so a failed change of
      // user can be told apart.
      _exit(126);
    }
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Read("FILE"), c.after);
  struct stat st;
  ASSERT_EQ(stat(dir.Path("FILE").c_str(), &st), 0);
  // A file newly made by user 4343 would belong to 4343, who has no right to give it away, so
  // putting a fresh file in place of the old one fails this check.
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kOwner);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"FILE"});
}

// The record is taken by value, so the caller's copy stays as it was.
std::string WithHandle(std::string record, const std::string& handle) {
  PutField(record, kHandle, handle);
  return record;
}

// RandomRecord() is called for both `before` and `after`; its fixed seed makes them differ in the
// handle alone.
INSTANTIATE_TEST_SUITE_P(Changes, OwnerTest,
                         ::testing::Values(OwnerCase{"Set",
                                                     RandomRecord(),
                                                     {"set", "FILE", "--handle", "Darkstar"},
                                                     WithHandle(RandomRecord(), "Darkstar")},
                                           OwnerCase{"AddUser",
                                                     UserRecord("Red Baron"),
                                                     {"add-user", "FILE", "Zed"},
                                                     UserRecord("Red Baron") + UserRecord("Zed")}));

TEST(HelpTest, SaysTheCommandsAndTheExitStatuses) {
  Result r = RunTool({"--help"});
  EXPECT_EQ(r.status, 0);
  // The fragments are looked for one by one, so the help text may be reworded or reordered around
  // them as long as each stays, spaces included.
  for (const char* fragment :
       {"show FILE", "set FILE", "create FILE", "users FILE", "add-user FILE HANDLE",
        "--data-phone", "--voice-phone", "--handle", "--birth-date", "--set-flag", "--clear-flag",
        "0  done", "1  usage", "2  file problem"}) {
    EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment;
  }
}

}  // namespace
