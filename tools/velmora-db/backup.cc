#include "tools/velmora-db/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <iostream>
#include <set>
#include <vector>

#include "platform/dos_files.h"
#include "store/format.h"
#include "tools/velmora-db/database_check.h"
#include "tools/velmora-db/databases.h"
#include "tools/velmora-db/file_moves.h"
#include "tools/velmora-db/manifest.h"

namespace velmora::db {
namespace {

namespace pf = velmora::platform;

constexpr size_t kManifestLimit = 64 * 1024;
const std::string kRestore = kRestoreFolder;
const std::string kStaged = kRestore + "/new";
const std::string kReplaced = kRestore + "/replaced";
const std::string kStateFile = kRestore + "/state";
const std::string kStatePart = kRestore + "/state.part";
constexpr const char* kSwapping = "swap";
constexpr const char* kChecking = "check";

int Refuse(const std::string& message, int code = 2) {
  std::cerr << "velmora-db: " << message << '\n';
  return code;
}

// Runs in another folder for as long as the object lives (the store opens the
// databases by their plain names, so a copy is checked from inside its folder).
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = home_ >= 0 && chdir(dir.c_str()) == 0;
  }
  ~InFolder() {
    if (entered_ && fchdir(home_) != 0) std::cerr << "velmora-db: cannot return to the databases' folder\n";
    if (home_ >= 0) close(home_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool Entered() const { return entered_; }

 private:
  int home_;
  bool entered_ = false;
};

// The working files of both databases held with the store's own exclusive locks, so
// that neither Velmora nor another velmora-db can open them while a restore runs, even
// when they are too damaged for the store to open.
class HeldFiles {
 public:
  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;
  ~HeldFiles() { Release(); }

  bool Hold(std::string& message) {
    for (const DatabaseInfo* db : AllDatabases()) {
      for (const std::string& file : DatabaseFiles(*db)) {
        if (KindOf(file) == PathKind::kMissing) continue;
        pf::DosHandle handle = -1;
        const uint16_t code = pf::DosOpen(file.c_str(), pf::kAccessRead, true, &handle);
        pf::TakeDriveNotReady();
        if (code == pf::kDosSharingViolation) {
          message = InUseMessage(*db);
          return false;
        }
        if (code != pf::kDosOk) {
          message = "cannot open " + file + ": " + DosErrorText(code);
          return false;
        }
        handles_.push_back(handle);
      }
      // A rebuild holds its save file while it runs: the databases are in use then.
      pf::DosHandle save = -1;
      const uint16_t code = pf::DosOpen(store::ForceExtension(db->file_name, "SAV").c_str(), pf::kAccessRead,
                                        pf::FileLock::kShared, &save);
      pf::TakeDriveNotReady();
      if (code == pf::kDosSharingViolation) {
        message = InUseMessage(*db);
        return false;
      }
      if (save >= 0) handles_.push_back(save);
    }
    return true;
  }
  void Release() {
    for (pf::DosHandle handle : handles_) pf::DosClose(handle);
    handles_.clear();
  }

 private:
  std::vector<pf::DosHandle> handles_;
};

// An exclusive lock on the restore's folder: one restore at a time.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  // False with `busy` set when another process holds it.
  bool Take(const std::string& dir, bool& busy) {
    busy = false;
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    busy = errno == EWOULDBLOCK;
    close(fd_);
    fd_ = -1;
    return false;
  }

 private:
  int fd_ = -1;
};

bool SetUnclosed(const std::string& path, bool unclosed, std::string& reason) {
  pf::DosHandle handle = -1;
  uint16_t code = pf::DosOpen(path.c_str(), pf::kAccessReadWrite, false, &handle);
  int64_t position = 0;
  uint32_t done = 0;
  const uint8_t flag = unclosed ? 1 : 0;
  if (code == pf::kDosOk) code = pf::DosSeek(handle, store::kDataUnclosedOffset, pf::SeekOrigin::kStart, &position);
  if (code == pf::kDosOk) code = pf::DosWrite(handle, &flag, 1, &done);
  if (code == pf::kDosOk && done != 1) code = pf::kDosGeneralFailure;
  if (code == pf::kDosOk) code = pf::DosCommit(handle);
  if (handle >= 0) {
    const uint16_t closed = pf::DosClose(handle);
    if (code == pf::kDosOk) code = closed;
  }
  pf::TakeDriveNotReady();
  if (code != pf::kDosOk) reason = "cannot mark " + path + ": " + DosErrorText(code);
  return code == pf::kDosOk;
}

// Removes the files named in `dir`, and the folder itself when `folder_too`.
void RemoveFiles(const std::string& dir, const std::vector<std::string>& names, bool folder_too) {
  std::string ignored;
  for (const std::string& name : names) RemovePath(JoinPath(dir, name), ignored);
  if (folder_too) RemovePath(dir, ignored);
  SyncDirectory(folder_too ? "." : dir, ignored);
}

void RemoveFolderTree(const std::string& dir) {
  std::vector<std::string> names;
  std::string ignored;
  if (!ListDirectory(dir, names, ignored)) return;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    if (KindOf(path) == PathKind::kDirectory)
      RemoveFolderTree(path);
    else
      RemovePath(path, ignored);
  }
  RemovePath(dir, ignored);
}

