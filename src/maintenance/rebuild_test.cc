#include "maintenance/rebuild.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "platform/dos_files.h"
#include "platform/faults.h"
#include "records/records.h"
#include "records/testing_records.h"
#include "store/integrity.h"

namespace velmora::maintenance {
namespace {

namespace st = velmora::store;
using records::testing::Contents;
using records::testing::ContentsOf;
using records::testing::DirectoryFiles;
using st::testing::FileLength;
using st::testing::ReadWholeFile;
using st::testing::WriteWholeFile;

// "Work": 40-byte records of three 10-character fields; index 2 refuses duplicates.
constexpr int32_t kLength = 40;
// Only the first three entries are used; the rest are zero. The second number of each pair is 1
// where the index accepts duplicates and 0 where it refuses them.
const st::KeyDescription kKeys[100] = {{10, 1}, {10, 0}, {10, 1}};

// 4 + 3 * 10 + 6 = 40 bytes, exactly kLength. The four leading zero bytes are what makes a slot
// count as a record in use.
std::string WorkRecord(const std::string& a, const std::string& b, const std::string& c) {
  return std::string(4, '\0') + records::FitText(a, 10) + records::FitText(b, 10) + records::FitText(c, 10) +
         std::string(6, '\0');
}

// Keys count from 1, so key 1 starts at byte 4, key 2 at byte 14 and key 3 at byte 24, matching
// the layout of WorkRecord.
std::string FieldKey(const uint8_t* record, st::KeyNumber k) {
  return std::string(reinterpret_cast<const char*>(record) + 4 + 10 * (k - 1), 10);
}

class RebuildTest : public st::testing::StoreTest {
 protected:
  // A closed "Work" file set holding `rows` as records, without keys (the rebuild makes
  // them); each entry of `deleted` is freed afterwards.
  void MakeWork(const std::vector<std::string>& rows, const std::vector<st::RecordNumber>& deleted = {}) {
    Make("Work", kLength, {kKeys[0], kKeys[1], kKeys[2]});
    st::FileSet fs = Open("Work");
    for (const std::string& row : rows) {
      st::RecordNumber n = 0;
      st::AddRecord(fs, n, row.data());
      ASSERT_TRUE(st::StoreOk);
    }
    // Deleted only after all rows are in; otherwise a later row could take a freed slot and the
    // numbers would no longer follow the order of `rows`.
    for (st::RecordNumber n : deleted) st::DeleteRecord(fs, n);
    st::CloseFileSet(fs);
    ASSERT_TRUE(st::StoreOk);
  }
  void Rebuild(const std::string& name = "Work") { RebuildFileSet(name, kLength, 3, kKeys, &FieldKey); }
  // What the rebuilt set holds, checked clean.
  Contents Rebuilt() {
    // A set that will not open gives empty contents, so the caller's comparison fails instead of
    // the test crashing.
    st::FileSet fs = Open("Work");
    if (fs == nullptr) return {};
    const st::IntegrityReport report = st::CheckFileSet(fs);
    // The message is built only when the check fails, which is when there is a first problem to
    // quote.
    EXPECT_TRUE(report.Clean()) << report.problems.front();
    Contents c = ContentsOf(fs);
    st::CloseFileSet(fs);
    return c;
  }
  // Index entries hold the full 10-character field, so expected keys need the same padding as the
  // records.
  static std::string Key(const std::string& field) { return records::FitText(field, 10); }
};

TEST_F(RebuildTest, DeletedSlotsAreDroppedAndTheRestNumberedFromOne) {
  std::vector<std::string> rows;
  for (const char* name : {"r1", "r2", "r3", "r4", "r5", "r6"}) rows.push_back(WorkRecord(name, name, name));
  MakeWork(rows, {3, 5});
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  const Contents c = Rebuilt();
  using R = std::pair<st::RecordNumber, std::string>;
  // Old slots 1, 2, 4 and 6 become records 1 to 4: the order is kept and the gaps at 3 and 5
  // close.
  EXPECT_EQ(c.records, (std::vector<R>{{1, rows[0]}, {2, rows[1]}, {3, rows[3]}, {4, rows[5]}}));
  using E = std::pair<std::string, st::RecordNumber>;
  const std::vector<E> expected{{Key("r1"), 1}, {Key("r2"), 2}, {Key("r4"), 3}, {Key("r6"), 4}};
  // All three fields of a row are equal here, so one expected list serves every index.
  for (const auto& index : c.entries) EXPECT_EQ(index, expected);
  const std::string dat = ReadWholeFile("Work.DAT");
  EXPECT_EQ(st::testing::Int32At(dat, 0), -1);  // no free slots
  // The header slot and four records: 5 * 40 = 200 bytes.
  EXPECT_EQ(FileLength("Work.DAT"), 5 * kLength);
  EXPECT_EQ(FileLength("Work.SAV"), -1);
  EXPECT_EQ(FileLength("Work.MSG"), -1);
}

TEST_F(RebuildTest, ADuplicateIsDumpedAndRemovedFromEveryIndex) {
  const std::string dropped = WorkRecord("Q", "same", "y");
  MakeWork({WorkRecord("P", "same", "x"), dropped, WorkRecord("R", "other", "z")});
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  // The dump is the raw 40-byte record, zero bytes included, so the whole file is compared as a
  // sized string.
  EXPECT_EQ(ReadWholeFile("Work.MSG"), "Key " + Key("same") + "\r\nwith Number 2 duplicate!\r\nDump follows\r\n" +
                                           dropped + "\r\n");
  const Contents c = Rebuilt();
  ASSERT_EQ(c.records.size(), 2u);
  // The dropped record had already been given number 2 in the new file, so the third row keeps
  // number 3 and a gap remains.
  EXPECT_EQ(c.records[1].first, 3);
  using E = std::vector<std::pair<std::string, st::RecordNumber>>;
  // "Q" and "y" clash with nothing in indexes 1 and 3, yet they must be missing there too, or
  // those entries would point at a deleted record.
  EXPECT_EQ(c.entries[0], (E{{Key("P"), 1}, {Key("R"), 3}}));
  EXPECT_EQ(c.entries[1], (E{{Key("other"), 3}, {Key("same"), 1}}));
  EXPECT_EQ(c.entries[2], (E{{Key("x"), 1}, {Key("z"), 3}}));

  // A second rebuild meets no duplicate and leaves the message file as it was.
  WriteWholeFile("Work.MSG", "earlier run");
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  EXPECT_EQ(ReadWholeFile("Work.MSG"), "earlier run");
  EXPECT_EQ(Rebuilt().records.size(), 2u);
}

// The list of dropped records is on the medium when the rebuild answers, like the
// rebuilt set itself: a power cut right after it loses neither.
TEST_F(RebuildTest, TheMessageFileOutlivesAPowerCutAfterTheRebuild) {
  const std::string dropped = WorkRecord("Q", "same", "y");
  MakeWork({WorkRecord("P", "same", "x"), dropped});
  // Recording starts after the set has been made, so the cut can only take back what the rebuild
  // itself wrote.
  platform::StartPowerCutRecording();
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  st::testing::CutThePower(platform::PowerCut{platform::CutMode::kLoseAll, 0, false});
  // The store is started afresh after the cut, as a program would do after a restart, before any
  // file is opened again.
  st::InitStore(false, st::kProgramHeapReserve, st::kProgramEmsPages);
  EXPECT_EQ(ReadWholeFile("Work.MSG"), "Key " + Key("same") + "\r\nwith Number 2 duplicate!\r\nDump follows\r\n" +
                                           dropped + "\r\n");
  EXPECT_EQ(Rebuilt().records.size(), 1u);
}

TEST_F(RebuildTest, AnInterruptedRebuildStartsAgainFromItsSaveFile) {
  const std::vector<std::string> rows{WorkRecord("a", "1", ""), WorkRecord("b", "2", "")};
  MakeWork(rows);
  // Puts the directory in the state of a rebuild stopped midway: the true data under the save
  // name, and an unfinished set under the data name.
  ASSERT_EQ(std::rename("Work.DAT", "Work.SAV"), 0);
  MakeWork({WorkRecord("half", "built", "")});  // what the interrupted run had made
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  const Contents c = Rebuilt();
  // Two records, not one: the save file must win over the existing data file, which holds only the
  // "half" row.
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[0].second, rows[0]);
  EXPECT_EQ(c.records[1].second, rows[1]);
  EXPECT_EQ(FileLength("Work.SAV"), -1);
}

// Whatever write or commit of a rebuild fails, no record is lost: the rebuild that
// follows gives back the whole file set.
TEST_F(RebuildTest, AFailureAtAnyStepLosesNoRecord) {
  std::vector<std::string> rows;
  // The first field repeats every 7 rows, which index 1 accepts, while the second is unique, so
  // index 2 refuses nothing and all 40 records must survive.
  for (int i = 0; i < 40; ++i) rows.push_back(WorkRecord("n" + std::to_string(i % 7), "u" + std::to_string(i), ""));
  MakeWork(rows);
  Rebuild();
  ASSERT_TRUE(st::StoreOk);
  const Contents expected = Rebuilt();
  // Taken after a successful rebuild, so each round starts from a complete set with its indexes
  // filled.
  const auto files = DirectoryFiles();
  const struct {
    const char* name;
    platform::FaultPlan (*plan)(int64_t);
    // Ties each kind of fault to the counter that tells whether its planned position was reached.
    int64_t platform::FaultCounters::*counter;
  } kinds[] = {
      {"write", [](int64_t i) { return platform::FaultPlan{.fail_write_at = i}; }, &platform::FaultCounters::writes},
      {"commit", [](int64_t i) { return platform::FaultPlan{.fail_commit_at = i}; },
       &platform::FaultCounters::commits},
  };
  for (const auto& kind : kinds) {
    int failures = 0;
    // Fails the first write, then the second, and so on. The loop ends after the round whose
    // rebuild finished with fewer than i writes (or commits), so every position has been tried.
    for (int64_t i = 1;; ++i) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(i));
      // Files left by the previous round, a save file above all, would otherwise decide what this
      // round rebuilds from.
      for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
      for (const auto& [name, bytes] : files) WriteWholeFile(name, bytes);
      platform::SetFaultPlan(kind.plan(i));
      Rebuild();
      // Read before ClearFaults, while the counts still belong to this rebuild.
      const bool met = platform::Counters().*kind.counter >= i;
      platform::ClearFaults();
      // The second rebuild has only what the failed one left on the disk to work from, which is
      // the point of the test.
      if (!st::StoreOk) {
        ++failures;
        Rebuild();
        ASSERT_TRUE(st::StoreOk) << st::StoreError;
      }
      // Checked even when the rebuild reported success, since a fault it got past must not have
      // cost a record either.
      ASSERT_EQ(Rebuilt(), expected);
      EXPECT_EQ(FileLength("Work.SAV"), -1);
      if (!met) break;
    }
    // Guards against passing for nothing: at least one planned fault of each kind must really have
    // stopped a rebuild.
    EXPECT_GT(failures, 0);
  }
}

