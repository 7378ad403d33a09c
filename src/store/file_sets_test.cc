#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/faults.h"
#include "store/coding.h"
#include "store/filesets.h"
#include "store/operation.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

using testing::FileLength;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

class FileSetTest : public testing::StoreTest {};

TEST_F(FileSetTest, OperationsNeedAStartedStoreAndAnOpenFileSet) {
  Make("Set", 30);
  FileSet fs = Open("Set");
  FileSet stale = fs;
  CloseFileSet(fs);
  EXPECT_TRUE(StoreOk);
  EXPECT_EQ(fs, nullptr);
  CloseFileSet(fs);
  EXPECT_EQ(StoreError, kInvalidFileSet);  // closing the nil variable again
  EXPECT_EQ(UsedRecords(stale), 0);
  EXPECT_EQ(StoreError, kInvalidFileSet);  // a closed handle
  CloseFileSet(stale);
  EXPECT_EQ(StoreError, kNotOpen);
  FileSet nil = nullptr;
  EXPECT_EQ(RecordLength(nil), 0);
  EXPECT_EQ(StoreError, kInvalidFileSet);

  fs = Open("Set");
  ExitStore();
  ASSERT_TRUE(StoreOk);
  EXPECT_FALSE(StoreInitialised());
  EXPECT_EQ(UsedRecords(fs), 0);
  EXPECT_EQ(StoreError, kNotInitialised);
  ExitStore();
  EXPECT_EQ(StoreError, kNotInitialised);
  MakeFileSet("Other", 30, 0, nullptr);
  EXPECT_EQ(StoreError, kNotInitialised);
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  EXPECT_TRUE(StoreOk);
}

TEST_F(FileSetTest, KeyNumberMustNameAnIndex) {
  Make("Set", 30, {{10, 0}, {5, 1}});
  FileSet fs = Open("Set");
  EXPECT_EQ(KeyCount(fs), 2);
  for (int k : {0, 3, -1}) {
    EXPECT_FALSE(EnterKeyOperation(fs, k));
    EXPECT_EQ(StoreError, kBadKeyNumber);
    LeaveOperation(fs);
  }
  EXPECT_TRUE(EnterKeyOperation(fs, 2));
  LeaveOperation(fs);
  CloseFileSet(fs);
}

TEST_F(FileSetTest, MakeChecksItsArgumentsBeforeTouchingAnyFile) {
  Make("Set", 21);
  const std::string before = ReadWholeFile("Set.DAT");
  KeyDescription keys[101] = {};
  for (auto& k : keys) k = {10, 0};
  struct Case {
    const char* what;
    int32_t record_length;
    int16_t num_keys;
    uint8_t key_length;
    int16_t status;
  };
  for (const Case c : {Case{"record length 20", 20, 1, 10, kRecordTooShort},
                       Case{"101 keys", 30, 101, 10, kTooManyKeys},
                       Case{"key length 31", 30, 1, 31, kBadKeyLength},
                       Case{"key length 0", 30, 1, 0, kBadKeyLength}}) {
    SCOPED_TRACE(c.what);
    keys[0].KeyLength = c.key_length;
    MakeFileSet("Set", c.record_length, c.num_keys, keys);
    EXPECT_EQ(StoreError, c.status);
    EXPECT_EQ(ReadWholeFile("Set.DAT"), before);
    EXPECT_EQ(FileLength("Set.IX"), -1);
  }
}

TEST_F(FileSetTest, MakeReplacesEveryFileOfTheName) {
  Make("Set", 30, {{10, 0}});
  WriteWholeFile("Set.DIA", "leftover journal");
  Make("Set", 50);
  EXPECT_EQ(FileLength("Set.DAT"), 50);
  EXPECT_EQ(FileLength("Set.IX"), -1);
  EXPECT_EQ(FileLength("Set.DIA"), -1);
}

TEST_F(FileSetTest, NamesLoseTheirBlanksAndGetTheirExtensions) {
  Make("Se t", 30, {{4, 0}});
  EXPECT_EQ(FileLength("Set.DAT"), 30);
  FileSet fs = Open(" S e t ");
  CloseFileSet(fs);
  Make("Data;Keys.old", 30, {{4, 0}});
  EXPECT_EQ(FileLength("Data.DAT"), 30);
  EXPECT_EQ(FileLength("Keys.IX"), 2 * 0 + 812);
  fs = Open("Data;Keys", true);
  EXPECT_EQ(FileLength("Data.DIA"), 1);
  CloseFileSet(fs);

  struct Case {
    std::string name;
    const char* ext;
    std::string path;
  };
  for (const Case& c : {Case{"C:\\Patient", "DAT", "C:\\Patient.DAT"}, Case{"Patient.OLD", "IX", "Patient.IX"},
                        Case{"dir.v2\\Patient", "DIA", "dir.v2\\Patient.DIA"},
                        Case{"./Pharm", "DAT", "./Pharm.DAT"}, Case{"Pharm.", "IX", "Pharm.IX"},
                        Case{std::string(70, 'a'), "DAT", std::string(64, 'a')},
                        Case{"", "DAT", ".DAT"}}) {
    EXPECT_EQ(ForceExtension(c.name, c.ext), c.path) << c.name;
  }
}