std::set<std::string> BackupFileNames() {
  std::set<std::string> names;
  for (const DatabaseInfo* db : AllDatabases())
    for (const std::string& file : DatabaseFiles(*db)) names.insert(file);
  return names;
}

// Checks both databases as they lie in `dir`; prints what is wrong. True when clean.
bool CheckCopies(const std::string& dir, bool progress, std::string& summary) {
  InFolder inside(dir);
  if (!inside.Entered()) {
    std::cerr << "velmora-db: cannot enter " << dir << '\n';
    return false;
  }
  bool clean = true;
  summary.clear();
  for (const DatabaseInfo* db : AllDatabases()) {
    const DatabaseReport report = CheckDatabase(*db, db->file_name, progress);
    if (report.exit_code != 0) {
      PrintReport(*db, report);
      clean = false;
    }
    summary += (summary.empty() ? "" : ", ") + Counted(report.records, *db);
  }
  return clean;
}

bool WriteState(const char* phase, const std::string& from, std::string& reason) {
  RemovePath(kStatePart, reason);
  return WriteFileDurably(kStatePart, std::string(phase) + "\n" + from + "\n", reason) &&
         RenameReplacing(kStatePart, kStateFile, reason) && SyncDirectory(kRestore, reason);
}

bool ReadState(std::string& phase, std::string& from, std::string& reason) {
  std::string text;
  if (!ReadSmallFile(kStateFile, 8192, text, reason)) return false;
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos || second + 1 != text.size()) {
    reason = kStateFile + " is damaged";
    return false;
  }
  phase = text.substr(0, first);
  from = text.substr(first + 1, second - first - 1);
  if (phase != kSwapping && phase != kChecking) {
    reason = kStateFile + " is damaged";
    return false;
  }
  return true;
}

// Puts the verified files in place, each working file first kept as a hard link in
// replaced/. Every step can be taken again after a crash: a staged file still there has
// not been moved yet, a replaced file already there has been kept.
bool MoveStagedFiles(std::string& reason) {
  for (const DatabaseInfo* db : AllDatabases()) {
    // The data file first: from then on the database refuses every open (it is marked
    // unclosed) until all three files are the restored ones.
    for (const std::string& file : DatabaseFiles(*db)) {
      const std::string staged = JoinPath(kStaged, file);
      if (KindOf(staged) == PathKind::kMissing) continue;
      const std::string kept = JoinPath(kReplaced, file);
      if (KindOf(file) != PathKind::kMissing && KindOf(kept) == PathKind::kMissing) {
        if (!LinkFile(file, kept, reason) || !SyncDirectory(kReplaced, reason)) return false;
        Step("kept a replaced file");
      }
      if (!RenameReplacing(staged, file, reason) || !SyncDirectory(".", reason)) return false;
      Step("moved a restored file");
    }
    // The save file of an interrupted rebuild belongs to the replaced database: left
    // here, the next rebuild would start from it and bring the old records back.
    const std::string save = store::ForceExtension(db->file_name, "SAV");
    if (KindOf(save) != PathKind::kMissing) {
      const std::string kept = JoinPath(kReplaced, save);
      if (KindOf(kept) == PathKind::kMissing && (!LinkFile(save, kept, reason) || !SyncDirectory(kReplaced, reason)))
        return false;
      if (!RemovePath(save, reason) || !SyncDirectory(".", reason)) return false;
      Step("set aside a save file");
    }
  }
  return SyncDirectory(kStaged, reason);
}

