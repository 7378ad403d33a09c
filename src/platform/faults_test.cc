/*
 * Drives the DOS file services against a temporary directory while a plan or a power cut is in
 * force, then compares return codes, counters and the bytes really on disk. The plan, its counters
 * and the recording belong to no handle: installing a plan restarts the counters, so a test first
 * prepares its file and then installs the plan, and call numbers count from there. The power-cut
 * tests start from one staged pair of files with four uncommitted writes. A cut uses up that state
 * and closes the handles, so whoever cuts again must stage or reopen first.
 */
#include "platform/faults.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/invariants.h"
#include "platform/test_dir.h"

namespace velmora::platform {
namespace {

class FaultsTest : public TempDirTest {
 protected:
  // A failure is only recorded and -1 is returned, because a fatal assertion cannot be used in a
  // function that returns a value.
  DosHandle Create(const std::string& name) {
    DosHandle h = -1;
    EXPECT_EQ(DosCreate(Path(name).c_str(), &h), kDosOk);
    return h;
  }
  // The text must not be empty: a write of zero bytes is a truncation at the current position.
  static uint16_t Write(DosHandle h, const std::string& text, uint32_t* done) {
    return DosWrite(h, text.data(), static_cast<uint32_t>(text.size()), done);
  }
};

// A file changed past the DOS services is not what the recording holds of it: a debug
// build's cut refuses to rewrite it from a record that no longer tells its bytes.
TEST_F(FaultsTest, ACutOfAFileChangedPastTheServicesEndsADebugBuild) {
  if (!kCheckInvariants) GTEST_SKIP() << "a release build leaves the checks out";
  // In this style the child process runs the test again from its start, so the recording and the
  // write are set up there too before the cut ends it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartPowerCutRecording();
  DosHandle h = Create("F");
  uint32_t done = 0;
  ASSERT_EQ(Write(h, "recorded", &done), kDosOk);
  // The file now holds 17 bytes where the recording knows of 8, and no write through the services
  // explains the difference.
  Put(Path("F"), "changed elsewhere");
  EXPECT_DEATH(CutPower({CutMode::kKeepAll, 0, false}), "invariant broken: fault_seam.h 1");
}

TEST_F(FaultsTest, FailWriteAtFailsThatWriteOnly) {
  DosHandle h = Create("F");
  FaultPlan plan;
  // Calls are numbered from 1, starting when the plan is installed.
  plan.fail_write_at = 2;
  plan.fail_write_error = kDosAccessDenied;
  SetFaultPlan(plan);
  uint32_t done = 99;
  EXPECT_EQ(Write(h, "one", &done), kDosOk);
  EXPECT_EQ(Write(h, "two", &done), kDosAccessDenied);
  // The failed write must set the count itself, since the write before it left 3 there.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Write(h, "3", &done), kDosOk);
  EXPECT_EQ(Contents(Path("F")), "one3");
  // The failed write is counted as a call, but adds no bytes: 3 for "one" and 1 for "3" make 4.
  EXPECT_EQ(Counters().writes, 3);
  EXPECT_EQ(Counters().bytes_written, 4);
}

TEST_F(FaultsTest, TruncationsCountAsWritesAndCanFail) {
  DosHandle h = Create("F");
  uint32_t done = 0;
  ASSERT_EQ(Write(h, "abcdef", &done), kDosOk);
  FaultPlan plan;
  plan.fail_write_at = 1;
  SetFaultPlan(plan);
  EXPECT_EQ(DosWrite(h, nullptr, 0, &done), kDosAccessDenied);
  EXPECT_EQ(Contents(Path("F")), "abcdef");
  int64_t position = 0;
  // A truncation cuts at the handle's position, which stood at 6 after the first write; from 2 it
  // leaves "ab". The seek itself is neither a write nor an event, so both counters end at 2.
  ASSERT_EQ(DosSeek(h, 2, SeekOrigin::kStart, &position), kDosOk);
  EXPECT_EQ(DosWrite(h, nullptr, 0, &done), kDosOk);
  EXPECT_EQ(Contents(Path("F")), "ab");
  EXPECT_EQ(Counters().writes, 2);
  EXPECT_EQ(Counters().events, 2);
}

TEST_F(FaultsTest, ShortWriteWritesHalf) {
  DosHandle h = Create("F");
  FaultPlan plan;
  plan.short_write_at = 1;
  SetFaultPlan(plan);
  uint32_t done = 0;
  // A short write still returns kDosOk; only the count tells the caller. Half of 7 rounds down to
  // 3.
  EXPECT_EQ(Write(h, "abcdefg", &done), kDosOk);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(Contents(Path("F")), "abc");
}

TEST_F(FaultsTest, DiskFullAfterMakesEveryLaterWriteShort) {
  DosHandle h = Create("F");
  FaultPlan plan;
  // The ten bytes are used up across calls: 6 by the first write, 4 of the 6 asked by the second,
  // none by the third. Each call still returns kDosOk.
  plan.disk_full_after = 10;
  SetFaultPlan(plan);
  uint32_t done = 0;
  EXPECT_EQ(Write(h, "123456", &done), kDosOk);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(Write(h, "789abc", &done), kDosOk);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(Write(h, "more", &done), kDosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Contents(Path("F")), "123456789a");
  EXPECT_EQ(Counters().bytes_written, 10);
}

// Writes `text` at `at` under `plan`, the disk healthy again afterwards.
void WriteUnder(DosHandle h, int64_t at, const std::string& text, const FaultPlan& plan = {}) {
  // The seek comes before the plan so that the plan applies to the write alone. A fatal assertion
  // here leaves only this helper, and the caller goes on.
  int64_t position = 0;
  ASSERT_EQ(DosSeek(h, at, SeekOrigin::kStart, &position), kDosOk);
  SetFaultPlan(plan);
  uint32_t done = 0;
  // The result is ignored because some plans make this very write fail or fall short.
  DosWrite(h, text.data(), static_cast<uint32_t>(text.size()), &done);
  ClearFaults();
}

// Ten bytes at the start of the file, then `text` at `at` under `plan`.
void TenThenUnder(DosHandle h, int64_t at, const std::string& text, const FaultPlan& plan) {
  // This write runs under an empty plan of its own, so its ten bytes use up nothing of the plan
  // given for the second write.
  WriteUnder(h, 0, "0123456789");
  WriteUnder(h, at, text, plan);
}

void CutAt(DosHandle h, int64_t at) {
  int64_t position = 0;
  uint32_t done = 0;
  ASSERT_EQ(DosSeek(h, at, SeekOrigin::kStart, &position), kDosOk);
  ASSERT_EQ(DosWrite(h, nullptr, 0, &done), kDosOk);
}

// A full disk lets a write through only as far as it overwrites what the file holds, so
// a write of 64 bytes at the start under a full disk shows the length the services keep
// for the file; it must be the file's real length after whatever came before.
TEST_F(FaultsTest, AFullDiskSeesTheFileLengthAfterEveryKindOfChange) {
  // The lambdas capture nothing and so convert to plain function pointers; all they need comes in
  // as the two handles, which are separate opens of the same file.
  struct Case {
    const char* what;
    void (*change)(DosHandle h, DosHandle other);
    uint32_t length;
  };
  const Case cases[] = {
      {"growth", [](DosHandle h, DosHandle) { WriteUnder(h, 0, "0123456789"); }, 10},
      {"a write inside the file",
       [](DosHandle h, DosHandle) {
         WriteUnder(h, 0, "0123456789");
         WriteUnder(h, 2, "ab");
       },
       10},
      {"a write past the end, leaving a hole", [](DosHandle h, DosHandle) { WriteUnder(h, 20, "ab"); }, 22},
      {"a truncation",
       [](DosHandle h, DosHandle) {
         WriteUnder(h, 0, "0123456789");
         CutAt(h, 4);
       },
       4},
      {"a failed write",
       [](DosHandle h, DosHandle) { TenThenUnder(h, 10, "0123456789", {.fail_write_at = 1}); }, 10},
      // 10 of the 20 bytes
      {"a short write",
       [](DosHandle h, DosHandle) { TenThenUnder(h, 8, "0123456789abcdefghij", {.short_write_at = 1}); }, 18},
      // 2 bytes in place, 3 of growth
      {"a write cut short by a full disk",
       [](DosHandle h, DosHandle) { TenThenUnder(h, 8, "0123456789", {.disk_full_after = 3}); }, 13},
      {"growth through another open of the file",
       [](DosHandle, DosHandle other) { WriteUnder(other, 0, "0123456789ab"); }, 12},
      {"a truncation through another open of the file",
       [](DosHandle h, DosHandle other) {
         // The file grows through one handle and is cut through the other, so a length kept per
         // handle would still say 10 for the first.
         WriteUnder(h, 0, "0123456789");
         CutAt(other, 3);
       },
       3},
      {"growth through a duplicate",
       [](DosHandle h, DosHandle) {
         DosHandle dup = -1;
         ASSERT_EQ(DosDuplicate(h, &dup), kDosOk);
         WriteUnder(dup, 0, "0123456789abc");
         // The duplicate is closed before the length is measured, so what it grew must be known to
         // the handle that remains.
         ASSERT_EQ(DosClose(dup), kDosOk);
       },
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Creating the file again empties it, so each case starts from length 0 whatever the case
    // before left.
    DosHandle h = Create("F");
    DosHandle other = -1;
    ASSERT_EQ(DosOpen(Path("F").c_str(), kAccessReadWrite, FileLock::kNone, &other), kDosOk);
    c.change(h, other);
    // The real file is checked first, so that a mistaken expectation in the table shows here and
    // not as a wrong length kept by the services.
    ASSERT_EQ(Contents(Path("F")).size(), c.length);
    int64_t position = 0;
    // The change may have left the position anywhere, and the probe counts from the start of the
    // file.
    ASSERT_EQ(DosSeek(h, 0, SeekOrigin::kStart, &position), kDosOk);
    FaultPlan full;
    full.disk_full_after = 0;
    SetFaultPlan(full);
    uint32_t done = 0;
    // The 64 bytes are more than the longest case, 22, so the write is always stopped by the
    // file's end.
    EXPECT_EQ(Write(h, std::string(64, 'x'), &done), kDosOk);
    EXPECT_EQ(done, c.length);
    // Overwritten bytes do not count towards bytes_written or the room left on the disk, so this
    // stays 0 although the write reported the whole length of the file.
    EXPECT_EQ(Counters().bytes_written, 0);
    ClearFaults();
    EXPECT_EQ(DosClose(other), kDosOk);
    EXPECT_EQ(DosClose(h), kDosOk);
  }
}

TEST_F(FaultsTest, FailCommitAt) {
  DosHandle h = Create("F");
  FaultPlan plan;
  plan.fail_commit_at = 2;
  SetFaultPlan(plan);
  EXPECT_EQ(DosCommit(h), kDosOk);
  EXPECT_EQ(DosCommit(h), kDosGeneralFailure);
  EXPECT_EQ(DosCommit(h), kDosOk);
  EXPECT_EQ(Counters().commits, 3);
  // Writes and commits share the event count, and a commit that fails takes its number like any
  // other.
  EXPECT_EQ(Counters().events, 3);
}

TEST_F(FaultsTest, LostMediumFailsEveryCallUntilRestored) {
  DosHandle h = Create("F");
  uint32_t done = 0;
  ASSERT_EQ(Write(h, "abc", &done), kDosOk);
  FaultPlan plan;
  plan.medium_lost = true;
  SetFaultPlan(plan);
  char b[4];
  int64_t position = 0;
  uint16_t attributes = 0;
  DosHandle other = -1;
  EXPECT_FALSE(TakeDriveNotReady());
  EXPECT_EQ(DosOpen(Path("F").c_str(), kAccessRead, false, &other), kDosDriveNotReady);
  // Asking clears the flag, so the second question answers false until another call finds the
  // drive not ready.
  EXPECT_TRUE(TakeDriveNotReady());
  EXPECT_FALSE(TakeDriveNotReady());
  EXPECT_EQ(DosCreate(Path("G").c_str(), &other), kDosDriveNotReady);
  EXPECT_EQ(DosRead(h, b, 1, &done), kDosDriveNotReady);
  EXPECT_EQ(Write(h, "x", &done), kDosDriveNotReady);
  EXPECT_EQ(DosSeek(h, 0, SeekOrigin::kStart, &position), kDosDriveNotReady);
  EXPECT_EQ(DosCommit(h), kDosDriveNotReady);
  EXPECT_EQ(DosDuplicate(h, &other), kDosDriveNotReady);
  EXPECT_EQ(DosGetAttributes(Path("F").c_str(), &attributes), kDosDriveNotReady);
  EXPECT_EQ(DosRename(Path("F").c_str(), Path("H").c_str()), kDosDriveNotReady);
  EXPECT_EQ(DosDelete(Path("F").c_str()), kDosDriveNotReady);
  EXPECT_EQ(DosClose(h), kDosDriveNotReady);
  // The ten refused calls since the last question leave one flag, not ten.
  EXPECT_TRUE(TakeDriveNotReady());
  EXPECT_EQ(Contents(Path("F")), "abc");

  RestoreMedium();
  EXPECT_EQ(Write(h, "d", &done), kDosOk);  // the handle stayed open
  // Only the write after the medium came back is counted; the refused "x" is not.
  EXPECT_EQ(Counters().writes, 1);
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_FALSE(TakeDriveNotReady());
  EXPECT_EQ(Contents(Path("F")), "abcd");
}

TEST_F(FaultsTest, PowerOffStopsEveryChangeFromThatEvent) {
  DosHandle h = Create("F");
  FaultPlan plan;
  plan.power_off_at_event = 3;
  SetFaultPlan(plan);
  uint32_t done = 0;
  EXPECT_EQ(Write(h, "ab", &done), kDosOk);         // event 1
  EXPECT_EQ(DosCommit(h), kDosOk);                  // event 2
  // The event that reaches the limit is itself lost: "cd" never gets to the file.
  EXPECT_EQ(Write(h, "cd", &done), kDosGeneralFailure);  // event 3: off
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(DosCommit(h), kDosGeneralFailure);
  EXPECT_EQ(DosWrite(h, nullptr, 0, &done), kDosGeneralFailure);
  DosHandle other = -1;
  EXPECT_EQ(DosCreate(Path("G").c_str(), &other), kDosGeneralFailure);
  EXPECT_EQ(DosRename(Path("F").c_str(), Path("G").c_str()), kDosGeneralFailure);
  EXPECT_EQ(DosDelete(Path("F").c_str()), kDosGeneralFailure);
  EXPECT_EQ(Contents(Path("F")), "ab");
  // Reads still work, so that a test can see where the operation stopped.
  int64_t position = 0;
  char b[4];
  ASSERT_EQ(DosSeek(h, 0, SeekOrigin::kStart, &position), kDosOk);
  EXPECT_EQ(DosRead(h, b, 4, &done), kDosOk);
  // The buffer is not terminated, so the string is built from the count: 2 of the 4 bytes asked,
  // as the file ends there.
  EXPECT_EQ(std::string(b, done), "ab");
  ClearFaults();
  EXPECT_EQ(Write(h, "cd", &done), kDosOk);
}

TEST_F(FaultsTest, OldDosHasNoCommit) {
  SetDosBefore330(true);
  EXPECT_FALSE(DosHasCommit());
  // The emulation is no part of the plan, so clearing the plan must leave it on; it is switched
  // off by hand below.
  ClearFaults();
  EXPECT_FALSE(DosHasCommit());
  SetDosBefore330(false);
  EXPECT_TRUE(DosHasCommit());
}

// Two files with commits between their writes; what each cut mode leaves.
class PowerCutTest : public FaultsTest {
 protected:
  void SetUp() override {
    FaultsTest::SetUp();
    Stage();
  }
  // Leaves A.DAT durable "AA23456789" with pending "ZZZZ"@8, "yy"@4, and B.IX durable
  // "bbbb" with pending "cc"@4, "dd"@5 (overlapping, so their order shows).
  void Stage() {
    // Some tests stage repeatedly, so the handles of the last round go first. Recording must stop
    // before A.DAT is rewritten past the services, or it would hold a record that no longer
    // matches the file.
    DosCloseAll();
    StopPowerCutRecording();
    Put(Path("A.DAT"), "0123456789");  // exists before recording
    ASSERT_EQ(DosOpen(Path("A.DAT").c_str(), kAccessReadWrite, true, &a_), kDosOk);
    StartPowerCutRecording();
    b_ = Create("B.IX");  // created while recording: durable image empty
    // Without this the name B.IX would itself be uncommitted, and a cut that loses everything
    // would remove the file instead of leaving "bbbb".
    ASSERT_EQ(DosCommitDirectory(Path("B.IX").c_str()), kDosOk);
    WriteAt(a_, 0, "AA");
    ASSERT_EQ(DosCommit(a_), kDosOk);
    WriteAt(b_, 0, "bbbb");
    WriteAt(a_, 8, "ZZZZ");
    // A commit covers its own file only: "ZZZZ", written to A.DAT just before, stays pending.
    ASSERT_EQ(DosCommit(b_), kDosOk);
    WriteAt(b_, 4, "cc");
    WriteAt(a_, 4, "yy");
    WriteAt(b_, 5, "dd");
    ASSERT_EQ(PendingWrites(), 4);
    ASSERT_EQ(Contents(Path("A.DAT")), kAKeepAll);  // the real files have every write
    ASSERT_EQ(Contents(Path("B.IX")), kBKeepAll);
  }
  // The handles a_ and b_ are dead after this, as the cut closes them.
  std::pair<std::string, std::string> CutAndRead(const PowerCut& cut) {
    CutPower(cut);
    return {Contents(Path("A.DAT")), Contents(Path("B.IX"))};
  }
  static constexpr const char* kADurable = "AA23456789";
  static constexpr const char* kAKeepAll = "AA23yy67ZZZZ";
  static constexpr const char* kBKeepAll = "bbbbcdd";
  DosHandle a_ = -1;
  DosHandle b_ = -1;
};

TEST_F(PowerCutTest, LoseAllLeavesTheDurableImages) {
  auto [a, b] = CutAndRead({CutMode::kLoseAll, 0, false});
  EXPECT_EQ(a, kADurable);
  EXPECT_EQ(b, "bbbb");
  EXPECT_EQ(PendingWrites(), 0);
}

TEST_F(PowerCutTest, KeepAllLeavesEveryWriteInOrder) {
  auto [a, b] = CutAndRead({CutMode::kKeepAll, 0, false});
  EXPECT_EQ(a, kAKeepAll);
  EXPECT_EQ(b, kBKeepAll);
}

TEST_F(PowerCutTest, RandomSubsetKeepsSomeWritesInSomeOrderBySeed) {
  // The two writes to A.DAT do not overlap, so their order cannot show and four results cover
  // every subset.
  const std::set<std::string> a_possible = {kADurable, "AA23yy6789", "AA234567ZZZZ", kAKeepAll};
  // With "dd" alone, byte 4 is a hole that reads as zero, hence the explicit length of 7. With
  // both writes, the order decides byte 5: "cc" then "dd" gives "bbbbcdd", the reverse "bbbbccd".
  const std::set<std::string> b_possible = {"bbbb", "bbbbcc", std::string("bbbb\0dd", 7), kBKeepAll,
                                            "bbbbccd"};
  std::set<std::string> a_seen;
  std::set<std::string> b_seen;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    Stage();
    auto first = CutAndRead({CutMode::kRandomSubset, seed, false});
    // The pair is staged afresh for the same seed, since the first cut used up the pending writes;
    // equal results show that the seed alone decides.
    Stage();
    EXPECT_EQ(CutAndRead({CutMode::kRandomSubset, seed, false}), first) << "seed " << seed;
    EXPECT_TRUE(a_possible.count(first.first)) << first.first;
    EXPECT_TRUE(b_possible.count(first.second)) << first.second;
    a_seen.insert(first.first);
    b_seen.insert(first.second);
  }
  EXPECT_EQ(a_seen, a_possible);
  EXPECT_EQ(b_seen, b_possible);  // "bbbbccd": dd arrived before cc
}

TEST_F(PowerCutTest, TearCutsOneKeptWriteShort) {
  int torn_cuts = 0;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Stage();
    auto [a, b] = CutAndRead({CutMode::kKeepAll, seed, true});
    int differing = (a != kAKeepAll) + (b != kBKeepAll);
    // One write at most is torn over all files together, not one in each.
    EXPECT_LE(differing, 1);
    torn_cuts += differing;
  }
  // If "cc" is cut to one byte, for example, "dd" at 5 covers the missing one and the file looks
  // whole.
  EXPECT_GT(torn_cuts, 10);  // a tear hidden by a later overlapping write is rare