TEST_F(RebuildTest, RefusalsTouchNoFile) {
  MakeWork({WorkRecord("a", "1", "")});
  const auto files = DirectoryFiles();
  // The length parameter is 32 bits wide, so 65536 arrives as it is and has to be refused by the
  // rebuild's own check.
  RebuildFileSet("Work", 65536, 3, kKeys, &FieldKey);
  EXPECT_EQ(st::StoreError, st::kRebuildThird);
  // Names and contents are both compared, so a refusal must come before the data file is set
  // aside.
  EXPECT_TRUE(DirectoryFiles() == files);
  Rebuild("Missing");
  EXPECT_EQ(st::StoreError, st::kRebuildFirst);
  EXPECT_TRUE(DirectoryFiles() == files);
}

// A save file of any bytes: the rebuild answers with a status, and a file set it calls
// rebuilt is sound.
TEST_F(RebuildTest, ASaveFileOfAnyBytesGivesASoundFileSetOrAStatus) {
  // A fixed seed gives the same 60 files on each run, so a failing run number can be repeated.
  std::mt19937 random(9);
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    std::string bytes(random() % 600, '\0');
    // About three bytes in four are zero, so roughly a third of the slots begin with four zero
    // bytes and pass for records in use. Evenly random bytes would almost never get that far.
    for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? random() : 0);
    WriteWholeFile("Work.DAT", bytes);
    Rebuild();
    if (!st::StoreOk) continue;
    // The result is not needed: the integrity check inside Rebuilt does the testing.
    Rebuilt();
  }
}