bool MarkRestoredClosed(std::string& reason) {
  for (const DatabaseInfo* db : AllDatabases()) {
    if (!SetUnclosed(store::ForceExtension(db->file_name, "DAT"), false, reason)) return false;
    Step("opened a restored database to use");
  }
  return true;
}

// The steps after the commit point: files in place, marked usable, checked, and the
// restore's folder removed once the check is clean.
int FinishRestore(const std::string& phase, const std::string& from, HeldFiles& held, bool progress) {
  std::string reason;
  if (phase == kSwapping) {
    if (!MoveStagedFiles(reason) || !MarkRestoredClosed(reason) || !WriteState(kChecking, from, reason)) {
      return Refuse(reason + "; the restore is not finished: run velmora-db restore again to finish it", 1);
    }
    Step("restored files in place");
  }
  // The check opens the databases read-only, which our own locks would refuse.
  held.Release();
  std::string summary;
  if (!CheckCopies(".", progress, summary)) {
    return Refuse(std::string("the restored databases do not check clean; the files they replaced are kept in ") +
                      kReplaced + " (remove " + kRestoreFolder + " once you no longer need them)",
                  1);
  }
  RemoveFolderTree(kRestore);
  if (!SyncDirectory(".", reason)) return Refuse(reason, 1);
  Step("restore finished");
  std::cout << "restored from " << from << ": " << summary << ", checked clean\n";
  return 0;
}

// Each copy takes the owner, group and mode of the working file it will replace (or,
// where there is none, of another file of its database), so that a restore run as root
// leaves files the practice's own user can open. It is done here, before anything is
// replaced: a change the system refuses leaves the working databases as they were.
bool GiveStagedFilesTheirAccess(std::string& reason) {
  for (const DatabaseInfo* db : AllDatabases()) {
    const std::vector<std::string> files = DatabaseFiles(*db);
    for (const std::string& file : files) {
      const std::string staged = JoinPath(kStaged, file);
      std::vector<std::string> likes{file};
      likes.insert(likes.end(), files.begin(), files.end());
      for (const std::string& like : likes) {
        pf::FileAccess access;
        if (KindOf(like) != PathKind::kFile || pf::DosGetAccess(like.c_str(), &access) != pf::kDosOk) continue;
        const uint16_t code = pf::DosSetAccess(staged.c_str(), access);
        pf::TakeDriveNotReady();
        if (code != pf::kDosOk) {
          reason = "cannot give the copy of " + file + " the owner " + std::to_string(access.owner) + " and group " +
                   std::to_string(access.group) + " of " + like + ": " + DosErrorText(code) +
                   "; run the restore as that owner, or as root";
          return false;
        }
        break;
      }
    }
  }
  return true;
}

