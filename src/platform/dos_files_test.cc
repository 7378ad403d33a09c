#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/test_dir.h"

namespace velmora::platform {
namespace {

TEST(DosErrorFromErrno, MapsThePlatformTable) {
  struct Case {
    int err;
    uint16_t dos;
  };
  const Case cases[] = {
      {0, kDosOk},
      {ENOENT, kDosFileNotFound},
      {ENOTDIR, kDosPathNotFound},
      {EMFILE, kDosTooManyOpenFiles},
      {ENFILE, kDosTooManyOpenFiles},
      {EACCES, kDosAccessDenied},
      {EPERM, kDosAccessDenied},
      {EROFS, kDosAccessDenied},
      {EBADF, kDosInvalidHandle},
      {EINVAL, kDosInvalidAccess},
      {EXDEV, kDosNotSameDevice},
      {ENOMEDIUM, kDosDriveNotReady},
      {ENXIO, kDosDriveNotReady},
      {EIO, kDosGeneralFailure},
      {EEXIST, kDosGeneralFailure},
      {EWOULDBLOCK, kDosGeneralFailure},
      {ELOOP, kDosGeneralFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << "errno " << c.err;
}

class DosFilesTest : public TempDirTest {};

TEST_F(DosFilesTest, CreateWriteSeekReadTruncateRoundTrip) {
  DosHandle h = -1;
  ASSERT_EQ(DosCreate(Path("Patient.DAT").c_str(), &h), kDosOk);
  WriteAt(h, 0, "hello world");
  int64_t position = -1;
  ASSERT_EQ(DosSeek(h, 0, SeekOrigin::kEnd, &position), kDosOk);
  EXPECT_EQ(position, 11);
  ASSERT_EQ(DosSeek(h, -5, SeekOrigin::kCurrent, &position), kDosOk);
  EXPECT_EQ(position, 6);
  char buffer[32] = {};
  uint32_t done = 0;
  ASSERT_EQ(DosRead(h, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "world");  // fewer at the end of the file
  ASSERT_EQ(DosRead(h, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(done, 0u);

  ASSERT_EQ(DosSeek(h, 5, SeekOrigin::kStart, &position), kDosOk);
  ASSERT_EQ(DosWrite(h, nullptr, 0, &done), kDosOk);  // a count of 0 cuts the file
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Contents(Path("Patient.DAT")), "hello");
  EXPECT_EQ(DosClose(h), kDosInvalidHandle);

  ASSERT_EQ(DosRename(Path("Patient.DAT").c_str(), Path("Patient.SAV").c_str()), kDosOk);
  uint16_t attributes = 0xFFFF;
  EXPECT_EQ(DosGetAttributes(Path("Patient.DAT").c_str(), &attributes), kDosFileNotFound);
  ASSERT_EQ(DosGetAttributes(Path("Patient.SAV").c_str(), &attributes), kDosOk);
  EXPECT_EQ(attributes, 0);
  ASSERT_EQ(DosGetAttributes(dir_.c_str(), &attributes), kDosOk);
  EXPECT_EQ(attributes, 0x10);

  ASSERT_EQ(DosOpen(Path("Patient.SAV").c_str(), kAccessRead, false, &h), kDosOk);
  ASSERT_EQ(DosRead(h, buffer, 5, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "hello");
  EXPECT_EQ(DosWrite(h, "x", 1, &done), kDosAccessDenied);  // as DOS: opened for reading
  ASSERT_EQ(DosClose(h), kDosOk);

  ASSERT_EQ(DosDelete(Path("Patient.SAV").c_str()), kDosOk);
  EXPECT_EQ(DosGetAttributes(Path("Patient.SAV").c_str(), &attributes), kDosFileNotFound);
  EXPECT_EQ(DosDelete(Path("Patient.SAV").c_str()), kDosFileNotFound);
}

// The benchmarks' figures: every transfer and commit is counted, and so is at least
// one system call for each of them and each seek.
TEST_F(DosFilesTest, CountsTransfersCommitsAndSystemCalls) {
  DosHandle h = -1;
  ASSERT_EQ(DosCreate(Path("Patient.DAT").c_str(), &h), kDosOk);
  ResetDosCounts();
  WriteAt(h, 0, "hello world");
  int64_t position = 0;
  ASSERT_EQ(DosSeek(h, 6, SeekOrigin::kStart, &position), kDosOk);
  char buffer[8];
  uint32_t done = 0;
  ASSERT_EQ(DosRead(h, buffer, 5, &done), kDosOk);
  ASSERT_EQ(DosCommit(h), kDosOk);
  const DosCallCounts counts = DosCounts();
  EXPECT_EQ(counts.writes, 1u);
  EXPECT_EQ(counts.reads, 1u);
  EXPECT_EQ(counts.commits, 1u);
  // One pwrite, one pread, one fdatasync: a seek within the file asks the system nothing.
  EXPECT_EQ(counts.system_calls, 3u);
  ResetDosCounts();
  EXPECT_EQ(DosCounts().system_calls, 0u);
  EXPECT_EQ(DosCounts().commits, 0u);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(DosCounts().system_calls, 1u);
}

TEST_F(DosFilesTest, CreateTruncatesAndMakesOwnerOnlyFiles) {
  Put(Path("Pharm.IX"), "old contents");
  DosHandle h = -1;
  ASSERT_EQ(DosCreate(Path("Pharm.IX").c_str(), &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Contents(Path("Pharm.IX")), "");

  ASSERT_EQ(DosCreate(Path("Pharm.DAT").c_str(), &h), kDosOk);
  struct stat st;
  ASSERT_EQ(stat(Path("Pharm.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DosFilesTest, BackslashSeparatesDirectoriesAndNamesKeepTheirCase) {
  ASSERT_EQ(mkdir(Path("Sub").c_str(), 0700), 0);
  std::string dos_path = dir_ + "\\Sub\\Patient.DAT";
  DosHandle h = -1;
  ASSERT_EQ(DosCreate(dos_path.c_str(), &h), kDosOk);
  WriteAt(h, 0, "x");
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Contents(Path("Sub/Patient.DAT")), "x");
  uint16_t attributes = 0;
  EXPECT_EQ(DosGetAttributes(Path("Sub/PATIENT.DAT").c_str(), &attributes), kDosFileNotFound);
}

TEST_F(DosFilesTest, MissingFileIsTwoAndMissingDirectoryIsThree) {
  DosHandle h = -1;
  uint16_t attributes = 0;
  Put(Path("Plain"), "not a directory");
  const std::string missing_file = Path("None.DAT");
  const std::string missing_dir = Path("NoDir/None.DAT");
  const std::string under_file = Path("Plain/None.DAT");  // ENOTDIR
  EXPECT_EQ(DosOpen(missing_file.c_str(), kAccessReadWrite, false, &h), kDosFileNotFound);
  EXPECT_EQ(DosOpen(missing_dir.c_str(), kAccessReadWrite, false, &h), kDosPathNotFound);
  EXPECT_EQ(DosOpen(under_file.c_str(), kAccessRead, false, &h), kDosPathNotFound);
  EXPECT_EQ(DosCreate(missing_dir.c_str(), &h), kDosPathNotFound);
  EXPECT_EQ(DosDelete(missing_file.c_str()), kDosFileNotFound);
  EXPECT_EQ(DosDelete(missing_dir.c_str()), kDosPathNotFound);
  EXPECT_EQ(DosGetAttributes(missing_dir.c_str(), &attributes), kDosPathNotFound);
  EXPECT_EQ(DosRename(missing_file.c_str(), Path("Other").c_str()), kDosFileNotFound);
  EXPECT_EQ(DosRename(missing_dir.c_str(), Path("Other").c_str()), kDosPathNotFound);
  EXPECT_EQ(DosRename(Path("Plain").c_str(), missing_dir.c_str()), kDosPathNotFound);
}

TEST_F(DosFilesTest, RenameRefusesAnExistingTarget) {
  Put(Path("A"), "a");
  Put(Path("B"), "b");
  EXPECT_EQ(DosRename(Path("A").c_str(), Path("B").c_str()), kDosAccessDenied);
  EXPECT_EQ(Contents(Path("A")), "a");
  EXPECT_EQ(Contents(Path("B")), "b");
}

TEST_F(DosFilesTest, BadAccessAndBadHandles) {
  Put(Path("F"), "f");
  DosHandle h = -1;
  EXPECT_EQ(DosOpen(Path("F").c_str(), 1, false, &h), kDosInvalidAccess);
  EXPECT_EQ(DosOpen(Path("F").c_str(), 3, false, &h), kDosInvalidAccess);
  char b[4];
  uint32_t done = 0;
  int64_t position = 0;
  DosHandle dup = -1;
  for (DosHandle bad : {DosHandle{-1}, DosHandle{0}, DosHandle{5}, DosHandle{4000}}) {
    EXPECT_EQ(DosRead(bad, b, 1, &done), kDosInvalidHandle);
    EXPECT_EQ(DosWrite(bad, b, 1, &done), kDosInvalidHandle);
    EXPECT_EQ(DosSeek(bad, 0, SeekOrigin::kStart, &position), kDosInvalidHandle);
    EXPECT_EQ(DosCommit(bad), kDosInvalidHandle);
    EXPECT_EQ(DosDuplicate(bad, &dup), kDosInvalidHandle);
    EXPECT_EQ(DosClose(bad), kDosInvalidHandle);
  }
}

TEST_F(DosFilesTest, ThePositionMovesWithEveryTransferAndNeverBeforeTheStart) {
  DosHandle h = -1;
  ASSERT_EQ(DosCreate(Path("P").c_str(), &h), kDosOk);
  uint32_t done = 0;
  int64_t position = -1;
  ASSERT_EQ(DosWrite(h, "hello", 5, &done), kDosOk);
  ASSERT_EQ(DosSeek(h, 0, SeekOrigin::kCurrent, &position), kDosOk);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(DosSeek(h, -6, SeekOrigin::kCurrent, &position), kDosGeneralFailure);
  EXPECT_EQ(DosSeek(h, -1, SeekOrigin::kStart, &position), kDosGeneralFailure);
  ASSERT_EQ(DosSeek(h, 0, SeekOrigin::kCurrent, &position), kDosOk);
  EXPECT_EQ(position, 5);  // a refused seek moves nothing
  char buffer[8] = {};
  ASSERT_EQ(DosSeek(h, 2, SeekOrigin::kStart, &position), kDosOk);
  ASSERT_EQ(DosRead(h, buffer, 2, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "ll");
  ASSERT_EQ(DosSeek(h, 0, SeekOrigin::kCurrent, &position), kDosOk);
  EXPECT_EQ(position, 4);
  ASSERT_EQ(DosSeek(h, 100, SeekOrigin::kStart, &position), kDosOk);
  ASSERT_EQ(DosWrite(h, "x", 1, &done), kDosOk);
  EXPECT_EQ(Contents(Path("P")), std::string("hello") + std::string(95, '\0') + "x");
  // The end is the file's, even where it was moved past these services.
  ASSERT_EQ(truncate(Path("P").c_str(), 200), 0);
  ASSERT_EQ(DosSeek(h, -10, SeekOrigin::kEnd, &position), kDosOk);
  EXPECT_EQ(position, 190);
  ASSERT_EQ(DosClose(h), kDosOk);
}

TEST_F(DosFilesTest, DuplicateSharesThePositionAndOutlivesTheOriginal) {
  DosHandle h = -1;
  DosHandle dup = -1;
  ASSERT_EQ(DosCreate(Path("J.DIA").c_str(), &h), kDosOk);
  ASSERT_EQ(DosDuplicate(h, &dup), kDosOk);
  EXPECT_NE(dup, h);
  uint32_t done = 0;
  ASSERT_EQ(DosWrite(h, "ab", 2, &done), kDosOk);
  ASSERT_EQ(DosWrite(dup, "cd", 2, &done), kDosOk);
  ASSERT_EQ(DosCommit(dup), kDosOk);
  ASSERT_EQ(DosClose(dup), kDosOk);  // the store's commit fallback: close a duplicate
  ASSERT_EQ(DosWrite(h, "e", 1, &done), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Contents(Path("J.DIA")), "abcde");
  EXPECT_TRUE(DosHasCommit());
}

TEST_F(DosFilesTest, TooManyOpenFiles) {
  Put(Path("F"), "f");
  DosHandle h = -1;
  int opened = 0;
  while (DosOpen(Path("F").c_str(), kAccessRead, false, &h) == kDosOk) ++opened;
  EXPECT_EQ(opened, 255);
  EXPECT_EQ(DosOpen(Path("F").c_str(), kAccessRead, false, &h), kDosTooManyOpenFiles);
  EXPECT_EQ(DosCreate(Path("G").c_str(), &h), kDosTooManyOpenFiles);
  uint16_t attributes = 0;
  EXPECT_EQ(DosGetAttributes(Path("G").c_str(), &attributes), kDosFileNotFound);
  DosCloseAll();
  EXPECT_EQ(DosOpen(Path("F").c_str(), kAccessRead, false, &h), kDosOk);
}

TEST_F(DosFilesTest, ExclusiveOpenRefusesASecondOpenInThisProcess) {
  Put(Path("Patient.DAT"), "records");
  DosHandle first = -1;
  DosHandle second = -1;
  ASSERT_EQ(DosOpen(Path("Patient.DAT").c_str(), kAccessReadWrite, true, &first), kDosOk);
  EXPECT_EQ(DosOpen(Path("Patient.DAT").c_str(), kAccessReadWrite, true, &second), kDosSharingViolation);
  EXPECT_EQ(DosOpen(Path("Patient.DAT").c_str(), kAccessRead, true, &second), kDosSharingViolation);
  // Create and delete of the locked file are refused and leave it as it was.
  EXPECT_EQ(DosCreate(Path("Patient.DAT").c_str(), &second), kDosSharingViolation);
  EXPECT_EQ(DosDelete(Path("Patient.DAT").c_str()), kDosSharingViolation);
  EXPECT_EQ(Contents(Path("Patient.DAT")), "records");
  ASSERT_EQ(DosClose(first), kDosOk);
  ASSERT_EQ(DosOpen(Path("Patient.DAT").c_str(), kAccessReadWrite, true, &second), kDosOk);
  ASSERT_EQ(DosClose(second), kDosOk);
  EXPECT_EQ(DosDelete(Path("Patient.DAT").c_str()), kDosOk);
}

TEST_F(DosFilesTest, ExclusiveOpenRefusesAnotherProcess) {
  Put(Path("Pharm.DAT"), "pharmacies");
  DosHandle h = -1;
  ASSERT_EQ(DosOpen(Path("Pharm.DAT").c_str(), kAccessReadWrite, true, &h), kDosOk);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DosHandle other = -1;
    int bits = 0;
    if (DosOpen(Path("Pharm.DAT").c_str(), kAccessReadWrite, true, &other) == kDosSharingViolation) bits |= 1;
    if (DosCreate(Path("Pharm.DAT").c_str(), &other) == kDosSharingViolation) bits |= 2;
    if (DosDelete(Path("Pharm.DAT").c_str()) == kDosSharingViolation) bits |= 4;
    _exit(bits);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Contents(Path("Pharm.DAT")), "pharmacies");
}

TEST_F(DosFilesTest, SharedLocksAdmitEachOtherAndNothingElse) {
  Put(Path("Set.DAT"), "records");
  struct Case {
    FileLock held, asked;
    uint16_t answer;
  };
  for (const Case c : {Case{FileLock::kShared, FileLock::kShared, kDosOk},
                       Case{FileLock::kShared, FileLock::kExclusive, kDosSharingViolation},
                       Case{FileLock::kExclusive, FileLock::kShared, kDosSharingViolation},
                       Case{FileLock::kExclusive, FileLock::kExclusive, kDosSharingViolation},
                       Case{FileLock::kShared, FileLock::kNone, kDosOk}}) {
    DosHandle first = -1, second = -1;
    ASSERT_EQ(DosOpen(Path("Set.DAT").c_str(), kAccessRead, c.held, &first), kDosOk);
    EXPECT_EQ(DosOpen(Path("Set.DAT").c_str(), kAccessReadWrite, c.asked, &second), c.answer);
    if (c.answer == kDosOk) DosClose(second);
    // A shared lock, like an exclusive one, keeps the file from being erased or made anew.
    EXPECT_EQ(DosDelete(Path("Set.DAT").c_str()), kDosSharingViolation);
    EXPECT_EQ(DosCreate(Path("Set.DAT").c_str(), &second), kDosSharingViolation);
    ASSERT_EQ(DosClose(first), kDosOk);
  }
  EXPECT_EQ(Contents(Path("Set.DAT")), "records");
}

// Whatever stands at the name instead of a regular file is refused before a byte is read
// or written: a link is never followed (nor its missing target made), a FIFO never waited on.
TEST_F(DosFilesTest, OnlyRegularFilesAreOpened) {
  Put(Path("victim"), "precious");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("missing").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  for (const std::string& path : {Path("link"), Path("dangling"), Path("fifo"), Path("dir"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    DosHandle h = -1;
    EXPECT_EQ(DosOpen(path.c_str(), kAccessRead, FileLock::kShared, &h), kDosNotRegularFile);
    EXPECT_EQ(DosOpen(path.c_str(), kAccessReadWrite, FileLock::kExclusive, &h), kDosNotRegularFile);
    EXPECT_EQ(DosCreate(path.c_str(), &h), kDosNotRegularFile);
  }
  EXPECT_EQ(Contents(Path("victim")), "precious");
  struct stat st;
  EXPECT_NE(lstat(Path("missing").c_str(), &st), 0);
  // Erasing a link erases the link.
  EXPECT_EQ(DosDelete(Path("link").c_str()), kDosOk);
  EXPECT_EQ(Contents(Path("victim")), "precious");
}

TEST_F(DosFilesTest, DeleteOpenErasesTheNameOfTheFileItHolds) {
  Put(Path("J.DIA"), "x");
  DosHandle h = -1, other = -1;
  ASSERT_EQ(DosOpen(Path("J.DIA").c_str(), kAccessReadWrite, FileLock::kExclusive, &h), kDosOk);
  EXPECT_EQ(DosDelete(Path("J.DIA").c_str()), kDosSharingViolation);  // held
  ASSERT_EQ(DosDeleteOpen(h), kDosOk);
  uint16_t attributes = 0;
  EXPECT_EQ(DosGetAttributes(Path("J.DIA").c_str(), &attributes), kDosFileNotFound);
  // Another file made under the name since is not the one held: it stays.
  ASSERT_EQ(DosCreate(Path("J.DIA").c_str(), &other), kDosOk);
  EXPECT_EQ(DosDeleteOpen(h), kDosSharingViolation);
  EXPECT_EQ(DosGetAttributes(Path("J.DIA").c_str(), &attributes), kDosOk);
  EXPECT_FALSE(DosSameFile(h, other));
  EXPECT_TRUE(DosSameFile(other, other));
  DosClose(h);
  DosClose(other);
}

}  // namespace
}  // namespace velmora::platform