// A header slot whose free-chain head reads 0 (zeroed by damage, as a whole first
// sector can be) looks like a record in use; it must not come back as one.
TEST_F(RebuildTest, TheOldHeaderSlotIsNeverCopiedAsARecord) {
  const std::vector<std::string> rows{WorkRecord("a", "1", ""), WorkRecord("b", "2", "")};
  MakeWork(rows);
  const std::string dat = ReadWholeFile("Work.DAT");
  // One header is zero throughout, the other only in its first four bytes. Both are built from the
  // saved `dat`, so the second round does not depend on the first one's result.
  for (const std::string& header : {std::string(kLength, '\0'), std::string(4, '\0') + dat.substr(4, kLength - 4)}) {
    SCOPED_TRACE(header == std::string(kLength, '\0') ? "zeroed header" : "free-chain head zeroed");
    WriteWholeFile("Work.DAT", header + dat.substr(kLength));
    Rebuild();
    ASSERT_TRUE(st::StoreOk) << st::StoreError;
    const Contents c = Rebuilt();
    using R = std::pair<st::RecordNumber, std::string>;
    // A copied header would turn up as record 1 and push both rows up by one.
    EXPECT_EQ(c.records, (std::vector<R>{{1, rows[0]}, {2, rows[1]}}));
  }
}

