#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>
#include <string>

#include "store/coding.h"
#include "store/filesets.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

using testing::FileLength;
using testing::Int32At;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

class DataFileTest : public testing::StoreTest {
 protected:
  FileSet MakeAndOpen(int32_t record_length = 40, bool save_mode = false) {
    Make("Data", record_length);
    return Open("Data", save_mode);
  }
  RecordNumber Add(FileSet fs, const std::string& text) {
    RecordNumber n = 0;
    AddRecord(fs, n, Record(fs, text).data());
    EXPECT_TRUE(StoreOk) << StoreError;
    return n;
  }
};

TEST_F(DataFileTest, NewDataFileHoldsOnlyTheHeaderSlot) {
  Make("Data", 40);
  const std::string bytes = ReadWholeFile("Data.DAT");
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(Int32At(bytes, 0), -1);  // FirstFree
  EXPECT_EQ(Int32At(bytes, 4), 0);   // FreeCount
  EXPECT_EQ(Int32At(bytes, 8), 0);   // SlotCount
  EXPECT_EQ(Int32At(bytes, 12), 40);
  EXPECT_EQ(Int32At(bytes, 16), 0);  // KeyCount
  EXPECT_EQ(bytes.substr(20), std::string(20, '\0'));
  EXPECT_EQ(FileLength("Data.IX"), -1);  // no keys, no index file
}

TEST_F(DataFileTest, DeletedSlotsFormAChainReusedLastInFirstOut) {
  FileSet fs = MakeAndOpen();
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Add(fs, "record " + std::to_string(i)), i);
  DeleteRecord(fs, 3);
  ASSERT_TRUE(StoreOk);
  DeleteRecord(fs, 5);
  ASSERT_TRUE(StoreOk);
  FlushFileSet(fs);
  const std::string bytes = ReadWholeFile("Data.DAT");
  EXPECT_EQ(Int32At(bytes, 0), 5);
  EXPECT_EQ(Int32At(bytes, 4), 2);
  EXPECT_EQ(Int32At(bytes, 5 * 40), 3);
  EXPECT_EQ(Int32At(bytes, 3 * 40), -1);
  EXPECT_EQ(bytes.substr(5 * 40 + 4, 8), "record 5");  // old contents kept
  EXPECT_EQ(Add(fs, "a"), 5);
  EXPECT_EQ(Add(fs, "b"), 3);
  EXPECT_EQ(Add(fs, "c"), 11);
  std::string back(40, '\0');
  GetRecord(fs, 5, back.data());
  EXPECT_EQ(back, Record(fs, "a"));
  CloseFileSet(fs);
  EXPECT_EQ(FileLength("Data.DAT"), 12 * 40);
}

TEST_F(DataFileTest, UsedRecordsCountsWhateverTheOrder) {
  FileSet fs = MakeAndOpen();
  for (int i = 1; i <= 10; ++i) Add(fs, "r");
  for (RecordNumber n : {7, 2, 9, 4}) DeleteRecord(fs, n);
  EXPECT_EQ(UsedRecords(fs), 6);
  EXPECT_EQ(RecordLength(fs), 40);
}

TEST_F(DataFileTest, RecordZeroAndPastTheEnd) {
  FileSet fs = MakeAndOpen();
  Add(fs, "one");
  std::string buffer(40, '\0');
  GetRecord(fs, 2, buffer.data());
  EXPECT_EQ(StoreError, kReadPastEnd);
  PutRecord(fs, 0, buffer.data());
  EXPECT_EQ(StoreError, kPutRecordZero);
  DeleteRecord(fs, 0);
  EXPECT_EQ(StoreError, kDeleteRecordZero);
  GetRecord(fs, 0, buffer.data());  // slot 0 is the header slot
  EXPECT_TRUE(StoreOk);
  EXPECT_EQ(Int32At(buffer, 12), 40);
}