  DosCloseAll();
  // The other files have nothing pending after the last cut, so the write to this one is the only
  // write a tear can hit.
  DosHandle h = Create("T");
  WriteAt(h, 0, "abcdefgh");
  std::set<size_t> lengths;
  uint32_t done = 0;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    CutPower({CutMode::kKeepAll, seed, true});
    std::string t = Contents(Path("T"));
    EXPECT_LT(t.size(), 8u);
    EXPECT_EQ(t, std::string("abcdefgh").substr(0, t.size()));
    lengths.insert(t.size());
    ASSERT_EQ(DosOpen(Path("T").c_str(), kAccessReadWrite, false, &h), kDosOk);
    ASSERT_EQ(DosWrite(h, nullptr, 0, &done), kDosOk);  // back to empty
    // Makes the empty file the durable state, so that the next eight bytes are again the only
    // uncommitted write.
    ASSERT_EQ(DosCommit(h), kDosOk);
    WriteAt(h, 0, "abcdefgh");
  }
  // Lengths 0 to 7 pass the checks above; more than three different ones show that the tear point
  // varies with the seed.
  EXPECT_GT(lengths.size(), 3u);
}

TEST_F(PowerCutTest, CutClosesHandlesClearsThePlanAndRecordingGoesOn) {
  FaultPlan plan;
  // Far beyond the writes made here, so the plan never acts and is there only to be cleared.
  plan.fail_write_at = 100;
  SetFaultPlan(plan);
  uint32_t done = 0;
  CutPower({CutMode::kLoseAll, 0, false});
  EXPECT_EQ(DosWrite(a_, "q", 1, &done), kDosInvalidHandle);
  EXPECT_EQ(Counters().writes, 0);
  EXPECT_TRUE(PowerCutRecording());
  DosHandle h = -1;
  ASSERT_EQ(DosOpen(Path("A.DAT").c_str(), kAccessReadWrite, true, &h), kDosOk);  // lock gone
  WriteAt(h, 0, "new");
  EXPECT_EQ(PendingWrites(), 1);
  CutPower({CutMode::kLoseAll, 0, false});
  // The second cut falls back to what the first one left, which shows that the first result became
  // the durable state.
  EXPECT_EQ(Contents(Path("A.DAT")), kADurable);
}