TEST_F(RebuildTest, AFileSetInUseByARunningProgramIsNotTakenFromIt) {
  MakeWork({WorkRecord("a", "1", "")});
  {
    // Holds the files only within this block; the rebuild after it shows that nothing else stood
    // in the way.
    const records::testing::OtherProcessHolding other("Work");
    ASSERT_TRUE(other.holding());
    // Taken while the other process holds the set, so anything that process itself adds to the
    // directory is not mistaken for a change by the rebuild.
    const auto files = DirectoryFiles();
    Rebuild();
    EXPECT_EQ(st::StoreError, st::kDosFailure);
    EXPECT_EQ(st::StoreDosError, platform::kDosSharingViolation);
    EXPECT_TRUE(DirectoryFiles() == files);
  }
  Rebuild();
  EXPECT_TRUE(st::StoreOk);
}

TEST_F(RebuildTest, AnIncompleteLastSlotIsIgnored) {
  const std::vector<std::string> rows{WorkRecord("a", "1", ""), WorkRecord("b", "2", "")};
  MakeWork(rows);
  // 17 bytes are less than one 40-byte slot. Being zero, they would look like the start of a
  // record in use, so only the length can rule them out.
  WriteWholeFile("Work.DAT", ReadWholeFile("Work.DAT") + std::string(17, '\0'));
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  const Contents c = Rebuilt();
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[1].second, rows[1]);
}

TEST_F(RebuildTest, ASaveFileNamedApartIsKeptUntilTheRecordsAreSafe) {
  const std::vector<std::string> rows{WorkRecord("a", "1", ""), WorkRecord("b", "2", "")};
  MakeWork(rows);
  const std::string data = ReadWholeFile("Work.DAT");
  platform::SetFaultPlan({.fail_write_at = 1});  // making the new file set fails
  // The blanks are there on purpose: they must be removed before the name is split into data,
  // index and save name.
  Rebuild("Work; Work; Keep");
  platform::ClearFaults();
  EXPECT_FALSE(st::StoreOk);
  // Setting the data aside worked although the first write failed, so the records now exist only
  // under the save name.
  EXPECT_EQ(ReadWholeFile("Keep.SAV"), data);
  EXPECT_EQ(FileLength("Work.SAV"), -1);
  // The same save name has to be given again, because that is where the data now lies.
  Rebuild("Work;Work;Keep");
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  EXPECT_EQ(Rebuilt().records.size(), 2u);
  EXPECT_EQ(FileLength("Keep.SAV"), -1);
}

// A save file on another file system cannot be renamed to: the data is copied there.
TEST_F(RebuildTest, ASaveFileElsewhereIsACopy) {
  const std::vector<std::string> rows{WorkRecord("a", "1", ""), WorkRecord("b", "2", "")};
  MakeWork(rows);
  // A writable array, since mkdtemp replaces the six X characters with a unique ending in place.
  char elsewhere[] = "/tmp/velmora-save-XXXXXX";
  ASSERT_NE(mkdtemp(elsewhere), nullptr);
  Rebuild(std::string("Work;Work;") + elsewhere + "/Keep");
  EXPECT_TRUE(st::StoreOk) << st::StoreError;
  // The save file must be gone from the other directory as well once the records have been copied
  // back.
  EXPECT_EQ(FileLength(std::string(elsewhere) + "/Keep.SAV"), -1);
  st::testing::RemoveTree(elsewhere);
  const Contents c = Rebuilt();
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[1].second, rows[1]);
}

