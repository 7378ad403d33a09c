#include "store/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "store/coding.h"
#include "store/index_file.h"
#include "store/filesets.h"
#include "store/integrity.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/page.h"
#include "store/testing/store_fixture.h"
#include "store/testing/workload.h"
#include "store/unit.h"

namespace velmora::store {
namespace {

using testing::FileLength;
using testing::ReadWholeFile;
using testing::Snapshot;
using testing::StoreStep;
using testing::TakeSnapshot;

int32_t SlotLink(const std::string& dat, int32_t slot, int32_t record_length) {
  return testing::Int32At(dat, static_cast<size_t>(slot * record_length));
}

class JournalTest : public testing::StoreTest {
 protected:
  FileSet OpenWork(bool save_mode = true) {
    FileSet fs = nullptr;
    OpenFileSet(fs, testing::kWorkName, {.save_mode = save_mode});
    EXPECT_TRUE(StoreOk) << StoreError;
    return fs;
  }
  // Runs `steps` steps of the workload on an open file set.
  void Run(FileSet fs, testing::Workload& workload, int steps) {
    for (int i = 0; i < steps; ++i) {
      StoreStep step = workload.Next();
      ASSERT_TRUE(testing::RunStep(fs, step)) << StoreError;
      workload.Ran(step);
    }
  }
  void ExpectClean(FileSet fs) {
    const IntegrityReport report = CheckFileSet(fs);
    EXPECT_TRUE(report.Clean()) << report.problems.front();
  }
};

TEST_F(JournalTest, EverySuccessfulOperationLeavesAOneByteJournal) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  testing::Workload workload(5, 40);
  for (int i = 0; i < 400; ++i) {
    StoreStep step = workload.Next();
    ASSERT_TRUE(testing::RunStep(fs, step)) << StoreError;
    workload.Ran(step);
    ASSERT_EQ(FileLength("Work.DIA"), 1) << "after step " << i;
  }
  ExpectClean(fs);
  CloseFileSet(fs);
  EXPECT_EQ(FileLength("Work.DIA"), 1);
}

TEST_F(JournalTest, ARefusedAddKeyChangesNothing) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  AddKey(fs, 2, n, "UNIQUE");
  ASSERT_TRUE(StoreOk);
  const std::string dat = ReadWholeFile("Work.DAT"), ix = ReadWholeFile("Work.IX");
  AddKey(fs, 2, n + 1, "UNIQUE");
  EXPECT_EQ(StoreError, kEntryExists);
  EXPECT_EQ(ReadWholeFile("Work.DAT"), dat);
  EXPECT_EQ(ReadWholeFile("Work.IX"), ix);
  EXPECT_EQ(FileLength("Work.DIA"), 1);
  CloseFileSet(fs);
}

// A record added into a deleted slot journals the slot's old link; when the add fails
// the replay puts the slot back on the chain with that link.
TEST_F(JournalTest, ReusedSlotsOldLinkIsPutBackByTheReplay) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  for (int i = 0; i < 6; ++i) AddRecord(fs, n, Record(fs, "r").data());
  DeleteRecord(fs, 3);
  DeleteRecord(fs, 5);
  ASSERT_EQ(SlotLink(ReadWholeFile("Work.DAT"), 5, 40), 3);
  platform::FaultPlan plan;
  plan.fail_write_at = 2;  // the journal's record goes first, then the record itself
  platform::SetFaultPlan(plan);
  AddRecord(fs, n, Record(fs, "new").data());
  EXPECT_EQ(StoreError, kAddRecordRolledBack);
  platform::ClearFaults();
  const std::string dat = ReadWholeFile("Work.DAT");
  EXPECT_EQ(SlotLink(dat, 0, 40), 5);
  EXPECT_EQ(SlotLink(dat, 5, 40), 3);
  EXPECT_EQ(FileLength("Work.DIA"), 1);

  // The same after a power cut that lost the journal's truncation but kept the record.
  platform::StartPowerCutRecording();
  plan = {};
  plan.power_off_at_event = 5;  // journal write, commit, record, header, data commit
  platform::SetFaultPlan(plan);
  AddRecord(fs, n, Record(fs, "new").data());
  AbandonStore();
  platform::CutPower({platform::CutMode::kKeepAll, 0, false});
  platform::StopPowerCutRecording();
  EXPECT_GT(FileLength("Work.DIA"), 1);
  EXPECT_NE(SlotLink(ReadWholeFile("Work.DAT"), 5, 40), 3);  // the record landed there
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  fs = OpenWork();
  const std::string replayed = ReadWholeFile("Work.DAT");
  EXPECT_EQ(SlotLink(replayed, 0, 40), 5);
  EXPECT_EQ(SlotLink(replayed, 5, 40), 3);
  EXPECT_EQ(UsedRecords(fs), 4);
  ExpectClean(fs);
  CloseFileSet(fs);
}