TEST_F(PowerCutTest, AnyHandleOfAFileCommitsIt) {
  DosHandle other = -1;
  std::string other_spelling = dir_ + "/./B.IX";
  ASSERT_EQ(DosOpen(other_spelling.c_str(), kAccessRead, false, &other), kDosOk);
  // This handle is read-only and wrote nothing, yet its commit covers the writes made through b_,
  // under a different spelling of the path.
  ASSERT_EQ(DosCommit(other), kDosOk);
  DosHandle dup = -1;
  ASSERT_EQ(DosDuplicate(a_, &dup), kDosOk);
  ASSERT_EQ(DosCommit(dup), kDosOk);
  EXPECT_EQ(PendingWrites(), 0);
  auto [a, b] = CutAndRead({CutMode::kLoseAll, 0, false});
  EXPECT_EQ(a, kAKeepAll);
  EXPECT_EQ(b, kBKeepAll);
}

// Creating, erasing and renaming change the directory, which keeps the change through a
// cut only once it is committed.
TEST_F(PowerCutTest, NamesOutliveACutOnlyOnceTheirDirectoryIsCommitted) {
  struct Case {
    const char* what;
    bool commit_directory;
    CutMode mode;
    bool a_exists, b_ix_exists, b_sav_exists, c_exists;
  };
  for (const Case& c : {Case{"directory not committed, all lost", false, CutMode::kLoseAll, true, true, false, false},
                        Case{"directory not committed, all kept", false, CutMode::kKeepAll, false, false, true, true},
                        Case{"directory committed", true, CutMode::kLoseAll, false, false, true, true}}) {
    SCOPED_TRACE(c.what);
    Stage();
    ASSERT_EQ(DosRename(Path("B.IX").c_str(), Path("B.SAV").c_str()), kDosOk);
    WriteAt(b_, 0, "X");  // the open handle follows the file to its new name
    ASSERT_EQ(DosClose(a_), kDosOk);
    ASSERT_EQ(DosDelete(Path("A.DAT").c_str()), kDosOk);
    DosHandle d = Create("C.DIA");
    WriteAt(d, 0, "journal");
    // This commits the contents of C.DIA, not its name: when the directory changes are lost, the
    // file vanishes all the same.
    ASSERT_EQ(DosCommit(d), kDosOk);
    if (c.commit_directory) {
      // One commit through any name in the directory also covers the rename and the erasure, as
      // all three changes are in the same directory.
      ASSERT_EQ(DosCommitDirectory(Path("C.DIA").c_str()), kDosOk);
    }
    CutPower({c.mode, 0, false});
    uint16_t attributes = 0;
    EXPECT_EQ(DosGetAttributes(Path("A.DAT").c_str(), &attributes) == kDosOk, c.a_exists);
    EXPECT_EQ(DosGetAttributes(Path("B.IX").c_str(), &attributes) == kDosOk, c.b_ix_exists);
    EXPECT_EQ(DosGetAttributes(Path("B.SAV").c_str(), &attributes) == kDosOk, c.b_sav_exists);
    EXPECT_EQ(DosGetAttributes(Path("C.DIA").c_str(), &attributes) == kDosOk, c.c_exists);
    // What comes back holds what was durable under its old name.
    if (c.a_exists) {
  EXPECT_EQ(Contents(Path("A.DAT")), kADurable);
    }
    if (c.b_ix_exists) {
  EXPECT_EQ(Contents(Path("B.IX")), "bbbb");
    }
    if (c.b_sav_exists) {
  // The pending "X" followed the rename and lies over "bbbbcdd" when everything is kept; otherwise
  // the durable "bbbb" appears under the new name.
  EXPECT_EQ(Contents(Path("B.SAV")), c.mode == CutMode::kKeepAll ? "Xbbbcdd" : "bbbb");
    }
    if (c.c_exists) {
  EXPECT_EQ(Contents(Path("C.DIA")), "journal");
    }
    // Leftovers would upset the next round's rename and existence checks. Results are ignored
    // because some of the names are absent in each case; A.DAT is written anew by the staging.
    for (const char* name : {"B.IX", "B.SAV", "C.DIA"}) DosDelete(Path(name).c_str());
  }
}

}  // namespace
}  // namespace velmora::platform