TEST_F(RebuildTest, AMessageFileThatCannotBeWrittenEndsTheRebuildWithNinetyFiveHundredAndTheError) {
  MakeWork({WorkRecord("a", "same", ""), WorkRecord("b", "same", "")});
  // A directory with the message file's name keeps the file from being created, so the dump of the
  // duplicate fails.
  ASSERT_EQ(mkdir("Work.MSG", 0700), 0);
  Rebuild();
  EXPECT_FALSE(st::StoreOk);
  // The DOS error is added to a base, so the single status number tells both that the message file
  // failed and why.
  EXPECT_EQ(st::StoreError, st::kMessageFileBase + st::StoreDosError);
  EXPECT_GT(st::StoreDosError, 0);
  rmdir("Work.MSG");
  Rebuild();  // the records are all in the new data file: nothing was lost
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  // The duplicate was still in the data file, so this rebuild meets it again, and now dumps and
  // drops it.
  EXPECT_EQ(Rebuilt().records.size(), 1u);
  EXPECT_NE(ReadWholeFile("Work.MSG").find("Dump follows"), std::string::npos);
}

TEST_F(RebuildTest, CopyFileCopiesEveryByte) {
  std::string bytes(150000, '\0');
  // 7 and 251 share no factor, so the pattern repeats only every 251 bytes. Blocks of a
  // power-of-two size never line up with it, and a lost or swapped block would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  WriteWholeFile("From.DAT", bytes);
  CopyFile("From.DAT", "To.SAV", false);
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  EXPECT_EQ(ReadWholeFile("To.SAV"), bytes);
  CopyFile("From.DAT", "Again.SAV", true);
  ASSERT_TRUE(st::StoreOk);
  EXPECT_EQ(ReadWholeFile("Again.SAV"), bytes);
  EXPECT_EQ(FileLength("From.DAT"), -1);
  // The previous call erased the source, so this one must fail, and without leaving an empty
  // destination behind.
  CopyFile("From.DAT", "Never.SAV", false);
  EXPECT_EQ(st::StoreError, st::kFileNotFound);
  EXPECT_EQ(FileLength("Never.SAV"), -1);
}

// A save file with a data file beside it must mean a finished rebuild (or a database
// used since a save file was left): whatever write or commit fails, and wherever the
// run is killed or the power cut, the rebuild never leaves a half-made data file under
// the data file's name while its save file is there, for that one would be opened,
// take calls, and lose them to the next rebuild.
TEST_F(RebuildTest, NoFailureKillOrPowerCutLeavesAHalfMadeDataFileBesideTheSaveFile) {
  std::vector<std::string> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(WorkRecord("n" + std::to_string(i % 5), "u" + std::to_string(i), ""));
  MakeWork(rows, {4});
  const auto files = DirectoryFiles();
  Rebuild();
  ASSERT_TRUE(st::StoreOk);
  const Contents expected = Rebuilt();
  const struct {
    const char* name;
    platform::FaultPlan (*plan)(int64_t);
    bool power_cut;
    platform::CutMode mode;
  } ways[] = {
      {"failed write", [](int64_t i) { return platform::FaultPlan{.fail_write_at = i}; }, false, {}},
      {"failed commit", [](int64_t i) { return platform::FaultPlan{.fail_commit_at = i}; }, false, {}},
      {"kill", [](int64_t i) { return platform::FaultPlan{.power_off_at_event = i}; }, true, platform::CutMode::kKeepAll},
      {"power cut", [](int64_t i) { return platform::FaultPlan{.power_off_at_event = i}; }, true,
       platform::CutMode::kLoseAll},
  };
  for (const auto& way : ways) {
    int stopped = 0;
    for (int64_t i = 1;; ++i) {
      SCOPED_TRACE(std::string(way.name) + " at " + std::to_string(i));
      for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
      for (const auto& [name, bytes] : files) WriteWholeFile(name, bytes);
      if (way.power_cut) platform::StartPowerCutRecording();
      platform::SetFaultPlan(way.plan(i));
      Rebuild();
      const bool finished = st::StoreOk;
      const bool reached = platform::Counters().events >= i;
      if (way.power_cut) {
        st::testing::CutThePower(platform::PowerCut{way.mode, uint64_t(i), false});
        platform::StopPowerCutRecording();
        st::InitStore(false, st::kProgramHeapReserve, st::kProgramEmsPages);
      }
      platform::ClearFaults();
      if (!finished) ++stopped;
      if (FileLength("Work.SAV") >= 0 && FileLength("Work.DAT") >= 0) {
        EXPECT_EQ(Rebuilt(), expected);
      }
      if (!reached) break;
    }
    EXPECT_GT(stopped, 5);
  }
}