TEST_F(JournalTest, ARolledBackDeleteLeavesTheRecordInUse) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  for (int i = 0; i < 3; ++i) AddRecord(fs, n, Record(fs, "r" + std::to_string(i)).data());
  const Snapshot before = TakeSnapshot(fs);
  platform::FaultPlan plan;
  plan.fail_commit_at = 2;  // the data file's commit after the slot was released
  platform::SetFaultPlan(plan);
  DeleteRecord(fs, 2);
  EXPECT_EQ(StoreError, kDeleteRecordRolledBack);
  platform::ClearFaults();
  EXPECT_EQ(SlotLink(ReadWholeFile("Work.DAT"), 2, 40), 0);
  EXPECT_EQ(TakeSnapshot(fs), before);
  CloseFileSet(fs);
}

// A full disk while AddKey splits the root (two new rows for the index file) rolls the
// split back, whatever point the disk fills up at.
TEST_F(JournalTest, DiskFullInAddKeyRollsBackWithTheIndexUnchanged) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  for (int i = 0; i < 62; ++i) AddKey(fs, 2, n, "K" + std::to_string(100 + i));
  ASSERT_TRUE(StoreOk);
  const Snapshot before = TakeSnapshot(fs);
  const std::string ix = ReadWholeFile("Work.IX");
  int rolled_back = 0;
  for (int64_t room = 0; room < 20000; room += 250) {
    platform::FaultPlan plan;
    plan.disk_full_after = room;
    platform::SetFaultPlan(plan);
    AddKey(fs, 2, n, "K999");
    platform::ClearFaults();
    if (StoreOk) break;  // enough room at last
    ++rolled_back;
    EXPECT_EQ(StoreError, kAddKeyRolledBack) << room;
    EXPECT_TRUE(TakeSnapshot(fs) == before) << room;
    EXPECT_TRUE(ReadWholeFile("Work.IX").substr(0, ix.size()) == ix) << room;
    EXPECT_EQ(FileLength("Work.DIA"), 1);
  }
  EXPECT_GE(rolled_back, 5);
  EXPECT_EQ(EntryCount(fs, 2), 63);
  ExpectClean(fs);
  CloseFileSet(fs);
}

TEST_F(JournalTest, AReadOnlyOpenRefusesAnUnfinishedJournal) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  platform::StartPowerCutRecording();
  platform::FaultPlan plan;
  plan.power_off_at_event = 6;  // a new row (3 writes), the journal and its commit, then the page
  platform::SetFaultPlan(plan);
  AddKey(fs, 2, n, "KEY");
  AbandonStore();
  platform::CutPower({platform::CutMode::kKeepAll, 0, false});
  platform::StopPowerCutRecording();
  const std::string dia = ReadWholeFile("Work.DIA");
  ASSERT_GT(dia.size(), 1u);
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  OpenFileSet(fs, testing::kWorkName, {.read_only = true});
  EXPECT_EQ(StoreError, kUnfinishedJournalReadOnly);
  EXPECT_EQ(ReadWholeFile("Work.DIA"), dia);
  fs = OpenWork(false);  // a plain open replays it, then erases it
  EXPECT_EQ(EntryCount(fs, 2), 0);
  EXPECT_EQ(FileLength("Work.DIA"), -1);
  CloseFileSet(fs);
}

