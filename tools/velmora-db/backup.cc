#include "tools/velmora-db/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "kit/datetime.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "store/format.h"
#include "tools/velmora-db/database_check.h"
#include "tools/velmora-db/databases.h"
#include "tools/velmora-db/file_moves.h"
#include "tools/velmora-db/manifest.h"
#include "tools/velmora-db/text_codec.h"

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
// The first line of the state file; a state file without it (from before the folder
// of the replaced databases was named in it) holds the phase and the backup's folder.
constexpr const char* kStateMark = "velmora-restore state 2";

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

// Checks both databases as they lie in `dir`; prints what is wrong, each line led by the
// database's name (`copy_of` empty: the working databases or a byte-for-byte copy of
// them, with the repair advice) or by its files' place in `copy_of` (a backup's copy,
// without the advice, which would be the working database's). True when clean;
// `reports`, when given, gets each database's report.
bool CheckCopies(const std::string& dir, bool progress, const std::string& copy_of, std::string& summary,
                 std::vector<DatabaseReport>* reports = nullptr) {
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
      if (copy_of.empty())
        PrintReport(*db, report);
      else
        PrintCopyReport(JoinPath(copy_of, db->file_name), report);
      clean = false;
    }
    summary += (summary.empty() ? "" : ", ") + Counted(report.records, *db);
    if (reports != nullptr) reports->push_back(report);
  }
  return clean;
}

// What a database holds, as the restore's question shows it: "25 calls, the newest
// call of 12/30/26", or why it cannot be told.
std::string Holding(const DatabaseInfo& db, const DatabaseReport& report) {
  std::string text;
  if (report.exit_code == 0 || report.records > 0) {
    text = Counted(report.records, db);
    if (report.newest_call >= 0)
      text += ", the newest call of " + kit::FormatDate(kit::DaysToDate(report.newest_call), "mm/dd/yy");
    if (report.exit_code != 0) text += "; " + report.summary;
    return text;
  }
  return report.summary;
}

// The same path, found through the file system (links and ./ followed), for `path`
// that exists.
bool SamePlace(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// True when `dir` is (or would be) the restore's own folder beside the databases.
bool IsRestoreFolder(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.find_last_of('/');
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  if (base == kRestoreFolder && SamePlace(parent, ".")) return true;
  return KindOf(kRestore) == PathKind::kDirectory && SamePlace(dir, kRestore);
}

// A restore's folder left by a restore stopped before its commit point holds only what
// such a restore makes: new/ with files of the databases, an empty replaced/, a state
// file being written. Anything else is not ours to remove: `foreign` names it.
bool OnlyAStoppedRestore(std::string& foreign) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListDirectory(kRestore, names, reason)) {
    foreign = reason;
    return false;
  }
  const std::set<std::string> database_files = BackupFileNames();
  for (const std::string& name : names) {
    const std::string path = JoinPath(kRestore, name);
    std::vector<std::string> inside;
    if (name == "state.part" && KindOf(path) == PathKind::kFile) continue;
    if ((name == "new" || name == "replaced") && KindOf(path) == PathKind::kDirectory &&
        ListDirectory(path, inside, reason)) {
      bool ours = name == "new" || inside.empty();
      for (const std::string& file : inside) ours = ours && database_files.count(file) != 0;
      if (ours) continue;
    }
    foreign = path;
    return false;
  }
  return true;
}

// What the state file holds: the phase, the folder the replaced databases are kept in
// once the restore is done, and the backup's folder, whatever bytes its name holds.
struct RestoreState {
  std::string phase;
  std::string kept;  // empty in a state file from before it was named there
  std::string from;
};

bool WriteState(const RestoreState& state, std::string& reason) {
  RemovePath(kStatePart, reason);
  const std::string text = std::string(kStateMark) + "\n" + state.phase + "\n" + state.kept + "\n" + state.from + "\n";
  return WriteFileDurably(kStatePart, text, reason) && RenameReplacing(kStatePart, kStateFile, reason) &&
         SyncDirectory(kRestore, reason);
}