// A data file found beside a save file is a database in its own right (used since an
// earlier rebuild left the save file): the rebuild starts from the save file, as it
// always has, but keeps that data file, with its index and journal, in a folder.
TEST_F(RebuildTest, ADataFileBesideASaveFileIsKeptAsAWholeDatabase) {
  const std::vector<std::string> old_rows{WorkRecord("old", "1", "")};
  MakeWork(old_rows);
  ASSERT_EQ(std::rename("Work.DAT", "Work.SAV"), 0);
  MakeWork({WorkRecord("new", "2", ""), WorkRecord("newer", "3", "")});
  WriteWholeFile("Work.DIA", std::string(1, '\0'));
  const std::string data = ReadWholeFile("Work.DAT"), index = ReadWholeFile("Work.IX");
  ASSERT_EQ(mkdir("Work-kept-1", 0700), 0);  // taken already, by files of its own
  WriteWholeFile("Work-kept-1/Work.DAT", "earlier");
  RebuildReport report;
  RebuildFileSet("Work", kLength, 3, kKeys, &FieldKey, &report);
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  EXPECT_TRUE(report.resumed);
  EXPECT_EQ(report.kept_folder, "Work-kept-2");
  EXPECT_EQ(ReadWholeFile("Work-kept-2/Work.DAT"), data);
  EXPECT_EQ(ReadWholeFile("Work-kept-2/Work.IX"), index);
  EXPECT_EQ(ReadWholeFile("Work-kept-2/Work.DIA"), std::string(1, '\0'));
  EXPECT_EQ(ReadWholeFile("Work-kept-1/Work.DAT"), "earlier");
  EXPECT_EQ(FileLength("Work.SAV"), -1);
  EXPECT_EQ(FileLength("Work.DIA"), -1);
  const Contents c = Rebuilt();
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].second, old_rows[0]);
  for (const char* left : {"Work-new.DAT", "Work-new.IX", "Work-new.DIA"}) EXPECT_EQ(FileLength(left), -1) << left;
}