// Copies the files a manifest lists into new/ and checks them against it and with the
// database check. The working files are not touched. `listed` is the manifest.
bool StageBackup(const std::string& dir, const std::vector<ManifestEntry>& listed, bool progress,
                 std::string& reason) {
  std::set<std::string> names;
  for (const ManifestEntry& entry : listed) {
    std::string digest;
    if (!CopyFileDurably(JoinPath(dir, entry.name), JoinPath(kStaged, entry.name), digest, reason)) return false;
    if (digest != entry.digest) {
      reason = JoinPath(dir, entry.name) + " does not match its SHA-256 in " + kManifestName +
               ": the backup was altered or damaged";
      return false;
    }
    names.insert(entry.name);
    Step("staged a file");
  }
  // A backup of databases that had no journal: a clean one, as Velmora's first open makes.
  for (const DatabaseInfo* db : AllDatabases()) {
    const std::string journal = store::ForceExtension(db->file_name, "DIA");
    if (!names.count(journal) && !WriteFileDurably(JoinPath(kStaged, journal), std::string(1, '\0'), reason))
      return false;
  }
  if (!SyncDirectory(kStaged, reason) || !GiveStagedFilesTheirAccess(reason)) return false;
  std::string summary;
  if (!CheckCopies(kStaged, progress, summary)) {
    reason = "the backup in " + dir + " does not check clean";
    return false;
  }
  for (const DatabaseInfo* db : AllDatabases()) {
    if (!SetUnclosed(JoinPath(kStaged, store::ForceExtension(db->file_name, "DAT")), true, reason)) return false;
  }
  return true;
}