bool ReadState(RestoreState& state, std::string& reason) {
  std::string text;
  if (!ReadSmallFile(kStateFile, 8192, text, reason)) return false;
  const auto damaged = [&] {
    reason = kStateFile + " is damaged";
    return false;
  };
  // Lines up to the last, which is the backup's folder to the final line feed: a name
  // with line feeds in it reads back whole.
  std::vector<std::string> lines;
  const std::string mark = std::string(kStateMark) + "\n";
  size_t at = text.compare(0, mark.size(), mark) == 0 ? mark.size() : 0;
  const size_t fixed_lines = at == 0 ? 1 : 2;
  while (lines.size() < fixed_lines) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return damaged();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (text.size() <= at || text.back() != '\n') return damaged();
  state.phase = lines[0];
  state.kept = fixed_lines == 2 ? lines[1] : "";
  state.from = text.substr(at, text.size() - at - 1);
  if (state.phase != kSwapping && state.phase != kChecking) return damaged();
  if (state.kept.find('/') != std::string::npos || state.kept == "." || state.kept == "..") return damaged();
  return true;
}

// A new folder name beside the databases for the ones a restore replaces:
// velmora-replaced-2026-12-20-093000 (-2, -3 ... when that is taken).
std::string KeptFolderName() {
  const platform::DosDate date = platform::Today();
  const platform::DosTime time = platform::TimeOfDay();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "velmora-replaced-%04u-%02u-%02u-%02u%02u%02u", unsigned{date.year},
                unsigned{date.month}, unsigned{date.day}, unsigned{time.hour}, unsigned{time.minute},
                unsigned{time.second});
  std::string name = stamp;
  for (int n = 2; KindOf(name) != PathKind::kMissing; ++n) name = std::string(stamp) + "-" + std::to_string(n);
  return name;
}