// A data file large enough to be read through a map (docs/platform.md), cut by another
// program while open: a record past the cut is a read past the end, as it is for a file
// read through the system, and the records before the cut still read.
TEST_F(DataFileTest, ARecordCutAwayBeneathTheOpenFileIsAReadPastTheEnd) {
  FileSet fs = MakeAndOpen(400);
  for (int i = 1; i <= 400; ++i) Add(fs, "record " + std::to_string(i));
  FlushFileSet(fs);
  std::string buffer(400, '\0');
  GetRecord(fs, 390, buffer.data());
  ASSERT_TRUE(StoreOk);
  EXPECT_EQ(buffer.substr(4, 10), "record 390");
  std::string bytes = ReadWholeFile("Data.DAT");
  bytes.resize(64 * 400);  // slots 0 to 63 are left
  WriteWholeFile("Data.DAT", bytes);
  GetRecord(fs, 390, buffer.data());
  EXPECT_EQ(StoreError, kReadPastEnd);
  GetRecord(fs, 63, buffer.data());
  ASSERT_TRUE(StoreOk);
  EXPECT_EQ(buffer.substr(4, 9), "record 63");
}

TEST_F(DataFileTest, PutRecordOverwritesInPlace) {
  FileSet fs = MakeAndOpen();
  Add(fs, "one");
  Add(fs, "two");
  PutRecord(fs, 1, Record(fs, "uno").data());
  ASSERT_TRUE(StoreOk);
  std::string back(40, '\0');
  GetRecord(fs, 1, back.data());
  EXPECT_EQ(back, Record(fs, "uno"));
  EXPECT_EQ(UsedRecords(fs), 2);
}

// A free chain that leads out of range is refused before anything is handed out.
TEST_F(DataFileTest, BrokenFreeChainIsRefused) {
  struct Case {
    const char* what;
    int32_t head;
    int32_t link_of_slot_2;
  };
  for (const Case c : {Case{"head 0", 0, -1}, Case{"head past SlotCount", 9, -1}, Case{"link 0", 2, 0},
                       Case{"link past SlotCount", 2, 7}, Case{"link below -1", 2, -5},
                       Case{"chain longer than its count", 2, 1}}) {
    SCOPED_TRACE(c.what);
    FileSet fs = MakeAndOpen();
    for (int i = 0; i < 3; ++i) Add(fs, "r");
    DeleteRecord(fs, 2);
    CloseFileSet(fs);
    std::string bytes = ReadWholeFile("Data.DAT");
    EncodeInt32(reinterpret_cast<uint8_t*>(bytes.data()), c.head);
    EncodeInt32(reinterpret_cast<uint8_t*>(bytes.data() + 2 * 40), c.link_of_slot_2);
    WriteWholeFile("Data.DAT", bytes);
    fs = Open("Data");
    ASSERT_TRUE(StoreOk);
    RecordNumber n = -7;
    AddRecord(fs, n, Record(fs, "x").data());
    EXPECT_EQ(StoreError, kBrokenFreeChain);
    EXPECT_EQ(UsedRecords(fs), 2);
    CloseFileSet(fs);
  }
}

TEST_F(DataFileTest, WithoutSaveModeTheFirstChangeMarksTheFileUnclosed) {
  FileSet fs = MakeAndOpen();
  EXPECT_EQ(ReadWholeFile("Data.DAT")[20], 0);
  Add(fs, "r");
  EXPECT_EQ(ReadWholeFile("Data.DAT")[20], 1);
  EXPECT_EQ(Int32At(ReadWholeFile("Data.DAT"), 8), 0);  // the header waits for the flush
  FlushFileSet(fs);
  EXPECT_EQ(ReadWholeFile("Data.DAT")[20], 0);
  EXPECT_EQ(Int32At(ReadWholeFile("Data.DAT"), 8), 1);
  CloseFileSet(fs);
}

TEST_F(DataFileTest, SaveModeWritesTheHeaderAfterEachOperationAndNeverTheFlag) {
  FileSet fs = MakeAndOpen(40, true);
  Add(fs, "r");
  Add(fs, "s");
  DeleteRecord(fs, 1);
  const std::string bytes = ReadWholeFile("Data.DAT");
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(Int32At(bytes, 0), 1);
  EXPECT_EQ(Int32At(bytes, 8), 2);
  EXPECT_EQ(FileLength("Data.DIA"), 1);
  CloseFileSet(fs);
}

