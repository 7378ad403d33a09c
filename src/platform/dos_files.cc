// DOS file services over POSIX. Handles index a fixed table of open files; each entry
// owns one POSIX descriptor and the file's key for power-cut recording. Every call
// first asks the fault seam (fault_seam.h) whether the medium is there.
//
// The file position, the access and the file's length are kept here rather than asked
// of the system: a read is one pread and a write one pwrite at the kept position, so
// that a transfer costs one system call. The position belongs to the open and is
// shared by its duplicates, as DOS shares a file pointer; the length belongs to the
// file and is shared by every handle of it in this process.
//
// A read that lies within that length, of a file of 64 KiB or more, is copied out of a
// read-only shared map of the file (file_map.h) instead of asking the system: on Linux
// the map shows what every write through the descriptors wrote. docs/platform.md,
// "Mapped reads", says when the system is asked after all.

#include "platform/dos_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "platform/fault_seam.h"
#include "platform/file_map.h"

namespace velmora::platform {
namespace {

// Handles 0 to 4 were DOS's standard devices; ours start after them.
constexpr DosHandle kFirstHandle = 5;
constexpr int kMaxHandles = 255;
// Smaller files are read through the system: a map would cost more than it saves.
constexpr int64_t kMapFrom = 64 * 1024;

DosCallCounts counts;
DosCommitTrace* commit_trace = nullptr;

// Every system call below is preceded by one of these, or made through one of the
// counted calls after them.
void CountCall() { ++counts.system_calls; }

int CountedFstat(int fd, struct stat* st) {
  CountCall();
  return fstat(fd, st);
}

int CountedLstat(const char* path, struct stat* st) {
  CountCall();
  return lstat(path, st);
}

int CountedFlock(int fd, int operation) {
  CountCall();
  return flock(fd, operation);
}

int CountedClose(int fd) {
  CountCall();
  return close(fd);
}

int CountedUnlink(const char* path) {
  CountCall();
  return unlink(path);
}

char* CountedRealpath(const char* path, char* resolved) {
  CountCall();
  return realpath(path, resolved);
}

void CountMapCalls(uint64_t calls) {
  counts.maps += calls;
  counts.system_calls += calls;
}

// A file as every handle of it in this process sees it.
struct FileNode {
  FileNode(dev_t on_device, ino_t file_inode, int64_t file_length)
      : device(on_device), inode(file_inode), length(file_length) {}
  FileNode(const FileNode&) = delete;
  FileNode& operator=(const FileNode&) = delete;
  ~FileNode() { DropMap(); }

  void DropMap() {
    uint64_t calls = 0;
    map.Drop(&calls);
    CountMapCalls(calls);
  }