// A page made writable twice in one operation has one image, its first; and it is
// dirty, so that the change reaches the disk after the journal.
TEST_F(JournalTest, APageMadeWritableIsImagedOnceAndMarkedDirty) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  AddKey(fs, 2, 7, "FIRST");
  AddKey(fs, 2, 8, "SECOND");
  ASSERT_TRUE(StoreOk) << StoreError;
  const Snapshot before = TakeSnapshot(fs);
  Page* page = testing::PageOf(fs, 2, Area(fs, 2).Root);
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->Entry->Dirty);
  ASSERT_TRUE(MakePageWritable(page).ok());
  EXPECT_TRUE(page->Entry->Dirty);
  const std::vector<uint8_t> first = fs->Journal->pending;
  // ItemCount, KeyNumber, the high half of LeftChild, 2 items of 12 + 9, PageNumber, LeftChild
  ASSERT_EQ(first.size(), size_t{14 + 2 * 21});
  EXPECT_EQ(DecodeInt16(first.data()), 2);
  EXPECT_EQ(DecodeInt32(first.data() + 6 + 2 * 21), Area(fs, 2).Root);
  SetItemCount(page, 1);
  ASSERT_TRUE(MakePageWritable(page).ok());
  EXPECT_EQ(fs->Journal->pending, first);
  Report(EndJournaledOperation(fs, Status(kDosFailure), kDeleteKeyRolledBack));
  EXPECT_EQ(StoreError, kDeleteKeyRolledBack);
  EXPECT_EQ(TakeSnapshot(fs), before);
  CloseFileSet(fs);
}

// Every page one operation takes from the free chain is journaled with its link, so a
// rollback gives back the whole chain, not only its first page.
TEST_F(JournalTest, EveryPageTakenFromTheFreeChainIsGivenBack) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork(false);
  Page* pages[3];
  for (Page*& page : pages) {
    int32_t p = 0;
    page = testing::NewPageOf(fs, 1, &p);
    SetItemCount(page, 0);
    SetLeftChild(page, 0);
    MarkPageDirty(page);
  }
  ASSERT_TRUE(ReleasePage(fs, 1, pages[2]).ok());
  ASSERT_TRUE(ReleasePage(fs, 1, pages[0]).ok());  // chain 1 -> 3 -> end
  CloseFileSet(fs);

  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "power cut" : "failure");
    fs = OpenWork();
    const Snapshot before = TakeSnapshot(fs);
    ASSERT_EQ(Area(fs, 1).FirstFree, 1);
    TakeHeaderImage(fs, 1);
    for (int i = 0; i < 2; ++i) {
      int32_t p = 0;
      Page* page = testing::NewPageOf(fs, 1, &p);
      ASSERT_NE(page, nullptr);
      SetItemCount(page, 1);
      SetLeftChild(page, 0);
      SetItemReference(page, 1, 9);
      SetItemChild(page, 1, 0);
      SetItemKey(page, 1, "NEW");
      MarkPageDirty(page);
    }
    ASSERT_EQ(Area(fs, 1).FirstFree, -1);
    if (!crash) {
      Report(EndJournaledOperation(fs, Status(kDosFailure), kAddKeyRolledBack));
      EXPECT_EQ(StoreError, kAddKeyRolledBack);
      EXPECT_EQ(TakeSnapshot(fs), before);
      CloseFileSet(fs);
    } else {
      platform::StartPowerCutRecording();
      ASSERT_TRUE(FlushPages(fs, false).ok());  // commits the journal, then overwrites the links
      AbandonStore();
      platform::CutPower({platform::CutMode::kKeepAll, 0, false});
      platform::StopPowerCutRecording();
      InitStore(false, kProgramHeapReserve, kProgramEmsPages);
      fs = OpenWork();
      EXPECT_EQ(TakeSnapshot(fs), before);
      CloseFileSet(fs);
    }
  }
}

