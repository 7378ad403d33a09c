/*
 * Drives the store through its own operations and checks both the status they leave and the files
 * found on disk. A test typically makes a set, opens it, acts on it, then compares StoreOk,
 * StoreError, file lengths or whole file contents with what is expected. The status is
 * engine-wide, so an expectation has to follow the operation it judges before another one
 * overwrites it. Trouble is staged by rewriting file bytes, by abandoning the store without a
 * close, by fault plans in the platform layer and by a forked process. A test that stops the store
 * must start it again before it opens another set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "store/coding.h"
#include "store/ems_heap.h"
#include "store/filesets.h"
#include "store/format.h"
#include "store/integrity.h"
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
  // CloseFileSet sets the caller's variable to nullptr, so a second copy is needed to keep the old
  // handle. That separates two refusals: the nil variable gives kInvalidFileSet on a close, the
  // stale handle gives kNotOpen.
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

  // ExitStore closes the set through a handle of its own, so this variable keeps its old value.
  // The later UsedRecords must answer kNotInitialised, not kInvalidFileSet: whether the store runs
  // counts before what the handle is worth.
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
  // Indexes are numbered from 1 to KeyCount, here 1 and 2, because area 0 is the data file's. The
  // values just outside, 0 and 3, and a negative one are refused. LeaveOperation is called after a
  // refused entry as well as after a granted one.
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
  // A record length of 21 is accepted here and 20 is refused below, which pins the lower limit
  // from both sides. The set has no index, so Set.IX must still be missing after each refusal.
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
  // Each case breaks one limit and keeps the other arguments valid, so the status can only come
  // from that limit. MakeRefusal runs before the name is even split into files, hence Set.DAT must
  // stay the same byte for byte.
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
  // The second make has no index, yet the old Set.IX and the stray Set.DIA must go too, since all
  // three names are held and erased whatever the new set needs. The new data file is just its
  // zero-filled first slot with the header in it, so its length equals the record length of 50.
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
  // The part after the semicolon names only the index file, and its extension "old" gives way to
  // IX. The journal takes its name from the data part, which is why Data.DIA is looked for below.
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
  // A dot counts as the start of an extension only when no separator follows it, so
  // "dir.v2\Patient" gains an extension and keeps its directory name. Unlike the names given to a
  // make or an open, a result that is too long is cut and not refused: 70 letters plus ".DAT" make
  // 74 characters, and the cut to 64 leaves letters alone.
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
  // A save-mode open makes the missing journal with a single filler byte. That length is also what
  // a later open takes as the sign of a journal with nothing to replay, so the close has to leave
  // it at 1.
  FileSet fs = Open("Set", true);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  CloseFileSet(fs);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  fs = Open("Set", false, true);  // read-only leaves it
  CloseFileSet(fs);
  EXPECT_EQ(FileLength("Set.DIA"), 1);
  // A plain open erases the journal through the handle it holds, once the data and index files
  // have been accepted. The read-only open above goes through the same step but only closes it.
  fs = Open("Set");
  EXPECT_EQ(FileLength("Set.DIA"), -1);
  CloseFileSet(fs);
}

TEST_F(FileSetTest, ReopeningGivesBackEveryRecordAndHeader) {
  Make("Set", 64, {{30, 0}, {8, 1}});
  FileSet fs = Open("Set");
  RecordNumber n = 0;
  for (int i = 0; i < 40; ++i) AddRecord(fs, n, Record(fs, "record " + std::to_string(i)).data());
  // Slots are numbered from 1, so the 40 adds fill 1 to 40 with "record 0" to "record 39". Three
  // deletions leave 37 used, and record 39 still holds "record 38".
  for (RecordNumber d : {3, 17, 40}) DeleteRecord(fs, d);
  CloseFileSet(fs);
  // The bytes are taken after the close, because a plain set's header and index pages may be newer
  // in memory until then. An open and close with no change between them must give back exactly
  // these bytes.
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
  // AbandonStore closes the handles without writing the data header, so the file still carries the
  // mark of a set that was not closed. The next open reads that mark and refuses.
  AbandonStore();  // the program dies without closing
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  // AbandonStore freed the block this pointed to. Clearing it also lets the last check show that a
  // failed open does not write to the caller's variable.
  fs = nullptr;
  OpenFileSet(fs, "Set", {});
  EXPECT_EQ(StoreError, kNotClosedCleanly);
  EXPECT_EQ(fs, nullptr);
}

TEST_F(FileSetTest, MissingFilesAndAbsurdHeaders) {
  FileSet fs = nullptr;
  // The journal is opened first, and in save mode it is made when missing. Only then does the
  // missing data file stop the open, which must delete the journal it has just made but would
  // leave one that was already there.
  OpenFileSet(fs, "Nothing", {.save_mode = true});
  EXPECT_EQ(StoreError, kFileNotFound);
  EXPECT_EQ(FileLength("Nothing.DIA"), -1);  // the journal made for it is gone again

  Make("Set", 30, {{10, 0}});
  // With one key in the data header, a missing index file is reported as kNotClosedCleanly and not
  // as kFileNotFound. OpenDataAndIndex passes on only a few causes as they are, such as a sharing
  // violation or a file that is not regular.
  std::remove("Set.IX");
  OpenFileSet(fs, "Set", {});
  EXPECT_EQ(StoreError, kNotClosedCleanly);

  Make("Set", 30);
  std::string dat = ReadWholeFile("Set.DAT");
  // The key count is read back as 101, one more than a make accepts, and is refused before any
  // area is allocated for it.
  EncodeInt32(reinterpret_cast<uint8_t*>(&dat[16]), 101);
  WriteWholeFile("Set.DAT", dat);
  OpenFileSet(fs, "Set", {});
  EXPECT_EQ(StoreError, kHeaderTooManyKeys);

  // A fresh set is 30 bytes long and has no slots. DataHeaderPlausible therefore refuses a record
  // length below the minimum or beyond those 30 bytes, a negative count, and more free slots than
  // slots.
  for (const std::pair<size_t, int32_t>& patch :
       {std::pair<size_t, int32_t>{12, 5}, {12, 1 << 30}, {8, -4}, {4, 9}}) {
    Make("Set", 30);
    dat = ReadWholeFile("Set.DAT");
    EncodeInt32(reinterpret_cast<uint8_t*>(&dat[patch.first]), patch.second);
    WriteWholeFile("Set.DAT", dat);
    OpenFileSet(fs, "Set", {});
    EXPECT_EQ(StoreError, kDamagedStructure) << patch.first << " " << patch.second;
  }
  // An open joins the list only as the last step of OpenDataAndIndex, and GiveUp takes it off
  // again on failure, so none of these refusals may leave a set behind.
  EXPECT_EQ(FirstOpen(), nullptr);
}

// Each DOS failure reaches the caller as the store's status, with the DOS error and
// function kept for the report.
TEST_F(FileSetTest, DosErrorsMapToStatuses) {
  Make("Set", 30);
  FileSet fs = Open("Set");
  RecordNumber n = 0;
  // Gives the set a record 1 for the failing writes to overwrite. An overwrite does not grow the
  // file, so only the disk-full case needs an add.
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
  // The function numbers are DOS calls with the function in the high byte: 0x40 writes and 0x42
  // moves the file position. A lost drive shows up at the seek, before any write is tried. A short
  // write and a full disk are not errors to DOS, which just reports fewer bytes written, so
  // StoreDosError stays 0 and the store itself calls it kDiskFull.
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
    // Faults are cleared inside the loop so that the next case, and the close after the last one,
    // start without them.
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
  OpenFileSet(fs, "Missing", {});
  // Error 2 is a file not found, and 0x3D02 is the DOS open call with read and write access. It
  // comes from the data file: the journal was tried first, but OpenJournal clears the notes of a
  // journal that is merely missing.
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
  // Both opens already fail at the journal, which is opened before the other files and is held
  // exclusively by the first open. DOS error 32 is the sharing violation.
  for (bool save : {false, true}) {
    OpenFileSet(second, "Set", {.save_mode = save});
    EXPECT_EQ(StoreError, kDosFailure);
    EXPECT_EQ(StoreDosError, 32);
    EXPECT_EQ(second, nullptr);
  }
  // A make without keys still tries to hold the old index file, and does so first. The refusal
  // therefore comes before anything is erased.
  MakeFileSet("Set", 30, 0, nullptr);
  EXPECT_EQ(StoreError, kDosFailure);

  const pid_t child = fork();
  if (child == 0) {
    // The child inherits a copy of the parent's store with the set open in it. It drops that copy
    // without writing anything and starts a store of its own, so the refusals it then meets come
    // from the parent's hold on the files.
    AbandonStore();
    InitStore(false, kProgramHeapReserve, kProgramEmsPages);
    FileSet other = nullptr;
    OpenFileSet(other, "Set", {});
    const bool refused = StoreError == kDosFailure && StoreDosError == 32;
    MakeFileSet("Set", 30, 0, nullptr);
    // _exit skips the exit handlers copied from the parent, among them the one that closes all
    // file sets. The child's findings reach the parent only through this exit code.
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

// A name whose three files would be cut to fit (and so become one file), would be no
// file of their own, or hold a control character is refused before any file is touched.
TEST_F(FileSetTest, NamesThatWouldMergeFilesAreRefusedUntouched) {
  // File names may have 64 characters. 62 letters plus ".DAT" make 66, and so do a directory of
  // 40, a slash and 21 letters with the extension. The directory is really made below, so that its
  // absence cannot be the cause of the refusal.
  const std::string long_name(62, 'N');
  const std::string long_path = std::string(40, 'D') + "/" + std::string(21, 'P');
  ASSERT_EQ(mkdir(std::string(40, 'D').c_str(), 0700), 0);
  // The NUL case passes its length of 3, because a plain literal would end at the NUL. "Q;" and
  // ";Q" leave the index or the data part empty, "sub/" and "a/.." end in no file name, and ".DAT"
  // has nothing left once its extension is gone.
  for (const std::string& name : {long_name, long_path, std::string("A\0B", 3), std::string(""), std::string("."),
                                  std::string("Q;"), std::string(";Q"), std::string("sub/"), std::string("a/.."),
                                  std::string(".DAT"), std::string("A\x01"), std::string("A\x7F"),
                                  std::string(200, 'x')}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    MakeFileSet(name, 30, 0, nullptr);
    EXPECT_EQ(StoreError, kBadFileSetName);
    FileSet fs = nullptr;
    // Save mode is the sternest check that nothing is touched, since such an open would otherwise
    // create a journal as its first act.
    OpenFileSet(fs, name, {.save_mode = true});
    EXPECT_EQ(StoreError, kBadFileSetName);
    EXPECT_EQ(fs, nullptr);
  }
  int entries = 0;
  // Only regular files are counted, because the directory made for the long path is still there.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 0);
  // The longest names that fit still work, in the "data;index" form too.
  Make(std::string(60, 'N'), 30, {{5, 0}});
  // Both limits are met exactly: 60 letters plus ".DAT" and 61 plus ".IX" each come to 64.
  Make(std::string(60, 'M') + ";" + std::string(61, 'I'), 30, {{5, 0}});
  EXPECT_EQ(FileLength(std::string(61, 'I') + ".IX"), PageSizeFor(5) * 1);
  // One file under two of a set's names (a hard link) is refused too; a writer already
  // finds it held by its own other open.
  Make("Set", 30, {{5, 0}});
  ASSERT_EQ(link("Set.DAT", "Alias.IX"), 0);
  FileSet fs = nullptr;
  // Read-only opens share their files, so both names open and the comparison of the two handles
  // finds the single file. The save-mode open below never gets that far: its exclusive hold on
  // Set.DAT makes its own open of Alias.IX fail with error 32.
  OpenFileSet(fs, "Set;Alias", {.read_only = true});
  EXPECT_EQ(StoreError, kBadFileSetName);
  OpenFileSet(fs, "Set;Alias", {.save_mode = true});
  EXPECT_EQ(StoreDosError, 32);
  EXPECT_EQ(fs, nullptr);
}

// Every file of an open set is held: a writer's exclusively, a reader's shared with other
// readers. A second open or a make by any form of name that reaches one of its files is
// refused while either side writes, and the first open loses nothing.
TEST_F(FileSetTest, EveryFileOfAnOpenSetIsHeld) {
  enum Mode { kPlain, kSave, kReadOnly };
  Make("Set", 30, {{10, 0}});
  Make("Other", 30, {{10, 0}});
  const std::string other_dat = ReadWholeFile("Other.DAT"), other_ix = ReadWholeFile("Other.IX");
  // Runs on across the rounds so that key names never repeat. The plain and the save round add 100
  // each, which makes K0 to K199 and 200 entries at the end.
  int added = 0;
  for (const Mode first : {kPlain, kSave, kReadOnly}) {
    FileSet fs = Open("Set", first == kSave, first == kReadOnly);
    ASSERT_TRUE(StoreOk);
    // The mixed forms reach only one file of the open set: "Other;Set" meets it at Set.IX,
    // "Set;Other" at Set.DAT. This shows that each file is held by itself and not just the set's
    // name.
    for (const char* form : {"Set", "Other;Set", "Set;Other"}) {
      for (const Mode second : {kPlain, kSave, kReadOnly}) {
        SCOPED_TRACE(std::string(form) + " modes " + std::to_string(first) + "," + std::to_string(second));
        FileSet again = nullptr;
        OpenFileSet(again, form, {.read_only = second == kReadOnly, .save_mode = second == kSave});
        // Two readers are the one pair that may share. Both sets have one key of the same length,
        // so the mixed forms open as well.
        if (first == kReadOnly && second == kReadOnly) {
          EXPECT_TRUE(StoreOk) << StoreError;
          CloseFileSet(again);
        } else {
          EXPECT_EQ(StoreError, kDosFailure);
          EXPECT_EQ(StoreDosError, 32);
          EXPECT_STREQ(StatusMeaning(StoreError, StoreDosError), "in use by another process");
          EXPECT_EQ(again, nullptr);
        }
      }
      // For "Set;Other" the make first gets hold of Other.IX and only then fails at Set.DAT. It
      // must let go of Other.IX unerased, which the comparison of both Other files at the end
      // confirms.
      MakeFileSet(form, 30, 1, std::vector<KeyDescription>{{10, 0}}.data());
      EXPECT_EQ(StoreError, kDosFailure) << form;
    }
    // The adds come after all the refused opens and makes, to show that the first open still works
    // on intact files.
    if (first != kReadOnly) {
      for (int i = 0; i < 100; ++i, ++added) {
        RecordNumber n = 0;
        AddRecord(fs, n, Record(fs, "r").data());
        AddKey(fs, 1, n, "K" + std::to_string(added));
        ASSERT_TRUE(StoreOk) << StoreError;
      }
    }
    CloseFileSet(fs);
    ASSERT_TRUE(StoreOk);
  }
  FileSet fs = Open("Set");
  EXPECT_EQ(EntryCount(fs, 1), added);
  for (int i = 0; i < added; ++i) {
    RecordNumber n = 0;
    FindKey(fs, 1, n, "K" + std::to_string(i));
    EXPECT_TRUE(StoreOk) << i;
  }
  EXPECT_TRUE(CheckFileSet(fs).Clean());
  CloseFileSet(fs);
  EXPECT_EQ(ReadWholeFile("Other.DAT"), other_dat);
  EXPECT_EQ(ReadWholeFile("Other.IX"), other_ix);
}

// A link, FIFO or directory in place of any of the three files is refused by every open
// and by a make, before anything is read or written, and nothing waits on a FIFO.
TEST_F(FileSetTest, OnlyRegularFilesAreTakenForTheFilesOfASet) {
  Make("Set", 30, {{10, 0}});
  // Save mode leaves a Set.DIA behind, so that there is a real journal to be swapped out in the
  // third round.
  FileSet fs = Open("Set", true);
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  AddKey(fs, 1, n, "X");
  CloseFileSet(fs);
  WriteWholeFile("victim", "precious data");
  enum Kind { kLink, kDangling, kFifo, kDirectory };
  for (const char* file : {"Set.DAT", "Set.IX", "Set.DIA"}) {
    const std::string kept = ReadWholeFile(file);
    ASSERT_EQ(rename(file, "kept"), 0);
    // The dangling link catches a create that would follow it: "missing" would then come into
    // being, which is checked below. The link to "victim" does the same for writes and erasures of
    // an existing file.
    for (const Kind kind : {kLink, kDangling, kFifo, kDirectory}) {
      SCOPED_TRACE(std::string(file) + " kind " + std::to_string(kind));
      const int made = kind == kLink       ? symlink("victim", file)
                       : kind == kDangling ? symlink("missing", file)
                       : kind == kFifo     ? mkfifo(file, 0600)
                                           : mkdir(file, 0700);
      ASSERT_EQ(made, 0);
      for (const bool read_only : {false, true}) {
        for (const bool save : {false, true}) {
          // With both options set, read-only wins and save mode is dropped. The plain opens here
          // must not erase Set.DIA while another file is being refused, or the rename in the
          // journal's round would fail; DropJournal runs only after all files have been accepted.
          OpenFileSet(fs, "Set", {.read_only = read_only, .save_mode = save});
          EXPECT_EQ(StoreError, kNotRegularFile);
          EXPECT_EQ(fs, nullptr);
        }
      }
      // Even with no keys asked for, the make opens all three old names, so an odd Set.IX stops it
      // too.
      MakeFileSet("Set", 30, 0, nullptr);
      EXPECT_EQ(StoreError, kNotRegularFile);
      EXPECT_EQ(ReadWholeFile("victim"), "precious data");
      EXPECT_EQ(FileLength("missing"), -1);
      ASSERT_EQ(kind == kDirectory ? rmdir(file) : unlink(file), 0);
    }
    ASSERT_EQ(rename("kept", file), 0);
    EXPECT_EQ(ReadWholeFile(file), kept);
  }
  fs = Open("Set");
  EXPECT_TRUE(CheckFileSet(fs).Clean());
  CloseFileSet(fs);
}

TEST_F(FileSetTest, ExitStoreClosesEveryOpenFileSet) {
  Make("One", 30);
  Make("Two", 30, {{5, 0}});
  FileSet one = Open("One"), two = Open("Two");
  RecordNumber n = 0;
  AddRecord(one, n, Record(one, "x").data());
  AddRecord(two, n, Record(two, "y").data());
  // Neither set is closed by the test. The header bytes and the record count read after the
  // restart show that ExitStore ran the full close for both, writing what was still in memory.
  // Both variables are stale from here on.
  ExitStore();
  ASSERT_TRUE(StoreOk);
  EXPECT_EQ(ReadWholeFile("One.DAT")[20], 0);
  EXPECT_EQ(ReadWholeFile("Two.DAT")[20], 0);
  InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  one = Open("One");
  EXPECT_EQ(UsedRecords(one), 1);
  CloseFileSet(one);
}

// Every operation answers with the status it leaves in the engine-wide numbers, the
// DOS error of a failure and its function included, and a value operation's twin with
// the value too.
TEST_F(FileSetTest, EveryOperationReturnsTheStatusItLeaves) {
  // Has to be given the result directly, with no other operation in between, because it compares
  // the returned status with the engine-wide numbers as they stand at that moment.
  const auto expect_left = [](const Status& returned, int16_t code, int16_t dos_error, const char* what) {
    EXPECT_EQ(returned.code(), code) << what;
    EXPECT_EQ(returned.dos_error(), dos_error) << what;
    EXPECT_EQ(returned, LastStatus()) << what;
    EXPECT_EQ(StoreOk, returned.ok()) << what;
    EXPECT_EQ(StoreError, returned.code()) << what;
    EXPECT_EQ(StoreDosError, returned.dos_error()) << what;
    EXPECT_EQ(StoreDosFunction, returned.dos_function()) << what;
  };
  const KeyDescription key{8, 0};
  expect_left(MakeFileSet("Set", 30, 1, &key), 0, 0, "a make");
  FileSet fs = nullptr, second = nullptr, missing = nullptr, nil = nullptr;
  expect_left(OpenFileSet(missing, "Missing", {}), kFileNotFound, platform::kDosFileNotFound, "an open of no set");
  EXPECT_EQ(missing, nullptr);
  expect_left(OpenFileSet(fs, "Set", {.save_mode = true}), 0, 0, "an open");
  expect_left(OpenFileSet(second, "Set", {}), kDosFailure, platform::kDosSharingViolation, "a second open");
  EXPECT_EQ(second, nullptr);
  RecordNumber n = 0;
  expect_left(AddRecord(fs, n, Record(fs, "x").data()), 0, 0, "an add");
  std::string buffer(30, '\0');
  expect_left(GetRecord(fs, 9, buffer.data()), kReadPastEnd, 0, "a read past the end");
  expect_left(FindKey(fs, 1, n, "ABSENT"), kKeyNotFound, 0, "a key not there");
  // Starting at -1, a value no count can have, shows that the operation really wrote its result.
  int32_t used = -1, slots = -1;
  expect_left(UsedRecords(fs, used), 0, 0, "a count");
  EXPECT_EQ(used, 1);
  expect_left(SlotCount(fs, slots), 0, 0, "the slots");
  EXPECT_EQ(slots, 1);
  // A refused count must also overwrite the value: `used` still holds 1 from the call above and
  // has to come back as 0.
  expect_left(UsedRecords(nil, used), kInvalidFileSet, 0, "a count of no set");
  EXPECT_EQ(used, 0);
  expect_left(CloseFileSet(fs), 0, 0, "a close");
  expect_left(CloseFileSet(nil), kInvalidFileSet, 0, "a close of no set");
  expect_left(OpenFileSet(fs, "Set", {.read_only = true}), 0, 0, "a read-only open");
  expect_left(AddRecord(fs, n, Record(fs, "y").data()), kReadOnlyDosFailure, platform::kDosAccessDenied,
              "an add to a read-only set");
  CloseFileSet(fs);
}

// The programs take the machine from VELMORA_EMS; StartStore starts the store on it, and
// a second start changes nothing, the expanded memory under the running buffer included.
TEST_F(FileSetTest, StartStoreStartsOnTheMachineItsSettingsName) {
  struct Named {
    const char* setting;
    ExpandedMemory machine;
  };
  // Only "0" and the lower-case "check" choose another machine. An unset, empty or unknown
  // setting, "CHECK" included, falls back to the driver.
  for (const Named n : {Named{nullptr, ExpandedMemory::kDriver}, Named{"", ExpandedMemory::kDriver},
                        Named{"1", ExpandedMemory::kDriver}, Named{"0", ExpandedMemory::kNone},
                        Named{"check", ExpandedMemory::kCheckingDriver}, Named{"CHECK", ExpandedMemory::kDriver}})
    EXPECT_EQ(ExpandedMemoryNamed(n.setting), n.machine) << (n.setting == nullptr ? "unset" : n.setting);

  struct Case {
    const char* what;
    ExpandedMemory machine;
    bool minimum_normal_slots;
    int32_t slots;  // 0: more than 8 in normal memory
  };
  // The returned number keeps the two kinds of slot apart: 300 << 16 has 300 in its upper half and
  // 0 in its lower, while 8 slots in normal memory are simply 8. Asking for the minimum of normal
  // slots makes both results exact; without it the count depends on the memory at hand, so only a
  // lower bound is checked.
  for (const Case c : {Case{"the program's on the driver", ExpandedMemory::kDriver, true, 300 << 16},
                       Case{"the program's on the checking driver", ExpandedMemory::kCheckingDriver, true, 300 << 16},
                       Case{"the program's without expanded memory", ExpandedMemory::kNone, true, 8},
                       Case{"all the normal memory gives", ExpandedMemory::kNone, false, 0}}) {
    SCOPED_TRACE(c.what);
    // StartStore refuses while a store is running, so the one from the fixture or the previous
    // case has to go first.
    ExitStore();
    StoreSettings settings = testing::TestStoreSettings();
    settings.expanded_memory = c.machine;
    settings.minimum_normal_slots = c.minimum_normal_slots;
    int32_t slots = 0;
    ASSERT_TRUE(StartStore(settings, slots).ok()) << StoreError;
    if (c.slots != 0) EXPECT_EQ(slots, c.slots);
    else EXPECT_GT(slots, 8);
    EXPECT_EQ(EmsPresent(), c.machine != ExpandedMemory::kNone);
  }
  Make("Set", 30, {{8, 0}});
  FileSet fs = Open("Set");
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "kept").data());
  AddKey(fs, 1, n, "KEPT");
  int32_t slots = -1;
  // The refusal comes before StartExpandedMemory is called, and `slots` is set to 0 even so. The
  // key and its record number found afterwards show that the running buffer and the open set were
  // left as they were.
  EXPECT_EQ(StartStore(testing::TestStoreSettings(), slots).code(), kAlreadyInitialised);
  EXPECT_EQ(slots, 0);
  RecordNumber found = 0;
  EXPECT_TRUE(FindKey(fs, 1, found, "KEPT").ok());
  EXPECT_EQ(found, n);
  CloseFileSet(fs);
}

}  // namespace
}  // namespace velmora::store