  dev_t device = 0;
  ino_t inode = 0;
  // What the file holds: set at its first open, then moved by every write, truncation
  // and creation through these services, and taken again from the system by a seek
  // from the end or a mapped read that found the file shorter.
  int64_t length = 0;
  // Made at the first read served from it, dropped when the file is cut or erased
  // through these services and when its last handle closes.
  FileMap map;
  bool map_refused = false;  // the system would not map it: read through the system
};

// One open of a file, shared by the handle it gave and that handle's duplicates.
struct Opening {
  int64_t position = 0;
  bool writable = false;
  std::shared_ptr<FileNode> file;
};

struct OpenFile {
  int fd = -1;
  std::string key;  // CanonicalKey of the file, shared by its duplicates
  std::shared_ptr<Opening> opening;
};

// Owned here; DosCreate, DosOpen and DosDuplicate fill entries, DosClose and DosCloseAll
// empty them.
std::array<OpenFile, kMaxHandles> open_files;

// Set by any call that met "drive not ready"; read and cleared by TakeDriveNotReady.
bool drive_not_ready = false;

uint16_t DriveNotReady() {
  drive_not_ready = true;
  return kDosDriveNotReady;
}

// The DOS code for a failed POSIX call, setting the drive-not-ready flag when due.
uint16_t FailWith(int err) {
  uint16_t code = DosErrorFromErrno(err);
  if (code == kDosDriveNotReady) drive_not_ready = true;
  return code;
}

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

std::string ToPosixPath(const char* path) {
  std::string p = path == nullptr ? std::string() : std::string(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  CountCall();
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is DOS's "path not found" (3) when the directory is missing, else 2.
uint16_t FailPath(int err, const std::string& path) {
  if (err == ENOENT && !IsDirectory(ParentOf(path))) return kDosPathNotFound;
  return FailWith(err);
}

// The key under which power-cut recording knows a file: the real path of its
// directory, then its name as given.
std::string CanonicalKey(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (CountedRealpath(ParentOf(path).c_str(), resolved) == nullptr) return path;
  std::string dir(resolved);
  if (dir != "/") dir += '/';
  return dir + name;
}

OpenFile* Lookup(DosHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kMaxHandles || open_files[index].fd < 0) return nullptr;
  return &open_files[index];
}

int FreeSlot() {
  for (int i = 0; i < kMaxHandles; ++i) {
    if (open_files[i].fd < 0) return i;
  }
  return -1;
}

DosHandle Install(int slot, int fd, std::string key, std::shared_ptr<Opening> opening) {
  open_files[slot].fd = fd;
  open_files[slot].key = std::move(key);
  open_files[slot].opening = std::move(opening);
  return static_cast<DosHandle>(slot + kFirstHandle);
}

void Forget(OpenFile& file) {
  file.fd = -1;
  file.key.clear();
  file.opening.reset();
}

// The file `st` describes as the handles already open on it share it, or null.
std::shared_ptr<FileNode> OpenNode(const struct stat& st) {
  for (const OpenFile& other : open_files) {
    if (other.fd >= 0 && other.opening->file->device == st.st_dev && other.opening->file->inode == st.st_ino)
      return other.opening->file;
  }
  return nullptr;
}

// A new open of the file `st` describes, sharing the file's length with the handles
// already open on it.
std::shared_ptr<Opening> NewOpening(const struct stat& st, bool writable) {
  auto opening = std::make_shared<Opening>();
  opening->writable = writable;
  opening->file = OpenNode(st);
  if (opening->file == nullptr)
    opening->file = std::make_shared<FileNode>(st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size));
  return opening;
}

// True when another open description holds the file locked: probed with a
// non-blocking exclusive lock on `fd`, which is released again at once.
bool LockedElsewhere(int fd) {
  for (;;) {
    if (CountedFlock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EINTR) return errno == EWOULDBLOCK;
  }
  CountedFlock(fd, LOCK_UN);
  return false;
}

uint16_t TakeLock(int fd, FileLock lock) {
  if (lock == FileLock::kNone) return kDosOk;
  const int operation = (lock == FileLock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  while (CountedFlock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? kDosSharingViolation : FailWith(errno);
  }
  return kDosOk;
}

int OpenRaw(const std::string& path, int flags) {
  int fd;
  do {
    CountCall();
    fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The code for an open by name that failed with `err`: whatever stands at the name and is
// no regular file (a link the open would not follow, a directory, a socket) says so.
uint16_t FailOpen(int err, const std::string& path) {
  if (err == ELOOP || err == EISDIR || err == ENXIO || err == ENODEV || err == EOPNOTSUPP) {
    struct stat st;
    if (CountedLstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kDosNotRegularFile;
  }
  return FailPath(err, path);
}

// Opens a regular file by name, or refuses with *code. The last part of the path is never
// followed as a symbolic link, and O_NONBLOCK keeps a FIFO from making the open wait;
// fstat (into *st) then refuses whatever is no regular file before anything is read or
// written.
int OpenRegular(const std::string& path, int flags, struct stat* st, uint16_t* code) {
  const int fd = OpenRaw(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *code = FailOpen(errno, path);
    return -1;
  }
  if (CountedFstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    CountedClose(fd);
    *code = kDosNotRegularFile;
    return -1;
  }
  CountCall();
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) {
    CountCall();
    fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

uint16_t ReadAll(int fd, char* buffer, uint32_t count, int64_t position, uint32_t* done) {
  while (*done < count) {
    CountCall();
    ++counts.reads;
    ssize_t n = pread(fd, buffer + *done, count - *done, static_cast<off_t>(position + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailWith(errno);
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return kDosOk;
}

// Serves a read from the file's map when it lies wholly within the file as this process
// knows it, the file is large enough and no fault plan is set (the tests' faults reach
// reads through the system). False: the caller reads through the system, which also
// gives the short count of a file that another program cut beneath the map.
bool ReadMapped(const OpenFile& file, void* buffer, uint32_t count) {
  FileNode& node = *file.opening->file;
  const int64_t position = file.opening->position;
  if (count == 0 || node.length < kMapFrom || position + count > node.length || node.map_refused ||
      seam::FaultPlanSet())
    return false;
  uint64_t calls = 0;
  const bool reached = node.map.Reach(file.fd, node.length, &calls);
  CountMapCalls(calls);
  if (!reached) {
    node.map_refused = true;
    return false;
  }
  if (node.map.Copy(position, buffer, count)) {
    ++counts.mapped_reads;
    return true;
  }
  node.DropMap();
  struct stat st;
  if (CountedFstat(file.fd, &st) == 0) node.length = st.st_size;
  return false;
}

// A full disk ends the loop with a short count and success, as DOS reported it.
uint16_t WriteAll(int fd, const char* buffer, uint32_t count, int64_t position, uint32_t* done) {
  while (*done < count) {
    CountCall();
    ++counts.writes;
    ssize_t n = pwrite(fd, buffer + *done, count - *done, static_cast<off_t>(position + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (IsDiskFull(errno)) break;
      return FailWith(errno);
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return kDosOk;
}

uint16_t Truncate(OpenFile& file) {
  const int64_t position = file.opening->position;
  seam::TrackFile(file.key, file.fd);
  while ((CountCall(), ftruncate(file.fd, static_cast<off_t>(position))) != 0) {
    if (errno != EINTR) return FailWith(errno);
  }
  file.opening->file->length = position;
  file.opening->file->DropMap();
  seam::RecordTruncate(file.key, position);
  return kDosOk;
}

}  // namespace

uint16_t DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case EINVAL: return kDosInvalidAccess;
    case EXDEV: return kDosNotSameDevice;
    case ENOMEDIUM:
    case ENXIO: return kDosDriveNotReady;
    default: return kDosGeneralFailure;
  }
}

uint16_t DosCreate(const char* path, DosHandle* handle) {
  if (seam::MediumLost()) return DriveNotReady();
  if (seam::PoweredOff()) return kDosGeneralFailure;
  int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  std::string p = ToPosixPath(path);
  // Opened without O_TRUNC so that a locked file is refused before anything changes.
  struct stat before;
  const bool existed = CountedLstat(p.c_str(), &before) == 0;
  uint16_t code = kDosOk;
  struct stat st;
  int fd = OpenRegular(p, O_RDWR | O_CREAT, &st, &code);
  if (fd < 0) return code;
  code = TakeLock(fd, FileLock::kExclusive);
  if (code != kDosOk) {
    CountedClose(fd);
    return code;
  }
  for (;;) {
    CountCall();
    if (ftruncate(fd, 0) == 0) break;
    if (errno != EINTR) {
      code = FailWith(errno);
      CountedClose(fd);
      return code;
    }
  }
  std::shared_ptr<Opening> opening = NewOpening(st, true);
  opening->file->length = 0;
  opening->file->DropMap();
  std::string key = CanonicalKey(p);
  seam::RecordCreate(key, existed);
  *handle = Install(slot, fd, std::move(key), std::move(opening));
  return kDosOk;
}

uint16_t DosOpen(const char* path, uint8_t access, FileLock lock, DosHandle* handle) {
  if (seam::MediumLost()) return DriveNotReady();
  if (access != kAccessRead && access != kAccessReadWrite) return kDosInvalidAccess;
  int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  std::string p = ToPosixPath(path);
  uint16_t code = kDosOk;
  struct stat st;
  int fd = OpenRegular(p, access == kAccessRead ? O_RDONLY : O_RDWR, &st, &code);
  if (fd < 0) return code;
  code = TakeLock(fd, lock);
  if (code != kDosOk) {
    CountedClose(fd);
    return code;
  }
  *handle = Install(slot, fd, CanonicalKey(p), NewOpening(st, access == kAccessReadWrite));
  return kDosOk;
}

uint16_t DosClose(DosHandle handle) {
  if (seam::MediumLost()) return DriveNotReady();
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  int fd = file->fd;
  Forget(*file);
  // Linux releases the descriptor even when close reports an error.
  if (CountedClose(fd) != 0 && errno != EINTR) return FailWith(errno);
  return kDosOk;
}

uint16_t DosRead(DosHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (seam::MediumLost()) return DriveNotReady();
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  Opening& opening = *file->opening;
  if (ReadMapped(*file, buffer, count)) {
    *done = count;
    opening.position += count;
    return kDosOk;
  }
  const uint16_t code = ReadAll(file->fd, static_cast<char*>(buffer), count, opening.position, done);
  opening.position += *done;
  return code;
}

uint16_t DosWrite(DosHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (seam::MediumLost()) return DriveNotReady();
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  Opening& opening = *file->opening;
  // DOS answers a write through a handle opened for reading with "access denied".
  if (!opening.writable) return kDosAccessDenied;
  const int64_t position = opening.position;
  FileNode& node = *opening.file;
  const auto in_place =
      static_cast<uint32_t>(std::min<int64_t>(count, std::max<int64_t>(0, node.length - position)));
  seam::WriteGate gate = seam::BeforeWrite(count, in_place);
  if (gate.error != kDosOk) return gate.error;
  if (count == 0) return Truncate(*file);
  seam::TrackFile(file->key, file->fd);
  uint16_t code = WriteAll(file->fd, static_cast<const char*>(buffer), gate.allowed, position, done);
  // Whatever arrived counts, also ahead of a failure: the file holds it.
  opening.position = position + *done;
  node.length = std::max(node.length, opening.position);
  seam::AfterWrite(*done, in_place);
  if (*done > 0) seam::RecordWrite(file->key, position, buffer, *done);
  return code;
}

uint16_t DosSeek(DosHandle handle, int64_t offset, SeekOrigin origin, int64_t* position) {
  if (seam::MediumLost()) return DriveNotReady();
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  Opening& opening = *file->opening;
  int64_t from = 0;
  if (origin == SeekOrigin::kCurrent) from = opening.position;
  if (origin == SeekOrigin::kEnd) {
    // The end is asked of the system, which knows of changes made past these services.
    struct stat st;
    if (CountedFstat(file->fd, &st) != 0) return FailWith(errno);
    opening.file->length = st.st_size;
    from = st.st_size;
  }
  int64_t result = 0;
  // A position before the start is no access-mode error: DOS had no code for it.
  if (__builtin_add_overflow(from, offset, &result) || result < 0) return kDosGeneralFailure;
  // A position past the end is put to the system, which refuses one beyond what the file
  // system can hold as it always did.
  if (result > opening.file->length && (CountCall(), lseek(file->fd, static_cast<off_t>(result), SEEK_SET)) < 0)
    return errno == EINVAL ? kDosGeneralFailure : FailWith(errno);
  opening.position = result;
  *position = result;
  return kDosOk;
}

uint16_t DosDelete(const char* path) {
  if (seam::MediumLost()) return DriveNotReady();
  if (seam::PoweredOff()) return kDosGeneralFailure;
  std::string p = ToPosixPath(path);
  // A link is probed as itself (and erased as itself), never through to its target.
  int probe = OpenRaw(p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  std::string key = CanonicalKey(p);
  if (probe >= 0) {
    bool locked = LockedElsewhere(probe);
    struct stat st;
    const bool regular = !locked && CountedFstat(probe, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) seam::TrackFile(key, probe);
    CountedClose(probe);
    if (locked) return kDosSharingViolation;
    if (const std::shared_ptr<FileNode> node = regular ? OpenNode(st) : nullptr) node->DropMap();
  }
  if (CountedUnlink(p.c_str()) != 0) return FailPath(errno, p);
  seam::RecordDelete(key);
  return kDosOk;
}

uint16_t DosDeleteOpen(DosHandle handle) {
  if (seam::MediumLost()) return DriveNotReady();
  if (seam::PoweredOff()) return kDosGeneralFailure;
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  struct stat held, named;
  if (CountedFstat(file->fd, &held) != 0) return FailWith(errno);
  if (CountedLstat(file->key.c_str(), &named) != 0) return FailPath(errno, file->key);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return kDosSharingViolation;
  seam::TrackFile(file->key, file->fd);
  file->opening->file->DropMap();
  if (CountedUnlink(file->key.c_str()) != 0) return FailPath(errno, file->key);
  seam::RecordDelete(file->key);
  return kDosOk;
}

uint16_t DosRename(const char* from, const char* to) {
  if (seam::MediumLost()) return DriveNotReady();
  if (seam::PoweredOff()) return kDosGeneralFailure;
  std::string f = ToPosixPath(from);
  std::string t = ToPosixPath(to);
  std::string from_key = CanonicalKey(f);
  // DOS refuses to rename onto an existing name (access denied); POSIX would replace.
  CountCall();
  int rc = renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st;
    if (CountedLstat(f.c_str(), &st) == 0 && CountedLstat(t.c_str(), &st) == 0) return kDosAccessDenied;
    CountCall();
    rc = rename(f.c_str(), t.c_str());
  }
  if (rc != 0) {
    int err = errno;
    if (err == EEXIST) return kDosAccessDenied;
    if (err == ENOENT) {
      struct stat st;
      if (!IsDirectory(ParentOf(f))) return kDosPathNotFound;
      if (CountedLstat(f.c_str(), &st) != 0) return kDosFileNotFound;
      return kDosPathNotFound;  // the source exists: the target's directory does not
    }
    return FailWith(err);
  }
  std::string to_key = CanonicalKey(t);
  for (OpenFile& file : open_files) {
    if (file.fd >= 0 && file.key == from_key) file.key = to_key;
  }
  seam::RecordRename(from_key, to_key, t);
  return kDosOk;
}

uint16_t DosCommitDirectory(const char* path) {
  if (seam::MediumLost()) return DriveNotReady();
  const std::string directory = ParentOf(ToPosixPath(path));
  int fd = OpenRaw(directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return FailPath(errno, directory + "/");
  uint16_t code = seam::BeforeCommit();
  while (code == kDosOk && !seam::Recording() && (CountCall(), fsync(fd)) != 0) {
    // EINVAL: a file system that cannot commit a directory has nothing to commit.
    if (errno == EINVAL) break;
    if (errno != EINTR) code = FailWith(errno);
  }
  if (code == kDosOk) {
    char resolved[PATH_MAX];
    seam::RecordDirectoryCommit(CountedRealpath(directory.c_str(), resolved) != nullptr ? std::string(resolved)
                                                                                          : directory);
  }
  CountedClose(fd);
  return code;
}

uint16_t DosGetAttributes(const char* path, uint16_t* attributes) {
  if (seam::MediumLost()) return DriveNotReady();
  std::string p = ToPosixPath(path);
  struct stat st;
  CountCall();
  if (stat(p.c_str(), &st) != 0) return FailPath(errno, p);
  *attributes = S_ISDIR(st.st_mode) ? 0x10 : 0;
  return kDosOk;
}

namespace {

// Opens `path` for reading its metadata and changing it: a regular file or a directory,
// never through a symbolic link. -1 with *code set otherwise.
int OpenForAccess(const std::string& path, struct stat* st, uint16_t* code) {
  const int fd = OpenRaw(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *code = FailOpen(errno, path);
    return -1;
  }
  if (CountedFstat(fd, st) != 0 || !(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode))) {
    CountedClose(fd);
    *code = kDosNotRegularFile;
    return -1;
  }
  return fd;
}

uint16_t ChangeMode(int fd, mode_t mode) {
  for (;;) {
    CountCall();
    if (fchmod(fd, mode) == 0) return kDosOk;
    if (errno != EINTR) return FailWith(errno);
  }
}

}  // namespace

uint16_t DosGetAccess(const char* path, FileAccess* access) {
  if (seam::MediumLost()) return DriveNotReady();
  struct stat st;
  uint16_t code = kDosOk;
  const int fd = OpenForAccess(ToPosixPath(path), &st, &code);
  if (fd < 0) return code;
  CountedClose(fd);
  *access = FileAccess{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid),
                       static_cast<uint32_t>(st.st_mode & 07777)};
  return kDosOk;
}

uint16_t DosSetAccess(const char* path, const FileAccess& access) {
  if (seam::MediumLost()) return DriveNotReady();
  if (seam::PoweredOff()) return kDosGeneralFailure;
  struct stat st;
  uint16_t code = kDosOk;
  const int fd = OpenForAccess(ToPosixPath(path), &st, &code);
  if (fd < 0) return code;
  const auto wanted = static_cast<mode_t>(access.mode & 07777);
  const mode_t narrowed = st.st_mode & wanted & 0777;
  if ((st.st_mode & 07777) != narrowed) code = ChangeMode(fd, narrowed);
  if (code == kDosOk && (st.st_uid != access.owner || st.st_gid != access.group)) {
    for (;;) {
      CountCall();
      if (fchown(fd, static_cast<uid_t>(access.owner), static_cast<gid_t>(access.group)) == 0) break;
      if (errno != EINTR) {
        code = FailWith(errno);
        break;
      }
    }
  }
  if (code == kDosOk && wanted != narrowed) code = ChangeMode(fd, wanted);
  CountedClose(fd);
  return code;
}

bool DosMayGiveAccess(const FileAccess& access) {
  CountCall();
  const uid_t user = geteuid();
  if (user == 0) return true;
  if (user != access.owner) return false;
  CountCall();
  if (getegid() == access.group) return true;
  gid_t groups[NGROUPS_MAX];
  CountCall();
  const int count = getgroups(NGROUPS_MAX, groups);
  return std::find(groups, groups + std::max(count, 0), static_cast<gid_t>(access.group)) != groups + std::max(count, 0);
}

uint16_t DosMakeDirectory(const char* path, uint32_t mode) {
  if (seam::MediumLost()) return DriveNotReady();
  if (seam::PoweredOff()) return kDosGeneralFailure;
  const std::string p = ToPosixPath(path);
  CountCall();
  if (mkdir(p.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return kDosOk;
  return errno == EEXIST ? kDosAccessDenied : FailPath(errno, p);
}

uint16_t DosDuplicate(DosHandle handle, DosHandle* duplicate) {
  if (seam::MediumLost()) return DriveNotReady();
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  CountCall();
  int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FailWith(errno);
  *duplicate = Install(slot, fd, file->key, file->opening);
  return kDosOk;
}

bool DosSameFile(DosHandle a, DosHandle b) {
  const OpenFile* first = Lookup(a);
  const OpenFile* second = Lookup(b);
  struct stat sa, sb;
  if (first == nullptr || second == nullptr || CountedFstat(first->fd, &sa) != 0 || CountedFstat(second->fd, &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint16_t DosCommit(DosHandle handle) {
  if (seam::MediumLost()) return DriveNotReady();
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return kDosInvalidHandle;
  uint16_t planned = seam::BeforeCommit();
  if (planned != kDosOk) return planned;
  // Under power-cut recording the recording is the disk: what a commit makes durable
  // is what it tracks, and a real sync would only slow the tests down.
  ++counts.commits;
  DosCommitTrace* const trace = commit_trace;
  const std::chrono::steady_clock::time_point start =
      trace != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  uint16_t code = kDosOk;
  while (!seam::Recording()) {
    CountCall();
    if (fdatasync(file->fd) == 0) break;
    // EINVAL: a file that cannot be synchronized has nothing to commit.
    if (errno == EINVAL) break;
    if (errno != EINTR) {
      code = FailWith(errno);
      break;
    }
  }
  if (trace != nullptr) {
    if (trace->count++ < trace->capacity) trace->handles[trace->count - 1] = handle;
    const auto took = std::chrono::steady_clock::now() - start;
    trace->nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  }
  if (code != kDosOk) return code;
  seam::RecordCommit(file->key, file->fd);
  return kDosOk;
}

bool DosHasCommit() { return !seam::EmulatingDosBefore330(); }

bool TakeDriveNotReady() {
  bool was = drive_not_ready;
  drive_not_ready = false;
  return was;
}

void DosCloseAll() {
  for (OpenFile& file : open_files) {
    if (file.fd < 0) continue;
    CountedClose(file.fd);
    Forget(file);
  }
}

DosCallCounts DosCounts() { return counts; }

void ResetDosCounts() { counts = DosCallCounts{}; }

void SetCommitTrace(DosCommitTrace* trace) { commit_trace = trace; }

}  // namespace velmora::platform
