#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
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

// The calls that open, lock, probe and erase files count every system call they make,
// the metadata reads (fstat, lstat), the locks (flock) and the closes among them.
TEST_F(DosFilesTest, OpeningLockingAndErasingCountEverySystemCall) {
  DosHandle kept = -1, other = -1;
  ASSERT_EQ(DosCreate(Path("Kept").c_str(), &kept), kDosOk);
  ASSERT_EQ(DosCreate(Path("Gone").c_str(), &other), kDosOk);
  ASSERT_EQ(DosClose(other), kDosOk);
  struct Case {
    const char* what;
    std::function<uint16_t()> call;
    uint64_t system_calls;
  };
  DosHandle h = -1;
  const Case cases[] = {
      // lstat (was it there), open, fstat, fcntl twice (the open's O_NONBLOCK off), flock,
      // ftruncate, realpath (the file's key)
      {"a create", [&] { return DosCreate(Path("New").c_str(), &h); }, 8},
      {"its close", [&] { return DosClose(h); }, 1},
      // open, fstat, fcntl twice, flock, realpath
      {"a locked open", [&] { return DosOpen(Path("New").c_str(), kAccessRead, FileLock::kShared, &h); }, 6},
      {"its close", [&] { return DosClose(h); }, 1},
      {"an open without a lock", [&] { return DosOpen(Path("New").c_str(), kAccessRead, FileLock::kNone, &h); }, 5},
      {"its close", [&] { return DosClose(h); }, 1},
      // open, flock twice (the probe of another lock), fstat, close, realpath, unlink
      {"an erasure", [&] { return DosDelete(Path("Gone").c_str()); }, 7},
      // fstat, lstat (the name still leads to the file), unlink
      {"an erasure of an open file", [&] { return DosDeleteOpen(kept); }, 3},
      // open of the directory, fsync, realpath, close
      {"a directory's commit", [&] { return DosCommitDirectory(Path("Kept").c_str()); }, 4},
  };
  for (const Case& c : cases) {
    ResetDosCounts();
    EXPECT_EQ(c.call(), kDosOk) << c.what;
    EXPECT_EQ(DosCounts().system_calls, c.system_calls) << c.what;
  }
  ResetDosCounts();
  EXPECT_TRUE(DosSameFile(kept, kept));
  EXPECT_EQ(DosCounts().system_calls, 2u) << "an fstat of each";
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

// Run as root (as an administrator runs a rebuild or a restore): a file takes another
// user's owner, group and mode; run as a user who may not give them, the refusal is
// an error and the file is left no more open than the two modes share.
TEST_F(DosFilesTest, AccessIsGivenWholeOrRefusedAndNeverWidened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the replacing commands are run";
  const FileAccess practice{4321, 4322, 0640};
  DosHandle h = -1;
  ASSERT_EQ(DosCreate(Path("Patient.DAT").c_str(), &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  ASSERT_EQ(DosSetAccess(Path("Patient.DAT").c_str(), practice), kDosOk);
  FileAccess now;
  ASSERT_EQ(DosGetAccess(Path("Patient.DAT").c_str(), &now), kDosOk);
  EXPECT_EQ(now, practice);
  EXPECT_TRUE(DosMayGiveAccess(practice));
  ASSERT_EQ(symlink("Patient.DAT", Path("Link.DAT").c_str()), 0);
  EXPECT_EQ(DosSetAccess(Path("Link.DAT").c_str(), FileAccess{0, 0, 0600}), kDosNotRegularFile);

  // A user's own 0644 file, to be given another owner and 0600.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  Put(Path("Own.DAT"), "x");
  ASSERT_EQ(chown(Path("Own.DAT").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(Path("Own.DAT").c_str(), 0644), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    const FileAccess other{4321, 4322, 0600};
    if (DosMayGiveAccess(other)) _exit(11);
    if (!DosMayGiveAccess(FileAccess{65534, 65534, 0600})) _exit(12);
    _exit(DosSetAccess(Path("Own.DAT").c_str(), other) == kDosAccessDenied ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("Own.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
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

// ---- Reads served from a map of the file (files of 64 KiB and more) ------------------

class MappedReadTest : public DosFilesTest {
 protected:
  static constexpr int64_t kSize = 256 * 1024;

  // A file of kSize bytes, byte i holding i % 251, open read/write.
  DosHandle MakeFile(const std::string& name) {
    std::string contents(kSize, '\0');
    for (int64_t i = 0; i < kSize; ++i) contents[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    Put(Path(name), contents);
    DosHandle h = -1;
    EXPECT_EQ(DosOpen(Path(name).c_str(), kAccessReadWrite, false, &h), kDosOk);
    return h;
  }

  // Reads `count` bytes at `offset`; `*done` gets the count read.
  static std::string ReadAt(DosHandle h, int64_t offset, uint32_t count, uint16_t* code, uint32_t* done) {
    int64_t position = 0;
    EXPECT_EQ(DosSeek(h, offset, SeekOrigin::kStart, &position), kDosOk);
    std::string bytes(count, '\0');
    *code = DosRead(h, bytes.data(), count, done);
    bytes.resize(*done);
    return bytes;
  }

  static std::string ReadAt(DosHandle h, int64_t offset, uint32_t count) {
    uint16_t code = 0;
    uint32_t done = 0;
    std::string bytes = ReadAt(h, offset, count, &code, &done);
    EXPECT_EQ(code, kDosOk);
    return bytes;
  }

  static std::string Pattern(int64_t offset, uint32_t count) {
    std::string bytes(count, '\0');
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
    return bytes;
  }
};

// What the map serves is what the file holds, through every change made through the
// services: a write in place by another handle, growth far past the map, a reopen.
TEST_F(MappedReadTest, ReadsSeeWritesGrowthAndReopens) {
  DosHandle h = MakeFile("Patient.DAT");
  DosHandle other = -1;
  ASSERT_EQ(DosOpen(Path("Patient.DAT").c_str(), kAccessReadWrite, false, &other), kDosOk);
  ResetDosCounts();
  EXPECT_EQ(ReadAt(h, 70'000, 742), Pattern(70'000, 742));
  EXPECT_EQ(ReadAt(h, 1000, 742), Pattern(1000, 742));
  DosCallCounts counts = DosCounts();
  EXPECT_EQ(counts.reads, 0u);
  EXPECT_EQ(counts.mapped_reads, 2u);
  EXPECT_EQ(counts.system_calls, counts.maps);  // one map made, nothing else asked

  WriteAt(other, 1000, "written in place");
  EXPECT_EQ(ReadAt(h, 1000, 16), "written in place");
  const int64_t far = 5 * 1024 * 1024;  // past the room the map was made with
  WriteAt(other, far, "grown");
  EXPECT_EQ(ReadAt(h, far, 5), "grown");
  EXPECT_EQ(ReadAt(h, far - 3, 3), std::string(3, '\0'));
  EXPECT_EQ(DosCounts().reads, 0u);

  ASSERT_EQ(DosClose(h), kDosOk);
  ASSERT_EQ(DosClose(other), kDosOk);
  ASSERT_EQ(DosOpen(Path("Patient.DAT").c_str(), kAccessRead, false, &h), kDosOk);
  EXPECT_EQ(ReadAt(h, 1000, 16), "written in place");
  EXPECT_EQ(ReadAt(h, far, 5), "grown");
  // A read reaching past the end is the system's to answer: the short count.
  uint16_t code = 0;
  uint32_t done = 0;
  EXPECT_EQ(ReadAt(h, far + 2, 10, &code, &done), "own");
  EXPECT_EQ(code, kDosOk);
}

// A file cut after it was mapped, by another handle or by another program, reads as a
// cut file read through the system does: success with the bytes that are left (none).
// The map's pages past the new end would fault; the program goes on.
TEST_F(MappedReadTest, AFileCutBeneathTheMapGivesAShortRead) {
  enum class CutBy { kAnotherHandle, kAnotherProgram };
  for (CutBy cut : {CutBy::kAnotherHandle, CutBy::kAnotherProgram}) {
    SCOPED_TRACE(cut == CutBy::kAnotherHandle ? "another handle" : "another program");
    DosHandle h = MakeFile("Pharm.DAT");
    ASSERT_EQ(ReadAt(h, 200'000, 742), Pattern(200'000, 742));
    if (cut == CutBy::kAnotherHandle) {
      DosHandle other = -1;
      ASSERT_EQ(DosOpen(Path("Pharm.DAT").c_str(), kAccessReadWrite, false, &other), kDosOk);
      int64_t position = 0;
      ASSERT_EQ(DosSeek(other, 8192, SeekOrigin::kStart, &position), kDosOk);
      uint32_t done = 0;
      ASSERT_EQ(DosWrite(other, nullptr, 0, &done), kDosOk);
      ASSERT_EQ(DosClose(other), kDosOk);
    } else {
      ASSERT_EQ(truncate(Path("Pharm.DAT").c_str(), 8192), 0);
    }
    uint16_t code = 1;
    uint32_t done = 1;
    EXPECT_EQ(ReadAt(h, 200'000, 742, &code, &done), "");
    EXPECT_EQ(code, kDosOk);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(ReadAt(h, 8000, 742, &code, &done), Pattern(8000, 192));
    EXPECT_EQ(ReadAt(h, 100, 742), Pattern(100, 742));
    ASSERT_EQ(DosClose(h), kDosOk);
  }
}

// While a fault plan is set, reads go through the system, where the plan reaches them.
TEST_F(MappedReadTest, AFaultPlanTakesReadsThroughTheSystem) {
  DosHandle h = MakeFile("Patient.IX");
  ASSERT_EQ(ReadAt(h, 100'000, 742), Pattern(100'000, 742));
  FaultPlan lost;
  lost.medium_lost = true;
  SetFaultPlan(lost);
  char byte = 0;
  uint32_t done = 0;
  EXPECT_EQ(DosRead(h, &byte, 1, &done), kDosDriveNotReady);
  EXPECT_TRUE(TakeDriveNotReady());
  RestoreMedium();
  ResetDosCounts();
  EXPECT_EQ(ReadAt(h, 100'000, 742), Pattern(100'000, 742));
  EXPECT_EQ(DosCounts().reads, 1u);
  EXPECT_EQ(DosCounts().mapped_reads, 0u);
  ClearFaults();
  EXPECT_EQ(ReadAt(h, 100'000, 742), Pattern(100'000, 742));
  EXPECT_EQ(DosCounts().mapped_reads, 1u);
  ASSERT_EQ(DosClose(h), kDosOk);
}

// The map's guard takes only the faults of its own copies: any other SIGBUS goes to the
// handler that was there before it, or ends the process as it always did.
siginfo_t seen_by_earlier_handler;
void EarlierHandler(int, siginfo_t* info, void*) { seen_by_earlier_handler = *info; }

TEST_F(MappedReadTest, OtherBusErrorsGoWhereTheyWentBefore) {
  // A SIGBUS sent to a process with a map ends it as it ends one that never made a map
  // (by the signal; under a sanitizer, by the sanitizer's report).
  auto end_of_a_child = [this](bool with_a_map) {
    const pid_t child = fork();
    if (child == 0) {
      if (with_a_map) {
        DosHandle h = MakeFile("Patient.DAT");
        ResetDosCounts();
        char byte = 0;
        uint32_t done = 0;
        if (DosRead(h, &byte, 1, &done) != kDosOk || DosCounts().mapped_reads != 1) _exit(3);
      }
      raise(SIGBUS);
      _exit(4);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  };
  const int without_a_map = end_of_a_child(false);
  ASSERT_TRUE(WIFSIGNALED(without_a_map));
  EXPECT_EQ(end_of_a_child(true), without_a_map);

  struct sigaction earlier {};
  earlier.sa_sigaction = EarlierHandler;
  earlier.sa_flags = SA_SIGINFO;
  sigemptyset(&earlier.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &earlier, nullptr), 0);
  DosHandle h = MakeFile("Pharm.DAT");
  EXPECT_EQ(ReadAt(h, 0, 4), Pattern(0, 4));
  seen_by_earlier_handler = {};
  raise(SIGBUS);
  EXPECT_EQ(seen_by_earlier_handler.si_signo, SIGBUS);
  ASSERT_EQ(DosClose(h), kDosOk);
  signal(SIGBUS, SIG_DFL);
}

}  // namespace
}  // namespace velmora::platform
