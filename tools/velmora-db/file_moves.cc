/*
 * Carries out the file steps of backup and restore: contents go through DosFile handles and the
 * platform's DOS calls, names through POSIX calls. The functions that write contents create the
 * file, write it, then commit and close it, and turn DOS codes into reasons with DosFailed; the
 * POSIX ones use Fail, which reads errno. None of them syncs the folder on its own, so the caller
 * has to call SyncDirectory after names have changed. The step hook and the static copy buffer are
 * shared between calls.
 */
#include "tools/velmora-db/file_moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_files.h"
#include "tools/velmora-db/manifest.h"

namespace velmora::db {
namespace {

namespace pf = velmora::platform;

// Null means that no hook is set, and Step then does nothing.
StepHook step_hook = nullptr;

// Reads errno, so it must run before another call can change it. It returns false so that callers
// can write "rc == 0 || Fail(...)".
bool Fail(std::string& reason, const std::string& what) {
  reason = what + ": " + std::strerror(errno);
  return false;
}

// A DOS handle closed on every path out.
class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  // Covers the early returns, where the close code is dropped because a reason is already set. A
  // successful write must go through Close() to learn whether closing failed.
  ~DosFile() {
    if (handle >= 0) pf::DosClose(handle);
  }
  uint16_t Close() {
    const uint16_t code = handle >= 0 ? pf::DosClose(handle) : pf::kDosOk;
    // Cleared even when the close failed, so that the destructor does not close a number that may
    // by then belong to another file.
    handle = -1;
    return code;
  }
  pf::DosHandle handle = -1;
};

// True means failure, the opposite of the other helpers here; reason is left alone on success.
bool DosFailed(uint16_t code, std::string& reason, const std::string& what) {
  pf::TakeDriveNotReady();
  if (code == pf::kDosOk) return false;
  reason = what + ": " + DosErrorText(code);
  return true;
}

bool WriteAll(DosFile& file, const char* bytes, uint32_t count, const std::string& path, std::string& reason) {
  uint32_t done = 0;
  if (DosFailed(pf::DosWrite(file.handle, bytes, count, &done), reason, "cannot write " + path)) return false;
  // A write can return kDosOk and still store less than asked: 1000 of 4096 bytes done means the
  // disk is full.
  if (done != count) {
    reason = "cannot write " + path + ": the disk is full";
    return false;
  }
  return true;
}

bool CommitAndClose(DosFile& file, const std::string& path, std::string& reason) {
  // The commit needs the open handle, so it comes first. If it fails, the destructor closes the
  // file.
  if (DosFailed(pf::DosCommit(file.handle), reason, "cannot commit " + path)) return false;
  return !DosFailed(file.Close(), reason, "cannot close " + path);
}

// Creates `path`, refusing one that is already there (DosCreate would empty it).
bool CreateNew(DosFile& file, const std::string& path, std::string& reason) {
  // KindOf does not follow links, so a link whose target is gone still counts as being there and
  // is refused.
  if (KindOf(path) != PathKind::kMissing) {
    reason = path + " is already there";
    return false;
  }
  return !DosFailed(pf::DosCreate(path.c_str(), &file.handle), reason, "cannot create " + path);
}

}  // namespace

void SetStepHook(StepHook hook) { step_hook = hook; }

void Step(const char* step) {
  if (step_hook != nullptr) step_hook(step);
}

std::string DosErrorText(uint16_t code) {
  switch (code) {
    case pf::kDosFileNotFound: return "no such file";
    case pf::kDosPathNotFound: return "no such folder";
    case pf::kDosTooManyOpenFiles: return "too many open files";
    case pf::kDosAccessDenied: return "access denied";
    case pf::kDosDriveNotReady: return "the drive is not ready";
    case pf::kDosSharingViolation: return "in use by another process";
    case pf::kDosNotSameDevice: return "not on the same device";
    case pf::kDosNotRegularFile: return "not a regular file";
    default: return "DOS error " + std::to_string(code);
  }
}