// The replaced files moved out of the restore's folder into `kept`, which then holds
// what the databases held before the restore. False with `reason`; `moved` false when
// nothing was replaced (no working database was there), and no folder is made then.
bool KeepReplaced(const std::string& kept, bool& moved, std::string& reason) {
  moved = false;
  if (KindOf(kReplaced) == PathKind::kMissing) {
    moved = KindOf(kept) == PathKind::kDirectory;  // moved already by a run that was stopped
    return true;
  }
  std::vector<std::string> names;
  if (!ListDirectory(kReplaced, names, reason)) return false;
  if (names.empty()) return RemovePath(kReplaced, reason) && SyncDirectory(kRestore, reason);
  if (!RenameReplacing(kReplaced, kept, reason) || !SyncDirectory(".", reason) || !SyncDirectory(kRestore, reason))
    return false;
  Step("kept the replaced databases");
  moved = true;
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

// The steps after the commit point: files in place, marked usable, checked, the
// replaced files moved to their own folder and the restore's folder removed once the
// check is clean.
int FinishRestore(RestoreState state, HeldFiles& held, bool progress) {
  std::string reason;
  if (state.kept.empty()) state.kept = KeptFolderName();
  if (state.phase == kSwapping) {
    state.phase = kChecking;
    if (!MoveStagedFiles(reason) || !MarkRestoredClosed(reason) || !WriteState(state, reason)) {
      return Refuse(reason + "; the restore is not finished: run velmora-db restore again to finish it", 1);
    }
    Step("restored files in place");
  }
  // The check opens the databases read-only, which our own locks would refuse.
  held.Release();
  std::string summary;
  if (!CheckCopies(".", progress, "", summary)) {
    return Refuse(std::string("the restored databases do not check clean; the files they replaced are kept in ") +
                      kReplaced + " (remove " + kRestoreFolder + " once you no longer need them)",
                  1);
  }
  bool kept = false;
  if (!KeepReplaced(state.kept, kept, reason)) {
    return Refuse(reason + "; the replaced databases are still in " + kReplaced +
                      ": run velmora-db restore again to finish the restore",
                  1);
  }
  RemoveFolderTree(kRestore);
  if (!SyncDirectory(".", reason)) return Refuse(reason, 1);
  Step("restore finished");
  std::cout << "restored from " << ShellWord(state.from) << ": " << summary << ", checked clean";
  if (kept) std::cout << "; the databases it replaced are kept in " << state.kept;
  std::cout << '\n';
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
                 std::vector<DatabaseReport>* reports, std::string& reason) {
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
  if (!CheckCopies(kStaged, progress, dir, summary, reports)) {
    reason = "the backup in " + ShellWord(dir) + " does not check clean (the working databases are not touched): " +
             "restore from another backup";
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
  RestoreState state;
  std::string reason;
  if (!ReadState(state, reason)) {
    message = "a restore was interrupted (" + reason + "); run velmora-db restore DIR to finish it";
  } else {
    const std::string from = ShellWord(state.from);
    message = "a restore from " + from + " was interrupted; run velmora-db restore " + from + " to finish it";
  }
  return true;
}

int RunBackup(const std::string& dir, bool progress) {
  std::string message;
  if (RestoreInterrupted(message)) return Refuse(message);
  if (IsRestoreFolder(dir)) {
    return Refuse(std::string(kRestoreFolder) +
                  " beside the databases is the folder restore does its work in (and empties): give the backup "
                  "another folder");
  }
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
  if (!CheckCopies(dir, progress, "", summary)) return fail("the copy does not check clean");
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

int RunRestore(const std::string& dir, bool progress, bool confirmed) {
  std::string message;
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  FolderLock folder_lock;
  const bool leftover = KindOf(kRestore) == PathKind::kDirectory;
  if (leftover) {
    bool busy = false;
    if (!folder_lock.Take(kRestore, busy)) {
      return Refuse(busy ? "another velmora-db restore is running" : "cannot open " + kRestore);
    }
    if (KindOf(kStateFile) != PathKind::kMissing) {
      RestoreState state;
      if (!ReadState(state, message)) return Refuse(message + "; look into " + kRestore + " by hand");
      HeldFiles held;
      if (!held.Hold(message)) return Refuse(message);
      std::cout << "finishing the restore from " << ShellWord(state.from) << " that was interrupted\n";
      const std::string from = state.from;
      const int finished = FinishRestore(state, held, progress);
      if (finished == 0 && from != dir)
        std::cout << "run velmora-db restore " << ShellWord(dir) << " again to restore from it\n";
      return finished;
    }
  }
  if (KindOf(dir) == PathKind::kDirectory && IsRestoreFolder(dir)) {
    return Refuse(kRestore + " is the folder restore does its work in, so it cannot restore from it: give the backup "
                             "another name (mv " + kRestore + " NEW-NAME) and restore from that");
  }
  if (leftover) {
    std::string foreign;
    if (!OnlyAStoppedRestore(foreign)) {
      return Refuse(kRestore + " is in the way: restore does its work in a folder of that name, and this one holds " +
                    ShellWord(foreign) + ", which no restore made; move the folder elsewhere and try again");
    }
  } else if (KindOf(kRestore) != PathKind::kMissing) {
    return Refuse(kRestore + " is in the way: it is not a folder");
  }
  if (KindOf(dir) != PathKind::kDirectory) return Refuse(ShellWord(dir) + " is not a folder");
  if (!confirmed && isatty(STDIN_FILENO) != 1) {
    return Refuse("restore replaces both working databases: run it on a terminal to see what it replaces and to be "
                  "asked, or give --yes (velmora-db restore --yes " + ShellWord(dir) + "); nothing was changed");
  }
  // What the working databases hold now, for the question; taken before they are held,
  // for our own lock would refuse the check's open.
  std::vector<DatabaseReport> working;
  if (!confirmed) {
    for (const DatabaseInfo* db : AllDatabases()) working.push_back(CheckDatabase(*db, db->file_name, false));
  }
  // A restore stopped before it replaced anything: its copy is of no further use.
  if (leftover) RemoveFolderTree(kRestore);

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
  const auto abandon = [&](const std::string& why, int code = 1) {
    RemoveFolderTree(kRestore);
    std::string ignored;
    SyncDirectory(".", ignored);
    return Refuse(why + "; nothing was changed", code);
  };
  std::vector<DatabaseReport> backup;
  if (!MakeDirectory(kStaged, message)) return abandon(message);
  if (!StageBackup(dir, manifest, progress, &backup, message)) return abandon(message);
  const RestoreState state{kSwapping, KeptFolderName(), dir};
  if (!confirmed) {
    std::cerr << "velmora-db restore puts the backup in " << ShellWord(dir) << " in place of the working databases:\n";
    for (size_t i = 0; i < AllDatabases().size(); ++i) {
      const DatabaseInfo& db = *AllDatabases()[i];
      std::cerr << "  the " << db.title << " (" << db.file_name << ") now holds " << Holding(db, working[i])
                << ";\n    the backup's holds " << Holding(db, backup[i]) << '\n';
    }
    std::cerr << "The databases it replaces are kept in " << state.kept << ".\nReplace them? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes" && answer != "YES")
      return abandon("not restored", 2);
  }
  if (!MakeDirectory(kReplaced, message) || !SyncDirectory(kRestore, message) || !SyncDirectory(".", message))
    return abandon(message);
  Step("backup verified");
  // The commit point: once the state file is there, a restore that stops is finished by
  // the next one, never undone.
  if (!WriteState(state, message)) return abandon(message);
  Step("restore committed");
  return FinishRestore(state, held, progress);
}

}  // namespace velmora::db