// Only a record in use can be overwritten or deleted: a slot beyond the file or one on
// the free chain is refused with nothing written, so the chain and the counts hold.
TEST_F(DataFileTest, OnlyARecordInUseCanBePutOrDeleted) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save mode" : "plain");
    FileSet fs = MakeAndOpen(40, save);
    for (const char* text : {"one", "two", "three"}) Add(fs, text);
    DeleteRecord(fs, 2);
    ASSERT_TRUE(StoreOk);
    const int64_t length = FileLength("Data.DAT");
    struct Case {
      bool put;
      RecordNumber n;
      int16_t status;
    };
    for (const Case c : {Case{false, 2, kRecordIsFree}, Case{false, 4, kNoSuchRecord},
                         Case{false, INT32_MAX, kNoSuchRecord}, Case{false, -1, kNoSuchRecord},
                         Case{true, 2, kRecordIsFree}, Case{true, 1000, kNoSuchRecord},
                         Case{true, INT32_MIN, kNoSuchRecord}}) {
      SCOPED_TRACE((c.put ? "put " : "delete ") + std::to_string(c.n));
      if (c.put) {
        PutRecord(fs, c.n, Record(fs, "misused").data());
      } else {
        DeleteRecord(fs, c.n);
      }
      EXPECT_EQ(StoreError, c.status);
      EXPECT_EQ(UsedRecords(fs), 2);
      EXPECT_EQ(FileLength("Data.DAT"), length);
      if (save) {
        EXPECT_EQ(FileLength("Data.DIA"), 1);
      }
    }
    EXPECT_EQ(Add(fs, "again"), 2);  // the chain still leads to the deleted slot
    EXPECT_EQ(Add(fs, "four"), 4);
    CloseFileSet(fs);
    fs = Open("Data");
    EXPECT_EQ(UsedRecords(fs), 4);
    CloseFileSet(fs);
  }
}

// Through a read-only open every change is refused before anything, the page buffer
// included, is touched, as a write through a handle opened for reading is refused: no
// change is acknowledged that the files do not hold.
TEST_F(DataFileTest, AReadOnlyOpenRefusesEveryChangeUpFront) {
  Make("Data", 40, {{10, 0}});
  FileSet fs = Open("Data", true);
  const RecordNumber n = Add(fs, "kept");
  AddKey(fs, 1, n, "KEPT");
  CloseFileSet(fs);
  const std::string dat = ReadWholeFile("Data.DAT"), ix = ReadWholeFile("Data.IX");
  fs = Open("Data", false, true);
  RecordNumber added = 0;
  const std::string record = Record(fs, "changed");
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"AddRecord", [&] { AddRecord(fs, added, record.data()); }},
      {"PutRecord", [&] { PutRecord(fs, n, record.data()); }},
      {"DeleteRecord", [&] { DeleteRecord(fs, n); }},
      {"AddKey", [&] { AddKey(fs, 1, n, "NEW"); }},
      {"DeleteKey", [&] { DeleteKey(fs, 1, n, "KEPT"); }},
  };
  for (int round = 0; round < 100; ++round) {  // enough AddKeys to fill the buffer many times over
    for (const auto& [what, change] : changes) {
      change();
      ASSERT_EQ(StoreError, kReadOnlyDosFailure) << what;
      EXPECT_EQ(StoreDosError, 5) << what;
    }
  }
  RecordNumber found = 0;
  FindKey(fs, 1, found, "NEW");
  EXPECT_EQ(StoreError, kKeyNotFound);
  CloseFileSet(fs);
  EXPECT_TRUE(StoreOk);
  EXPECT_EQ(ReadWholeFile("Data.DAT"), dat);
  EXPECT_EQ(ReadWholeFile("Data.IX"), ix);
}

// Counts at the end of their range end an operation with a status, not an overflow.
TEST_F(DataFileTest, ASlotCountAtItsLimitIsAFullFile) {
  Make("Data", 40);
  std::string dat = ReadWholeFile("Data.DAT");
  EncodeInt32(reinterpret_cast<uint8_t*>(dat.data()) + 8, INT32_MAX);  // SlotCount
  WriteWholeFile("Data.DAT", dat);
  FileSet fs = Open("Data");
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  EXPECT_EQ(StoreError, kDiskFull);
  EXPECT_EQ(UsedRecords(fs), INT32_MAX);
  CloseFileSet(fs);
}

}  // namespace
}  // namespace velmora::store