bool ReadManifest(const std::string& dir, std::vector<ManifestEntry>& entries, std::string& reason) {
  std::string text;
  const std::string path = JoinPath(dir, kManifestName);
  if (!ReadSmallFile(path, kManifestLimit, text, reason)) return false;
  if (!ParseManifest(text, entries, reason)) {
    reason = path + ": " + reason;
    return false;
  }
  const std::set<std::string> allowed = BackupFileNames();
  std::set<std::string> listed;
  for (const ManifestEntry& entry : entries) {
    if (!allowed.count(entry.name)) {
      reason = path + " lists " + entry.name + ", which is no file of the databases";
      return false;
    }
    listed.insert(entry.name);
  }
  for (const DatabaseInfo* db : AllDatabases()) {
    for (const char* extension : {"DAT", "IX"}) {
      const std::string needed = store::ForceExtension(db->file_name, extension);
      if (!listed.count(needed)) {
        reason = path + " does not list " + needed;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool RestoreInterrupted(std::string& message) {
  if (KindOf(kStateFile) == PathKind::kMissing) return false;
  std::string phase, from, reason;
  if (!ReadState(phase, from, reason)) {
    message = "a restore was interrupted (" + reason + "); run velmora-db restore DIR to finish it";
  } else {
    message = "a restore from " + from + " was interrupted; run velmora-db restore " + from + " to finish it";
  }
  return true;
}

int RunBackup(const std::string& dir, bool progress) {
  std::string message;
  if (RestoreInterrupted(message)) return Refuse(message);
  const PathKind kind = KindOf(dir);
  if (kind == PathKind::kDirectory) {
    std::vector<std::string> names;
    if (!ListDirectory(dir, names, message)) return Refuse(message);
    if (!names.empty()) return Refuse(dir + " is not empty: give a new or empty folder, so that no other backup is overwritten");
  } else if (kind != PathKind::kMissing) {
    return Refuse(dir + " is not a folder");
  }
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  std::vector<store::FileSet> open;
  const auto close_all = [&] {
    for (store::FileSet& fs : open) store::CloseFileSet(fs);
  };
  for (const DatabaseInfo* db : AllDatabases()) {
    store::FileSet fs = nullptr;
    if (OpenForReading(*db, db->file_name, fs, message) != OpenOutcome::kOpen) {
      close_all();
      return Refuse(message + "; no backup was made");
    }
    open.push_back(fs);
  }
  // From here on both databases are held: nobody can change them while they are copied.
  bool made_folder = false;
  std::vector<std::string> written;
  const auto fail = [&](const std::string& why) {
    RemoveFiles(dir, written, made_folder);
    close_all();
    return Refuse("the backup failed: " + why + "; nothing was kept in " + dir, 1);
  };
  if (kind == PathKind::kMissing) {
    if (!MakeDirectory(dir, message)) {
      close_all();
      return Refuse(message + "; no backup was made");
    }
    made_folder = true;
  }
  std::vector<ManifestEntry> manifest;
  for (const DatabaseInfo* db : AllDatabases()) {
    for (const std::string& file : DatabaseFiles(*db)) {
      if (KindOf(file) == PathKind::kMissing) continue;  // a journal Velmora never made
      const std::string copy = JoinPath(dir, file);
      ManifestEntry entry{"", file};
      written.push_back(file);
      if (!CopyFileDurably(file, copy, entry.digest, message)) return fail(message);
      std::string on_disk;
      if (!Sha256OfFile(copy, on_disk, message)) return fail(message);
      if (on_disk != entry.digest) return fail(copy + " does not read back as it was written");
      manifest.push_back(entry);
      Step("copied a file");
    }
  }
  if (!SyncDirectory(dir, message)) return fail(message);
  std::string summary;
  if (!CheckCopies(dir, progress, summary)) return fail("the copy does not check clean");
  written.push_back(kManifestName);
  if (!WriteFileDurably(JoinPath(dir, kManifestName), ManifestText(manifest), message) ||
      !SyncDirectory(dir, message))
    return fail(message);
  if (made_folder) {
    const size_t slash = dir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    if (!SyncDirectory(parent, message)) return fail(message);
  }
  close_all();
  Step("backup made");
  std::cout << "backup made in " << dir << ": " << summary << ", checked clean; " << kManifestName
            << " lists its files\n";
  return 0;
}

int RunRestore(const std::string& dir, bool progress) {
  std::string message;
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  FolderLock folder_lock;
  if (KindOf(kRestore) == PathKind::kDirectory) {
    bool busy = false;
    if (!folder_lock.Take(kRestore, busy)) {
      return Refuse(busy ? "another velmora-db restore is running" : "cannot open " + kRestore);
    }
    if (KindOf(kStateFile) != PathKind::kMissing) {
      std::string phase, from;
      if (!ReadState(phase, from, message)) return Refuse(message + "; look into " + kRestore + " by hand");
      HeldFiles held;
      if (!held.Hold(message)) return Refuse(message);
      std::cout << "finishing the restore from " << from << " that was interrupted\n";
      const int finished = FinishRestore(phase, from, held, progress);
      if (finished == 0 && from != dir) std::cout << "run velmora-db restore " << dir << " again to restore from it\n";
      return finished;
    }
    // A restore stopped before it replaced anything: its copy is of no further use.
    RemoveFolderTree(kRestore);
  } else if (KindOf(kRestore) != PathKind::kMissing) {
    return Refuse(kRestore + " is in the way: it is not a folder");
  }
  if (KindOf(dir) != PathKind::kDirectory) return Refuse(dir + " is not a folder");

  HeldFiles held;
  if (!held.Hold(message)) return Refuse(message + "; nothing was changed");
  std::vector<ManifestEntry> manifest;
  if (!ReadManifest(dir, manifest, message)) return Refuse(message + "; nothing was changed", 1);

  if (!MakeDirectory(kRestore, message)) return Refuse(message + "; nothing was changed");
  bool busy = false;
  if (!folder_lock.Take(kRestore, busy)) {
    RemoveFolderTree(kRestore);
    return Refuse("another velmora-db restore is running");
  }
  const auto abandon = [&](const std::string& why) {
    RemoveFolderTree(kRestore);
    std::string ignored;
    SyncDirectory(".", ignored);
    return Refuse(why + "; nothing was changed", 1);
  };
  if (!MakeDirectory(kStaged, message)) return abandon(message);
  if (!StageBackup(dir, manifest, progress, message)) return abandon(message);
  if (!MakeDirectory(kReplaced, message) || !SyncDirectory(kRestore, message) || !SyncDirectory(".", message))
    return abandon(message);
  Step("backup verified");
  // The commit point: once the state file is there, a restore that stops is finished by
  // the next one, never undone.
  if (!WriteState(kSwapping, dir, message)) return abandon(message);
  Step("restore committed");
  return FinishRestore(kSwapping, dir, held, progress);
}

}  // namespace velmora::db