// Slots after the header's count are examined and told, not taken blindly: zeros are
// no record (a file grown by zeros, a padded backup), a slot that holds one is kept and
// counted. A header that is itself damaged loses no record.
TEST_F(RebuildTest, SlotsPastTheHeadersCountAreToldAndOnlyRecordsAreKept) {
  const std::vector<std::string> rows{WorkRecord("a", "1", ""), WorkRecord("b", "2", ""), WorkRecord("c", "3", "")};
  MakeWork(rows);
  const std::string dat = ReadWholeFile("Work.DAT");
  const std::string zeros(kLength, '\0');
  const std::string header = dat.substr(0, kLength), slots = dat.substr(kLength);
  std::string counts_two = header;  // SlotCount 2: the third record lies past the count
  counts_two[8] = 2;
  std::string damaged = header;  // RecordLength 0
  damaged[12] = 0;
  const struct {
    const char* name;
    std::string file;
    size_t records;
    bool trusted;
    int64_t beyond, beyond_kept, blank;
  } cases[] = {
      {"ten zero slots after the last", dat + std::string(10 * kLength, '\0'), 3, true, 10, 0, 0},
      {"a record past the count", counts_two + slots + zeros, 3, true, 2, 1, 0},
      {"a slot of zeros within the count", header + slots.substr(0, kLength) + zeros + slots.substr(2 * kLength), 2,
       true, 0, 0, 1},
      {"a damaged header", damaged + slots + zeros + zeros, 3, false, 5, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    WriteWholeFile("Work.DAT", c.file);
    RebuildReport report;
    RebuildFileSet("Work", kLength, 3, kKeys, &FieldKey, &report);
    ASSERT_TRUE(st::StoreOk) << st::StoreError;
    EXPECT_EQ(report.header_trusted, c.trusted);
    EXPECT_EQ(report.beyond, c.beyond);
    EXPECT_EQ(report.beyond_kept, c.beyond_kept);
    EXPECT_EQ(report.blank_slots, c.blank);
    EXPECT_EQ(report.records, static_cast<int64_t>(c.records));
    const Contents rebuilt = Rebuilt();
    ASSERT_EQ(rebuilt.records.size(), c.records);
    for (const auto& [n, record] : rebuilt.records) EXPECT_NE(record, zeros);
  }
}

// An administrator rebuilding as root a practice whose files are its own user's leaves
// files of that user, group and mode, the list of dropped records too.
TEST_F(RebuildTest, TheNewFilesTakeTheOwnerGroupAndModeOfTheOldOnes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as an administrator runs it";
  MakeWork({WorkRecord("a", "same", ""), WorkRecord("b", "same", "")});
  ASSERT_EQ(chown("Work.DAT", 4321, 4322), 0);
  ASSERT_EQ(chmod("Work.DAT", 0640), 0);
  ASSERT_EQ(chown("Work.IX", 4321, 4323), 0);
  ASSERT_EQ(chmod("Work.IX", 0600), 0);
  Rebuild();
  ASSERT_TRUE(st::StoreOk) << st::StoreError;
  const struct {
    const char* file;
    uid_t owner;
    gid_t group;
    mode_t mode;
  } expected[] = {{"Work.DAT", 4321, 4322, 0640}, {"Work.IX", 4321, 4323, 0600}, {"Work.MSG", 4321, 4322, 0640}};
  for (const auto& e : expected) {
    struct stat st;
    ASSERT_EQ(stat(e.file, &st), 0) << e.file;
    EXPECT_EQ(st.st_uid, e.owner) << e.file;
    EXPECT_EQ(st.st_gid, e.group) << e.file;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.file;
  }
  EXPECT_EQ(Rebuilt().records.size(), 1u);
}

// A user who could not give the new files their owner is refused before anything changes.
TEST_F(RebuildTest, ARebuildThatCouldNotKeepTheOwnerIsRefusedBeforeItChangesAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  MakeWork({WorkRecord("a", "1", "")});
  ASSERT_EQ(chmod(".", 0777), 0);
  for (const char* file : {"Work.DAT", "Work.IX"}) {
    ASSERT_EQ(chown(file, 4321, 4322), 0);
    ASSERT_EQ(chmod(file, 0666), 0);
  }
  const auto files = DirectoryFiles();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    RebuildReport report;
    RebuildFileSet("Work", kLength, 3, kKeys, &FieldKey, &report);
    const bool refused = !st::StoreOk && st::StoreError == st::kDosFailure &&
                         st::StoreDosError == platform::kDosAccessDenied &&
                         report.problem.find("owner 4321 and group 4322") != std::string::npos;
    _exit(refused ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(DirectoryFiles() == files);
}

// ---- The program's own databases -------------------------------------------------

class RebuildDatabasesTest : public records::testing::DatabasesTest {};

// A rebuild that failed part way leaves a database that neither Velmora nor an import
// opens (what they stored would be lost when the rebuild is finished from the save
// file): the one line names the command that finishes it, and that gives back every call.
TEST_F(RebuildDatabasesTest, AnUnfinishedRebuildIsRefusedByEveryOpenUntilItIsFinished) {
  using records::testing::Patient;
  for (const char* name : {"Adams", "Baker", "Clark", "Davis"}) ASSERT_TRUE(records::AddPatient(Patient(name)));
  const Contents patients = ContentsOf(records::PatientFiles);
  ASSERT_TRUE(records::ClosePatientFiles());
  int refused = 0;
  for (int64_t write = 1; write < 40; ++write) {
    SCOPED_TRACE(write);
    platform::SetFaultPlan({.fail_write_at = write});
    RebuildPatientFileSet(records::kPatientFileName);
    const bool rebuilt = st::StoreOk;
    platform::ClearFaults();
    if (rebuilt) break;
    const records::DatabaseOpen opened = records::OpenPatientFiles();
    if (FileLength("Patient.SAV") >= 0) {
      ++refused;
      EXPECT_FALSE(opened.opened);
      EXPECT_EQ(records::PatientFiles, nullptr);
      EXPECT_NE(opened.failure_line.find("rebuild was not finished"), std::string::npos) << opened.failure_line;
      EXPECT_NE(opened.failure_line.find("velmora-db rebuild patients"), std::string::npos);
    }
    if (opened.opened) {
      ASSERT_TRUE(records::ClosePatientFiles());
    }
    RebuildPatientFileSet(records::kPatientFileName);
    ASSERT_TRUE(st::StoreOk) << st::StoreError;
    ASSERT_TRUE(records::OpenPatientFiles().opened);
    EXPECT_EQ(ContentsOf(records::PatientFiles), patients);
    ASSERT_TRUE(records::ClosePatientFiles());
  }
  EXPECT_GT(refused, 5);
}

TEST_F(RebuildDatabasesTest, TheOpenDatabaseIsClosedRebuiltAndOpenedAgain) {
  using records::testing::Patient;
  for (const char* name : {"Adams", "Baker", "adams"}) ASSERT_TRUE(records::AddPatient(Patient(name)));
  ASSERT_TRUE(records::AddPharmacy(records::testing::Pharmacy("Acme")));
  const Contents patients = ContentsOf(records::PatientFiles);
  const Contents pharmacies = ContentsOf(records::PharmacyFiles);

  platform::SetFaultPlan({.fail_write_at = 1});
  EXPECT_FALSE(RebuildPatientFiles());
  platform::ClearFaults();
  // Reopening the database sets the status too; the rebuild's failure is put back afterwards, so
  // it is what the caller sees here.
  EXPECT_FALSE(st::StoreOk);

  // Works from whatever the failed attempt left, whether or not the database could be opened
  // again.
  ASSERT_TRUE(RebuildPatientFiles()) << st::StoreError;
  ASSERT_NE(records::PatientFiles, nullptr);
  // Without deleted records the copy keeps every number, so contents and index entries must match
  // exactly.
  EXPECT_EQ(ContentsOf(records::PatientFiles), patients);
  records::PatientRecord found{};
  st::RecordNumber n = 0;
  std::string key = records::PatientKey(Patient("Baker"), 1);
  ASSERT_TRUE(records::SearchPatient(found, n, 1, key));
  EXPECT_EQ(found.LastName.Get(), "Baker");
  EXPECT_TRUE(records::AddPatient(Patient("Clark")));  // open for writing, as before

  ASSERT_TRUE(RebuildPharmacyFiles()) << st::StoreError;
  EXPECT_EQ(ContentsOf(records::PharmacyFiles), pharmacies);
  EXPECT_EQ(FileLength("Patient.SAV"), -1);
  EXPECT_EQ(FileLength("Pharm.SAV"), -1);
}

}  // namespace
}  // namespace velmora::maintenance