// A failed write, a short write or a failed commit at any point of any operation rolls
// the operation back: it reports its 1000x status, the file set holds what it held
// before, and the same operation then succeeds.
TEST_F(JournalTest, AFailureAtEveryPointRollsTheOperationBack) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  testing::Workload workload(17, 70);
  int64_t failures = 0;
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    StoreStep step = workload.Next();
    const Snapshot before = TakeSnapshot(fs);
    platform::ClearFaults();
    StoreStep probe = step;
    const std::string dat = ReadWholeFile("Work.DAT"), ix = ReadWholeFile("Work.IX");
    // Count the writes and commits of the operation by running it once and undoing it
    // by a forced failure of its last commit.
    platform::FaultPlan count;
    count.fail_commit_at = 1000;
    platform::SetFaultPlan(count);
    testing::RunStep(fs, probe);
    const int64_t writes = platform::Counters().writes, commits = platform::Counters().commits;
    const Snapshot after = TakeSnapshot(fs);
    // Back to the state before it, from the files as they were.
    const auto back_to_before = [&] {
      CloseFileSet(fs);
      testing::WriteWholeFile("Work.DAT", dat);
      testing::WriteWholeFile("Work.IX", ix);
      fs = OpenWork();
    };
    back_to_before();
    enum class Kind { kWriteFails, kWriteIsShort, kCommitFails };
    struct Fault {
      Kind kind;
      const char* what;
      int64_t count;
    };
    for (const Fault f : {Fault{Kind::kWriteFails, "write fails", writes},
                          Fault{Kind::kWriteIsShort, "write is short", writes},
                          Fault{Kind::kCommitFails, "commit fails", commits}}) {
      for (int64_t at = 1; at <= f.count; ++at) {
        platform::FaultPlan plan;
        switch (f.kind) {
          case Kind::kWriteFails: plan.fail_write_at = at; break;
          case Kind::kWriteIsShort: plan.short_write_at = at; break;
          case Kind::kCommitFails: plan.fail_commit_at = at; break;
        }
        platform::SetFaultPlan(plan);
        StoreStep attempt = step;
        testing::RunStep(fs, attempt);
        platform::ClearFaults();
        if (StoreOk) {  // the fault met a step it cannot harm (a truncation is never short)
          EXPECT_TRUE(TakeSnapshot(fs) == after) << "step " << i << ": " << f.what << " at " << at;
          back_to_before();
          continue;
        }
        ++failures;
        EXPECT_EQ(ErrorClassOf(StoreError), 3) << "step " << i << ": " << f.what << " at " << at << ", status "
                                               << StoreError;
        const Snapshot got = TakeSnapshot(fs);
        EXPECT_TRUE(got == before) << "step " << i << ": " << f.what << " at " << at << "\n got    "
                                   << testing::Describe(got) << got.shape << "\n before " << testing::Describe(before)
                                   << before.shape;
        EXPECT_EQ(FileLength("Work.DIA"), 1);
      }
    }
    ASSERT_TRUE(testing::RunStep(fs, step)) << "step " << i << " after its failures: " << StoreError;
    workload.Ran(step);
    if (i % 25 == 0) ExpectClean(fs);
  }
  ExpectClean(fs);
  const Snapshot live = TakeSnapshot(fs);
  CloseFileSet(fs);
  fs = OpenWork();
  EXPECT_EQ(TakeSnapshot(fs), live);
  CloseFileSet(fs);
  EXPECT_GT(failures, 1000);
}

}  // namespace
}  // namespace velmora::store

namespace velmora::store {
namespace {

// How many commits each operation makes in save mode: the journal before anything it
// protects is overwritten, the changed file after its writes, and the journal's cut
// last. A page released in the middle of an operation commits the journal early; only
// images made after that (a deeper tree's parents) cost one commit more.
TEST_F(JournalTest, CommitsPerOperation) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  const auto commits = [&](const char* what, auto operation) {
    platform::ClearFaults();
    operation();
    EXPECT_TRUE(StoreOk) << what << ": " << StoreError;
    std::printf("commits: %-34s %lld\n", what, static_cast<long long>(platform::Counters().commits));
    return platform::Counters().commits;
  };
  EXPECT_EQ(commits("AddRecord, appended", [&] { AddRecord(fs, n, Record(fs, "a").data()); }), 3);
  for (int i = 0; i < 70; ++i) AddRecord(fs, n, Record(fs, "r").data());
  EXPECT_EQ(commits("DeleteRecord", [&] { DeleteRecord(fs, 5); }), 3);
  EXPECT_EQ(commits("AddRecord, reusing a slot", [&] { AddRecord(fs, n, Record(fs, "b").data()); }), 3);
  EXPECT_EQ(commits("AddKey, first page", [&] { AddKey(fs, 2, 1, "K100"); }), 3);
  for (int i = 1; i < 62; ++i) AddKey(fs, 2, 1 + i, "K" + std::to_string(100 + i));
  EXPECT_EQ(commits("AddKey, into a leaf", [&] { AddKey(fs, 1, 1, "A"); }), 3);
  EXPECT_EQ(commits("AddKey, splitting the root", [&] { AddKey(fs, 2, 63, "K200"); }), 3);
  EXPECT_EQ(commits("AddKey, refused as a duplicate", [&] {
              AddKey(fs, 2, 64, "K200");
              if (StoreError == kEntryExists) ClearStoreStatus();
            }),
            3);
  EXPECT_EQ(commits("DeleteKey, from a leaf", [&] { DeleteKey(fs, 1, 1, "A"); }), 3);
  const int32_t root_before = Area(fs, 2).Root;
  EXPECT_EQ(commits("DeleteKey, merging into the root", [&] { DeleteKey(fs, 2, 63, "K200"); }), 3);
  EXPECT_NE(Area(fs, 2).Root, root_before);
  EXPECT_EQ(ItemCount(testing::PageOf(fs, 2, Area(fs, 2).Root)), 62);
  ExpectClean(fs);
  CloseFileSet(fs);
}

}  // namespace
}  // namespace velmora::store

