#include "tools/velmora-db/export_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/velmora-db/file_moves.h"

namespace velmora::db {
namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];
constexpr size_t kRandomPart = 6;  // the XXXXXX of mkstemp

// The one temporary file a signal handler removes. Written only with the signals blocked.
char armed_path[PATH_MAX];
volatile sig_atomic_t armed = 0;
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

extern "C" void RemoveTemporaryAndEnd(int sig) {
  if (armed) unlink(armed_path);
  // The action was reset to the default on entry (SA_RESETHAND): the signal raised
  // again ends the process as it would have ended without us.
  raise(sig);
}

sigset_t CleanedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanedSignals) sigaddset(&set, sig);
  return set;
}

// Arms the handlers for `path`; a signal that was ignored stays ignored.
bool Arm(const std::string& path) {
  if (path.size() >= sizeof armed_path) return false;
  std::memcpy(armed_path, path.c_str(), path.size() + 1);
  armed = 1;
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    installed[i] = false;
    if (sigaction(kCleanedSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &RemoveTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    installed[i] = sigaction(kCleanedSignals[i], &action, &previous[i]) == 0;
  }
  return true;
}

void Disarm() {
  const sigset_t set = CleanedSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  armed = 0;
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (installed[i]) sigaction(kCleanedSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

ExportFile::ExportFile(std::string path) : path_(std::move(path)) {}

ExportFile::~ExportFile() { Discard(); }

void ExportFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    Disarm();
  }
  temporary_.clear();
}

bool ExportFile::Create(std::string& reason) {
  const std::string dir = FolderOf(path_);
  std::string pattern = JoinPath(dir, std::string(kExportTemporaryPrefix) + std::string(kRandomPart, 'X'));
  // No signal between the file's making and its handler's arming: either is seen.
  const sigset_t set = CleanedSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  const int fd = mkstemp(pattern.data());  // mode 0600: the file holds patients' data
  const int err = errno;
  if (fd >= 0 && Arm(pattern)) temporary_ = pattern;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    reason = "cannot create a file in " + dir + ": " + std::strerror(err);
    return false;
  }
  if (temporary_.empty()) {
    unlink(pattern.c_str());
    close(fd);
    reason = "the folder name " + dir + " is too long";
    return false;
  }
  // Held until the file is closed: a later export takes a file whose lock it can get
  // for one that no export is writing any more.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    reason = "cannot write " + pattern + ": " + std::strerror(errno);
    close(fd);
    Discard();
    return false;
  }
  return true;
}

bool ExportFile::Publish(std::string& reason) {
  // The lock stays with a second descriptor of the file until it has its name.
  const int keep = dup(fileno(file_));
  const bool written = keep >= 0 && std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
  const int err = errno;
  std::fclose(file_);
  file_ = nullptr;
  const auto fail = [&](std::string why) {
    reason = std::move(why);
    if (keep >= 0) close(keep);
    Discard();
    return false;
  };
  if (!written) return fail("cannot write " + path_ + ": " + std::strerror(err));
  if (link(temporary_.c_str(), path_.c_str()) != 0) {
    return fail(errno == EEXIST ? path_ + " appeared while it was written; it was left as it is"
                                : "cannot name the file " + path_ + ": " + std::strerror(errno));
  }
  Discard();
  close(keep);
  return SyncDirectory(FolderOf(path_), reason);
}

std::vector<std::string> LeftoverExports(const std::string& dir) {
  std::vector<std::string> names, leftovers;
  std::string reason;
  if (!ListDirectory(dir, names, reason)) return leftovers;
  const std::string prefix = kExportTemporaryPrefix;
  for (const std::string& name : names) {
    if (name.size() != prefix.size() + kRandomPart || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = JoinPath(dir, name);
    if (KindOf(path) != PathKind::kFile) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) leftovers.push_back(path);
    close(fd);
  }
  return leftovers;
}

}  // namespace velmora::db