namespace velmora::maintenance {
namespace {

// A power cut at any write or commit of a rebuild, whatever reached the disk and in
// whatever order, loses no record: the rebuild run again after it gives back the whole
// file set, and a finished rebuild stays finished, its save file gone for good.
TEST_F(RebuildTest, APowerCutAtAnyStepLosesNoRecord) {
  // Rows 3 and 9 are deleted, leaving 28 records that the rebuild numbers 1 to 28. Rebuilding that
  // result changes nothing, so one expected value fits after any number of rebuilds.
  std::vector<std::string> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(WorkRecord("n" + std::to_string(i % 5), "u" + std::to_string(i), ""));
  MakeWork(rows, {3, 9});
  const auto files = DirectoryFiles();
  Rebuild();
  ASSERT_TRUE(st::StoreOk);
  const Contents expected = Rebuilt();
  int64_t cuts = 0;
  // Moves the power cut one event later each time, until a rebuild finishes before its cut is due.
  for (int64_t event = 1;; ++event) {
    bool reached = false;
    // Each event is tried twice: once with everything uncommitted lost, once with a random part of
    // it having reached the disk.
    for (const platform::PowerCut cut : {platform::PowerCut{platform::CutMode::kLoseAll, 0, false},
                                         platform::PowerCut{platform::CutMode::kRandomSubset, uint64_t(event), true}}) {
      SCOPED_TRACE("event " + std::to_string(event) + " mode " + std::to_string(static_cast<int>(cut.mode)));
      for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
      for (const auto& [name, bytes] : files) WriteWholeFile(name, bytes);
      platform::StartPowerCutRecording();
      platform::SetFaultPlan({.power_off_at_event = event});
      Rebuild();
      // Saved at once, because restarting the store below can change the status.
      const bool finished = st::StoreOk;
      reached = platform::Counters().events >= event;
      st::testing::CutThePower(cut);
      st::InitStore(false, st::kProgramHeapReserve, st::kProgramEmsPages);
      // A rebuild that reported success must already be complete on the disk, before another
      // rebuild could repair anything.
      if (finished) {
        EXPECT_EQ(FileLength("Work.SAV"), -1);
        EXPECT_EQ(Rebuilt(), expected);
      }
      // Run after finished and interrupted rebuilds alike; both must lead to the same full set.
      Rebuild();
      ASSERT_TRUE(st::StoreOk) << st::StoreError;
      EXPECT_EQ(Rebuilt(), expected);
      ++cuts;
    }
    if (!reached) break;
  }
  // Makes sure the loop really went through several events rather than stopping at the start.
  EXPECT_GT(cuts, 10);
}

}  // namespace
}  // namespace velmora::maintenance