namespace velmora::store {
namespace {

TEST_F(JournalTest, AJournalThatCannotBeReplayedIsRefusedAndKept) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  CloseFileSet(fs);
  const std::string dat = ReadWholeFile("Work.DAT");
  struct Case {
    const char* what;
    std::string journal;
  };
  std::string unknown_tag("\0", 1);
  unknown_tag += std::string("\xE7\x03", 2);  // tag 999
  std::string next_tag("\0", 1);
  next_tag += std::string("\xEA\x03", 2) + std::string(60, '\0');  // tag 1002, beside the slot record's
  std::string bad_page("\0", 1);
  bad_page += std::string("\x01\x00\x07\x00\x00\x00", 6) + std::string(15 + 8, '\0');  // index 7 of 2
  for (const Case& c : {Case{"unknown tag", unknown_tag}, Case{"a tag of no kind known", next_tag},
                        Case{"page of a missing index", bad_page}}) {
    SCOPED_TRACE(c.what);
    testing::WriteWholeFile("Work.DIA", c.journal);
    OpenFileSet(fs, testing::kWorkName, {.save_mode = true});
    EXPECT_EQ(StoreError, kJournalReplayFailed);
    EXPECT_EQ(fs, nullptr);
    EXPECT_EQ(ReadWholeFile("Work.DAT"), dat);
    EXPECT_EQ(ReadWholeFile("Work.DIA").substr(1), c.journal.substr(1));  // kept for a rebuild
  }
  // A journal ended by the end tag replays what comes before it and nothing after.
  testing::WriteWholeFile("Work.DIA", std::string("\0\xD0\x07\xE7\x03", 5));
  fs = OpenWork();
  EXPECT_EQ(FileLength("Work.DIA"), 1);
  EXPECT_EQ(UsedRecords(fs), 1);
  CloseFileSet(fs);
  // A replay on a file set opened read-only is refused.
  fs = nullptr;
  OpenFileSet(fs, testing::kWorkName, {.read_only = true});
  ASSERT_TRUE(StoreOk);
  EXPECT_EQ(ReplayJournal(fs).code(), kReplayReadOnly);
  CloseFileSet(fs);
}

}  // namespace
}  // namespace velmora::store

namespace velmora::store {
namespace {

// A rollback does not hide damage: the operation reports what it found.
// An interrupted AddKey in save mode, cut by a power failure at its `event`-th write or
// commit: the journal it leaves holds the images of the work set as it stood.
void InterruptAddKey(FileSet fs, int64_t event, const std::string& key) {
  platform::StartPowerCutRecording();
  platform::FaultPlan plan;
  plan.power_off_at_event = event;
  platform::SetFaultPlan(plan);
  RecordNumber n = 0;
  AddRecord(fs, n, std::string(40, '\0').data());
  AddKey(fs, 1, n, key);
  AbandonStore();
  platform::CutPower({platform::CutMode::kLoseAll, 0, false});
  platform::StopPowerCutRecording();
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
}

// A journal must fit the set it lies beside before a byte of it is replayed: the journal
// of another copy of the set (files put back from a backup beside it) or a crafted one
// is refused with 10180, every file left as it was; the set's own journal replays.
TEST_F(JournalTest, AJournalThatDoesNotFitItsSetIsRefusedChangingNothing) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  testing::Workload workload(11, 300);
  Run(fs, workload, 600);
  CloseFileSet(fs);
  const std::string backup_dat = ReadWholeFile("Work.DAT"), backup_ix = ReadWholeFile("Work.IX");
  fs = OpenWork();
  Run(fs, workload, 600);
  // Cut each time at a later write or commit until the journal is left unfinished.
  int64_t event = 3;
  do {
    InterruptAddKey(fs, event, "ZZ" + std::to_string(event));
    ++event;
    fs = nullptr;
    if (FileLength("Work.DIA") > 1) break;
    fs = OpenWork();
  } while (event < 40);
  ASSERT_GT(FileLength("Work.DIA"), 1);
  const std::string journal = ReadWholeFile("Work.DIA");
  const std::string own_dat = ReadWholeFile("Work.DAT"), own_ix = ReadWholeFile("Work.IX");