TEST_F(FileSetTest, SaveModeKeepsAOneByteJournalAndAPlainOpenErasesIt) {
  Make("Set", 30);
  FileSet fs = Open("Set", true);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  CloseFileSet(fs);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  fs = Open("Set", false, true);  // read-only leaves it
  CloseFileSet(fs);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  fs = Open("Set");
  EXPECT_EQ(FileLength("Set.DIA"), -1);
  CloseFileSet(fs);
}

TEST_F(FileSetTest, ReopeningGivesBackEveryRecordAndHeader) {
  Make("Set", 64, {{30, 0}, {8, 1}});
  FileSet fs = Open("Set");
  RecordNumber n = 0;
  for (int i = 0; i < 40; ++i) AddRecord(fs, n, Record(fs, "record " + std::to_string(i)).data());
  for (RecordNumber d : {3, 17, 40}) DeleteRecord(fs, d);
  CloseFileSet(fs);
  const std::string dat = ReadWholeFile("Set.DAT"), ix = ReadWholeFile("Set.IX");
  fs = Open("Set");
  EXPECT_EQ(UsedRecords(fs), 37);
  std::string back(64, '\0');
  GetRecord(fs, 39, back.data());
  EXPECT_EQ(back, Record(fs, "record 38"));
  CloseFileSet(fs);
  EXPECT_EQ(ReadWholeFile("Set.DAT"), dat);
  EXPECT_EQ(ReadWholeFile("Set.IX"), ix);
}

TEST_F(FileSetTest, UncleanDataHeaderIsRefusedUntilRebuilt) {
  Make("Set", 30);
  FileSet fs = Open("Set");
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  AbandonStore();  // the program dies without closing
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  fs = nullptr;
  OpenFileSet(fs, "Set", false, false, false, false);
  EXPECT_EQ(StoreError, kNotClosedCleanly);
  EXPECT_EQ(fs, nullptr);
}

TEST_F(FileSetTest, MissingFilesAndAbsurdHeaders) {
  FileSet fs = nullptr;
  OpenFileSet(fs, "Nothing", false, false, true, false);
  EXPECT_EQ(StoreError, kFileNotFound);
  EXPECT_EQ(FileLength("Nothing.DIA"), -1);  // the journal made for it is gone again

  Make("Set", 30, {{10, 0}});
  std::remove("Set.IX");
  OpenFileSet(fs, "Set", false, false, false, false);
  EXPECT_EQ(StoreError, kNotClosedCleanly);

  Make("Set", 30);
  std::string dat = ReadWholeFile("Set.DAT");
  EncodeInt32(reinterpret_cast<uint8_t*>(&dat[16]), 101);
  WriteWholeFile("Set.DAT", dat);
  OpenFileSet(fs, "Set", false, false, false, false);
  EXPECT_EQ(StoreError, kHeaderTooManyKeys);

  for (const std::pair<size_t, int32_t>& patch :
       {std::pair<size_t, int32_t>{12, 5}, {12, 1 << 30}, {8, -4}, {4, 9}}) {
    Make("Set", 30);
    dat = ReadWholeFile("Set.DAT");
    EncodeInt32(reinterpret_cast<uint8_t*>(&dat[patch.first]), patch.second);
    WriteWholeFile("Set.DAT", dat);
    OpenFileSet(fs, "Set", false, false, false, false);
    EXPECT_EQ(StoreError, kDamagedStructure) << patch.first << " " << patch.second;
  }
  EXPECT_EQ(FirstOpen(), nullptr);
}