PathKind KindOf(const std::string& path) {
  struct stat st;
  // Only ENOENT counts as missing. Any other failure, such as a folder that may not be searched,
  // gives kOther, so CreateNew does not take the name for a free one.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathKind::kMissing : PathKind::kOther;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty folder or "." yields the bare name, and a slash already at the end is not doubled:
  // "a/" and "b" give "a/b".
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool CopyFileDurably(const std::string& from, const std::string& to, std::string& digest, std::string& reason) {
  if (KindOf(from) != PathKind::kFile) {
    reason = from + (KindOf(from) == PathKind::kMissing ? " is missing" : " is not a regular file");
    return false;
  }
  DosFile source, copy;
  if (DosFailed(pf::DosOpen(from.c_str(), pf::kAccessRead, false, &source.handle), reason, "cannot open " + from))
    return false;
  // The source is opened first, so one that cannot be opened leaves no empty copy behind. A
  // failure after this point leaves a partial file, which CreateNew will refuse on a second try
  // until it is removed.
  if (!CreateNew(copy, to, reason)) return false;
  Sha256 sha;
  // 64 KiB kept off the stack. It is shared by all calls, so two copies must not run at the same
  // time.
  static char buffer[1 << 16];
  for (;;) {
    uint32_t got = 0;
    if (DosFailed(pf::DosRead(source.handle, buffer, sizeof buffer, &got), reason, "cannot read " + from)) return false;
    if (got == 0) break;
    // The digest covers the very bytes handed to the write, so the source is not read a second
    // time.
    sha.Update(buffer, got);
    if (!WriteAll(copy, buffer, got, to, reason)) return false;
  }
  if (!CommitAndClose(copy, to, reason)) return false;
  // Set only after commit and close have succeeded; on failure the caller's digest is unchanged.
  digest = sha.HexDigest();
  return true;
}

bool WriteFileDurably(const std::string& path, std::string_view contents, std::string& reason) {
  DosFile file;
  if (!CreateNew(file, path, reason)) return false;
  // Empty contents skip the write, and the new file is committed with length zero.
  if (!contents.empty() && !WriteAll(file, contents.data(), static_cast<uint32_t>(contents.size()), path, reason))
    return false;
  return CommitAndClose(file, path, reason);
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string& contents, std::string& reason) {
  if (KindOf(path) != PathKind::kFile) {
    reason = path + (KindOf(path) == PathKind::kMissing ? " is missing" : " is not a regular file");
    return false;
  }
  DosFile file;
  if (DosFailed(pf::DosOpen(path.c_str(), pf::kAccessRead, false, &file.handle), reason, "cannot open " + path))
    return false;
  contents.clear();
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    if (DosFailed(pf::DosRead(file.handle, buffer, sizeof buffer, &got), reason, "cannot read " + path)) return false;
    if (got == 0) return true;
    // Tested before appending, so contents never grows past the limit. With a limit of 5000, reads
    // of 4096 and 904 bytes pass, while 4096 and 905 are refused.
    if (contents.size() + got > limit) {
      reason = path + " is longer than " + std::to_string(limit) + " bytes";
      return false;
    }
    contents.append(buffer, got);
  }
}

bool SyncDirectory(const std::string& dir, std::string& reason) {
  // An empty name stands for the current folder, as it does in JoinPath.
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(reason, "cannot open the folder " + dir);
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // close() may change errno, so the value left by fsync is kept for Fail to report.
  const int err = errno;
  close(fd);
  errno = err;
  return rc == 0 || Fail(reason, "cannot sync the folder " + dir);
}

bool MakeDirectory(const std::string& dir, std::string& reason) {
  // A folder that already exists is a failure here too.
  return mkdir(dir.c_str(), 0700) == 0 || Fail(reason, "cannot make the folder " + dir);
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason) {
  // Replaces an existing target in one step, but works only within one file system.
  return rename(from.c_str(), to.c_str()) == 0 || Fail(reason, "cannot move " + from + " to " + to);
}

bool LinkFile(const std::string& from, const std::string& to, std::string& reason) {
  // Fails when the new name already exists. Both names then share the same data, so a write in
  // place through one would show through the other.
  return link(from.c_str(), to.c_str()) == 0 || Fail(reason, "cannot keep " + from + " as " + to);
}

bool RemovePath(const std::string& path, std::string& reason) {
  const PathKind kind = KindOf(path);
  if (kind == PathKind::kMissing) return true;
  const int rc = kind == PathKind::kDirectory ? rmdir(path.c_str()) : unlink(path.c_str());
  // ENOENT is accepted again because the path may vanish after the KindOf check. A link is itself
  // unlinked, not its target, and a folder that is not empty fails.
  return rc == 0 || errno == ENOENT || Fail(reason, "cannot remove " + path);
}

bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& reason) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return Fail(reason, "cannot read the folder " + dir);
  while (const dirent* e = readdir(d)) {
    // Copied at once, since the next readdir may overwrite the entry. The names come in no set
    // order, so a caller that needs one must sort them.
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return true;
}

}  // namespace velmora::db