  testing::WriteWholeFile("Work.DAT", backup_dat);
  testing::WriteWholeFile("Work.IX", backup_ix);
  OpenFileSet(fs, testing::kWorkName, {.save_mode = true});
  EXPECT_EQ(StoreError, kJournalReplayFailed);
  EXPECT_EQ(ReadWholeFile("Work.DAT"), backup_dat);
  EXPECT_EQ(ReadWholeFile("Work.IX"), backup_ix);
  EXPECT_EQ(ReadWholeFile("Work.DIA"), journal);

  // Beside its own files the same journal replays and the set is whole.
  testing::WriteWholeFile("Work.DAT", own_dat);
  testing::WriteWholeFile("Work.IX", own_ix);
  fs = OpenWork();
  EXPECT_EQ(FileLength("Work.DIA"), 1);
  ExpectClean(fs);
  const int32_t used = UsedRecords(fs);
  CloseFileSet(fs);

  // Crafted records, each refused whole: images no file of this set could have had.
  const std::string dat = ReadWholeFile("Work.DAT"), ix = ReadWholeFile("Work.IX");
  const auto header_record = [](int16_t k, std::string image, int32_t link) {
    std::string r(4, '\0');
    EncodeInt16(reinterpret_cast<uint8_t*>(r.data()), kJournalHeaderTag);
    EncodeInt16(reinterpret_cast<uint8_t*>(r.data()) + 2, k);
    image.resize(kIndexHeaderSize, '\0');
    r += image;
    std::string l(4, '\0');
    EncodeInt32(reinterpret_cast<uint8_t*>(l.data()), link);
    return r + l;
  };
  const auto with_int32 = [](std::string bytes, size_t offset, int32_t value) {
    EncodeInt32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
    return bytes;
  };
  const std::string data_header = dat.substr(0, kDataHeaderSize);
  const std::string index_header = ix.substr(0, kIndexHeaderSize);
  std::string page_far_away(4, '\0');  // one item of index 1 (K = 6), page 10^6
  EncodeInt16(reinterpret_cast<uint8_t*>(page_far_away.data()), 1);
  EncodeInt16(reinterpret_cast<uint8_t*>(page_far_away.data()) + 2, 1);
  page_far_away += std::string(2 + 15, '\0') + with_int32(std::string(8, '\0'), 0, 1000000);
  const auto slot_record = [&](int32_t n, int32_t length) {
    std::string r(kJournalSlotRecordFixed, '\0');
    EncodeInt16(reinterpret_cast<uint8_t*>(r.data()), kJournalSlotTag);
    r = with_int32(with_int32(r, 2, n), 6, length);
    return r + std::string(static_cast<size_t>(std::max(length, 0)), 'S');
  };
  struct Case {
    const char* what;
    std::string records;
  };
  for (const Case& c : {
           Case{"slot count of 2^31-1 (a 45 GB write)",
                header_record(0, with_int32(with_int32(data_header, 8, INT32_MAX), 0, INT32_MAX), -1)},
           Case{"slot count beyond the data file", header_record(0, with_int32(data_header, 8, used + 500), -2)},
           Case{"another key count", header_record(0, with_int32(data_header, 16, 3), -2)},
           Case{"another record length", header_record(0, with_int32(data_header, 12, 41), -2)},
           Case{"an entry count far from the index's", header_record(1, with_int32(index_header, 22, 5000), -2)},
           Case{"a link beyond the slots", header_record(0, with_int32(data_header, 0, 1), used + 10)},
           Case{"a page beyond the index file", page_far_away},
           Case{"a slot image of another length", slot_record(1, 39)},
           Case{"a slot image beyond the slots handed out", slot_record(testing::Int32At(dat, 8) + 1, 40)},
           Case{"a slot image of the header slot", slot_record(0, 40)},
           Case{"a good record, then a bad one",
                header_record(0, data_header, -2) + header_record(1, with_int32(index_header, 16, -3), -2)},
       }) {
    SCOPED_TRACE(c.what);
    testing::WriteWholeFile("Work.DIA", std::string(1, '\0') + c.records);
    OpenFileSet(fs, testing::kWorkName, {.save_mode = true});
    EXPECT_EQ(StoreError, kJournalReplayFailed);
    EXPECT_EQ(fs, nullptr);
    EXPECT_EQ(ReadWholeFile("Work.DAT"), dat);
    EXPECT_EQ(ReadWholeFile("Work.IX"), ix);
    EXPECT_EQ(ReadWholeFile("Work.DIA").substr(1), c.records);
  }
}

TEST_F(JournalTest, DamageStaysTheAnswerAfterARollback) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  for (int i = 0; i < 3; ++i) AddRecord(fs, n, Record(fs, "r").data());
  DeleteRecord(fs, 2);
  CloseFileSet(fs);
  std::string dat = ReadWholeFile("Work.DAT");
  EncodeInt32(reinterpret_cast<uint8_t*>(dat.data() + 2 * 40), 0);  // the free slot's link
  testing::WriteWholeFile("Work.DAT", dat);
  fs = OpenWork();
  AddRecord(fs, n, Record(fs, "x").data());
  EXPECT_EQ(StoreError, kBrokenFreeChain);
  EXPECT_EQ(ReadWholeFile("Work.DAT"), dat);
  EXPECT_EQ(FileLength("Work.DIA"), 1);
  CloseFileSet(fs);
}