// Each DOS failure reaches the caller as the store's status, with the DOS error and
// function kept for the report.
TEST_F(FileSetTest, DosErrorsMapToStatuses) {
  Make("Set", 30);
  FileSet fs = Open("Set");
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  struct Case {
    const char* what;
    platform::FaultPlan plan;
    int16_t status;
    int16_t dos_error;
    int16_t dos_function;
    bool grow = false;  // a full disk refuses only growth: the record is added, not put
  };
  platform::FaultPlan denied;
  denied.fail_write_at = 1;
  denied.fail_write_error = 5;
  platform::FaultPlan bad_handle = denied;
  bad_handle.fail_write_error = 6;
  platform::FaultPlan short_write;
  short_write.short_write_at = 1;
  platform::FaultPlan full;
  full.disk_full_after = 10;
  platform::FaultPlan lost;
  lost.medium_lost = true;
  for (const Case& c : {Case{"access denied", denied, kDosFailure, 5, 0x4000},
                        Case{"invalid handle", bad_handle, kInvalidHandle, 6, 0x4000},
                        Case{"short write", short_write, kDiskFull, 0, 0x4000},
                        Case{"disk full", full, kDiskFull, 0, 0x4000, true},
                        Case{"drive not ready", lost, kDriveNotReady, 21, 0x4200}}) {
    SCOPED_TRACE(c.what);
    platform::SetFaultPlan(c.plan);
    if (c.grow) {
      AddRecord(fs, n, Record(fs, "added").data());
    } else {
      PutRecord(fs, 1, Record(fs, "changed").data());
    }
    EXPECT_FALSE(StoreOk);
    EXPECT_EQ(StoreError, c.status);
    EXPECT_EQ(StoreDosError, c.dos_error);
    EXPECT_EQ(StoreDosFunction, c.dos_function);
    platform::ClearFaults();
  }
  CloseFileSet(fs);
  // On a file set opened read-only, a DOS failure is 10397.
  fs = Open("Set", false, true);
  PutRecord(fs, 1, Record(fs, "changed").data());
  EXPECT_EQ(StoreError, kReadOnlyDosFailure);
  EXPECT_EQ(StoreDosError, 5);
  CloseFileSet(fs);
  // Opening a missing file reports the open function with its access mode.
  OpenFileSet(fs, "Missing", false, false, false, false);
  EXPECT_EQ(StoreDosError, 2);
  EXPECT_EQ(StoreDosFunction, 0x3D02);
}

TEST_F(FileSetTest, AFileSetOpenElsewhereIsRefusedAndLeftAlone) {
  Make("Set", 30, {{10, 0}});
  FileSet fs = Open("Set", true);
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  const std::string dat = ReadWholeFile("Set.DAT"), ix = ReadWholeFile("Set.IX");

  FileSet second = nullptr;
  for (bool save : {false, true}) {
    OpenFileSet(second, "Set", false, false, save, false);
    EXPECT_EQ(StoreError, kDosFailure);
    EXPECT_EQ(StoreDosError, 32);
    EXPECT_EQ(second, nullptr);
  }
  MakeFileSet("Set", 30, 0, nullptr);
  EXPECT_EQ(StoreError, kDosFailure);

  const pid_t child = fork();
  if (child == 0) {
    AbandonStore();
    InitStore(false, kProgramHeapReserve, kProgramEmsPages);
    FileSet other = nullptr;
    OpenFileSet(other, "Set", false, false, false, false);
    const bool refused = StoreError == kDosFailure && StoreDosError == 32;
    MakeFileSet("Set", 30, 0, nullptr);
    _exit(refused && StoreError == kDosFailure ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWholeFile("Set.DAT"), dat);
  EXPECT_EQ(ReadWholeFile("Set.IX"), ix);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  CloseFileSet(fs);
  EXPECT_TRUE(StoreOk);
}

TEST_F(FileSetTest, ExitStoreClosesEveryOpenFileSet) {
  Make("One", 30);
  Make("Two", 30, {{5, 0}});
  FileSet one = Open("One"), two = Open("Two");
  RecordNumber n = 0;
  AddRecord(one, n, Record(one, "x").data());
  AddRecord(two, n, Record(two, "y").data());
  ExitStore();
  ASSERT_TRUE(StoreOk);
  EXPECT_EQ(ReadWholeFile("One.DAT")[20], 0);
  EXPECT_EQ(ReadWholeFile("Two.DAT")[20], 0);
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  one = Open("One");
  EXPECT_EQ(UsedRecords(one), 1);
  CloseFileSet(one);
}

TEST(StatusTable, EveryCodeHasAMeaningAndAClass) {
  struct Case {
    int code;
    int16_t error_class;
  };
  for (const Case c : {Case{0, 0}, Case{9900, 1}, Case{9903, 1}, Case{10200, 1}, Case{10299, 1}, Case{10410, 1},
                       Case{10110, 2}, Case{10397, 2}, Case{10001, 3}, Case{10004, 3}, Case{10009, 3},
                       Case{9901, 4}, Case{10000, 4}, Case{10010, 4}, Case{10170, 4}, Case{10175, 4},
                       Case{10445, 4}, Case{9512, 4}}) {
    EXPECT_EQ(ErrorClassOf(c.code), c.error_class) << c.code;
    if (c.code != 10009 && c.code != 10299) {
      EXPECT_STRNE(StatusMeaning(c.code), "unknown status") << c.code;
    }
  }
  StoreError = 10250;
  EXPECT_EQ(StoreErrorClass(), 1);
  ClearStoreStatus();
}

}  // namespace
}  // namespace velmora::store