// A record rewritten in place is covered by the journal: a power cut at any point of
// the write, the write torn or not, leaves the old record or the new one, never a mix.
TEST_F(JournalTest, APutRecordCutByThePowerLeavesTheOldRecordOrTheNew) {
  testing::MakeWorkFileSet();
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  const std::string old_record = Record(fs, std::string(36, 'o')), new_record = Record(fs, std::string(36, 'n'));
  AddRecord(fs, n, old_record.data());
  CloseFileSet(fs);
  const std::string dat = ReadWholeFile("Work.DAT");
  int cuts = 0;
  for (int64_t event = 1;; ++event) {
    bool reached = false;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("event " + std::to_string(event) + " seed " + std::to_string(seed));
      testing::WriteWholeFile("Work.DAT", dat);
      testing::WriteWholeFile("Work.DIA", std::string(1, '\0'));
      fs = OpenWork();
      platform::StartPowerCutRecording();
      platform::FaultPlan plan;
      plan.power_off_at_event = event;
      platform::SetFaultPlan(plan);
      PutRecord(fs, n, new_record.data());
      reached = platform::Counters().events >= event;
      testing::CutThePower({platform::CutMode::kKeepAll, seed, true});
      InitStore(false, kProgramHeapReserve, kProgramEmsPages);
      fs = OpenWork();
      ASSERT_NE(fs, nullptr);
      std::string got(40, '\0');
      GetRecord(fs, n, got.data());
      EXPECT_TRUE(got == old_record || got == new_record) << got;
      EXPECT_EQ(FileLength("Work.DIA"), 1);
      CloseFileSet(fs);
      ++cuts;
    }
    if (!reached) break;
  }
  EXPECT_GT(cuts, 6);
}

class UnitTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    testing::MakeWorkFileSet();
    fs_ = OpenWork();
    for (int i = 0; i < 5; ++i) {
      AddRecord(fs_, n_, Record(fs_, "r" + std::to_string(i)).data());
      AddKey(fs_, 1, n_, "A");
      AddKey(fs_, 2, n_, "K" + std::to_string(i));
    }
  }
  void TearDown() override {
    if (fs_ != nullptr) CloseFileSet(fs_);
    JournalTest::TearDown();
  }
  // A record of its own with both keys, in one unit still open.
  void AddInUnit(const std::string& key2) {
    ASSERT_TRUE(BeginUnit(fs_));
    AddRecord(fs_, n_, Record(fs_, key2).data());
    AddKey(fs_, 1, n_, "B");
    AddKey(fs_, 2, n_, key2);
    ASSERT_TRUE(StoreOk) << StoreError;
  }
  FileSet fs_ = nullptr;
  RecordNumber n_ = 0;
};

TEST_F(UnitTest, NothingReachesTheFilesBeforeTheEndAndThenAllOfIt) {
  const std::string dat = ReadWholeFile("Work.DAT"), ix = ReadWholeFile("Work.IX");
  AddInUnit("NEW");
  PutRecord(fs_, 1, Record(fs_, "rewritten").data());
  ASSERT_TRUE(StoreOk) << StoreError;
  std::string got(40, '\0');
  GetRecord(fs_, n_, got.data());  // the unit's own writes are read back
  EXPECT_EQ(got, Record(fs_, "NEW"));
  EXPECT_TRUE(ReadWholeFile("Work.DAT") == dat);
  EXPECT_TRUE(ReadWholeFile("Work.IX") == ix);
  EndUnit(fs_, true);
  ASSERT_TRUE(StoreOk) << StoreError;
  EXPECT_EQ(FileLength("Work.DIA"), 1);
  ExpectClean(fs_);
  const Snapshot after = TakeSnapshot(fs_);
  CloseFileSet(fs_);
  fs_ = OpenWork();
  EXPECT_TRUE(TakeSnapshot(fs_) == after);
  GetRecord(fs_, 1, got.data());
  EXPECT_EQ(got, Record(fs_, "rewritten"));
  RecordNumber found = 0;
  FindKey(fs_, 2, found, "NEW");
  EXPECT_EQ(found, n_);
}

// Without `keep`, after a refusal inside the unit, after a failing step and after a
// failing end, the file set is as it was before the unit, on disk and in memory.
TEST_F(UnitTest, AnAbandonedOrFailedUnitLeavesTheSetAsBefore) {
  const Snapshot before = TakeSnapshot(fs_);
  const std::string dat = ReadWholeFile("Work.DAT"), ix = ReadWholeFile("Work.IX");
  struct Case {
    const char* what;
    void (*fail)(FileSet fs);
    int16_t status;  // of the failing call
  };
  for (const Case& c : {
           Case{"given up", [](FileSet) {}, 0},
           Case{"a refused step", [](FileSet fs) { DeleteKey(fs, 2, 1, "ABSENT"); }, kEntryNotFound},
           Case{"a step that fails", [](FileSet fs) {
                  platform::SetFaultPlan({.medium_lost = true});  // the slot's image cannot be read
                  PutRecord(fs, 3, std::string(40, '\0').data());
                }, kPutRecordRolledBack},
           Case{"an end that fails", [](FileSet fs) {
                  platform::SetFaultPlan({.fail_commit_at = 2});
                  EndUnit(fs, true);
                }, kUnitRolledBack},
       }) {
    SCOPED_TRACE(c.what);
    AddInUnit("NEW");
    PutRecord(fs_, 2, Record(fs_, "rewritten").data());
    c.fail(fs_);
    platform::ClearFaults();
    EXPECT_EQ(StoreError, c.status);
    EndUnit(fs_, false);
    EXPECT_TRUE(StoreOk) << StoreError;
    EXPECT_TRUE(TakeSnapshot(fs_) == before);
    EXPECT_TRUE(ReadWholeFile("Work.DAT").substr(0, dat.size()) == dat);
    // Until the end nothing was written; after a replay a page's bytes past its last
    // item may keep what the unit wrote there, which nothing reads.
    EXPECT_TRUE(c.status == kUnitRolledBack || ReadWholeFile("Work.IX").substr(0, ix.size()) == ix);
    EXPECT_EQ(FileLength("Work.DIA"), 1);
    ExpectClean(fs_);
  }
  // The set goes on as though the units had never been.
  AddInUnit("LATER");
  EndUnit(fs_, true);
  EXPECT_TRUE(StoreOk) << StoreError;
  ExpectClean(fs_);
}

TEST_F(UnitTest, UnitsNeedSaveModeAndDoNotNest) {
  ASSERT_TRUE(BeginUnit(fs_));
  EXPECT_FALSE(BeginUnit(fs_));
  EXPECT_EQ(StoreError, kBusy);
  EndUnit(fs_, true);
  EXPECT_TRUE(StoreOk);
  CloseFileSet(fs_);
  fs_ = OpenWork(false);
  EXPECT_FALSE(BeginUnit(fs_));
  EXPECT_TRUE(StoreOk);
  EndUnit(fs_, true);  // nothing open: nothing to do
  EXPECT_TRUE(StoreOk);
}

// A power cut loses the names a directory was not told to keep: a set just made, and
// the journal its first open made, are kept by committing their directory.
TEST_F(JournalTest, ANewSetAndItsJournalOutliveAPowerCut) {
  platform::StartPowerCutRecording();
  testing::MakeWorkFileSet();
  ASSERT_TRUE(StoreOk);
  FileSet fs = OpenWork();
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "kept").data());
  ASSERT_TRUE(StoreOk);
  // Cut in the middle of the next change: its journal must be there to undo it.
  platform::FaultPlan plan;
  plan.power_off_at_event = 3;
  platform::SetFaultPlan(plan);
  AddRecord(fs, n, Record(fs, "cut").data());
  testing::CutThePower({platform::CutMode::kLoseAll, 0, false});
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  fs = OpenWork();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(UsedRecords(fs), 1);
  ExpectClean(fs);
  CloseFileSet(fs);
}

}  // namespace
}  // namespace velmora::store
