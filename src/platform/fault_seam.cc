// The fault seam: the plan in force and the power-cut recording beneath the DOS file
// services (the invariants of the recording are in fault_seam.h).

#include "platform/fault_seam.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/invariants.h"

namespace velmora::platform::seam {
namespace {

// One write (bytes at offset) or truncation (the file cut or extended to `offset`).
struct Change {
  bool truncate = false;
  int64_t offset = 0;
  std::string bytes;
};

struct TrackedFile {
  std::string durable;          // contents as of the last commit
  std::vector<Change> pending;  // since then, in order
};

// A change of a directory not yet committed, and what undoes it.
struct NameChange {
  enum Kind { kCreated, kErased, kRenamed } kind;
  std::string key;      // the name made, erased, or renamed to
  std::string from;     // kRenamed: the old name
  TrackedFile erased;   // kErased: the file as the disk still holds it
};

// Owned here; set by SetFaultPlan, ClearFaults, RestoreMedium and CutPower.
FaultPlan plan;
bool plan_set = false;
FaultCounters counters;
bool dos_before_330 = false;

// Owned here; filled through the seam while `recording`.
bool recording = false;
std::map<std::string, TrackedFile> tracked;
std::vector<NameChange> name_changes;

std::string DirectoryOf(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : key.substr(0, slash);
}

void Apply(const Change& change, std::string* image, size_t prefix) {
  size_t offset = static_cast<size_t>(change.offset);
  if (change.truncate) {
    image->resize(offset, '\0');
    return;
  }
  size_t count = std::min(prefix, change.bytes.size());
  if (count == 0) return;
  if (image->size() < offset + count) image->resize(offset + count, '\0');
  image->replace(offset, count, change.bytes, 0, count);
}

void ApplyAll(TrackedFile* file) {
  for (const Change& change : file->pending) Apply(change, &file->durable, change.bytes.size());
  file->pending.clear();
}

std::string ReadWhole(int fd) {
  std::string contents;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return contents;
}

void WriteWhole(const std::string& path, const std::string& contents) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the directory is gone: nothing left to leave behind
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// Which pending changes of one file survive a cut, in the order they arrive.
std::vector<size_t> SurvivingChanges(const TrackedFile& file, CutMode mode, std::mt19937_64* rng) {
  std::vector<size_t> kept;
  if (mode == CutMode::kLoseAll) return kept;
  for (size_t i = 0; i < file.pending.size(); ++i) {
    if (mode == CutMode::kKeepAll || ((*rng)() & 1) != 0) kept.push_back(i);
  }
  if (mode == CutMode::kRandomSubset) {
    for (size_t i = kept.size(); i > 1; --i) std::swap(kept[i - 1], kept[(*rng)() % i]);
  }
  return kept;
}

struct Survivor {
  TrackedFile* file;
  size_t change;
  size_t prefix;  // bytes of the change that arrive
};

std::vector<Survivor> ChooseSurvivors(const PowerCut& cut, std::mt19937_64* rng) {
  std::vector<Survivor> survivors;
  for (auto& [key, file] : tracked) {
    for (size_t i : SurvivingChanges(file, cut.mode, rng)) {
      survivors.push_back({&file, i, file.pending[i].bytes.size()});
    }
  }
  return survivors;
}

// One kept write (never a truncation) arrives only as a prefix shorter than itself.
void TearOne(std::vector<Survivor>* survivors, std::mt19937_64* rng) {
  std::vector<Survivor*> writes;
  for (Survivor& s : *survivors) {
    if (s.prefix > 0) writes.push_back(&s);
  }
  if (writes.empty()) return;
  Survivor* torn = writes[(*rng)() % writes.size()];
  torn->prefix = static_cast<size_t>((*rng)() % torn->prefix);
}

}  // namespace

void InstallPlan(const FaultPlan& new_plan) {
  plan = new_plan;
  plan_set = true;
  counters = FaultCounters{};
}

void RemovePlan() {
  InstallPlan(FaultPlan{});
  plan_set = false;
}

const FaultCounters& PlanCounters() { return counters; }

void GiveMediumBack() { plan.medium_lost = false; }

void EmulateDosBefore330(bool on) { dos_before_330 = on; }

void StartRecording() {
  recording = true;
  tracked.clear();
  name_changes.clear();
}

void StopRecording() {
  recording = false;
  tracked.clear();
  name_changes.clear();
}

bool Recording() { return recording; }

namespace {

// Undoes, newest first, the directory changes that the cut loses.
void LoseNameChanges(const PowerCut& cut, std::mt19937_64* rng) {
  size_t kept = 0;
  if (cut.mode == CutMode::kKeepAll) kept = name_changes.size();
  if (cut.mode == CutMode::kRandomSubset) kept = static_cast<size_t>((*rng)() % (name_changes.size() + 1));
  while (name_changes.size() > kept) {
    NameChange change = std::move(name_changes.back());
    name_changes.pop_back();
    switch (change.kind) {
      case NameChange::kCreated:
        tracked.erase(change.key);
        unlink(change.key.c_str());
        break;
      case NameChange::kErased: tracked[change.key] = std::move(change.erased); break;
      case NameChange::kRenamed: {
        auto it = tracked.find(change.key);
        if (it != tracked.end()) {
          tracked[change.from] = std::move(it->second);
          tracked.erase(change.key);
        }
        unlink(change.key.c_str());
        break;
      }
    }
  }
  name_changes.clear();
}

}  // namespace

namespace {

// Invariant 1 as a cut finds the files: each tracked file holds its durable image with
// its pending changes applied in order.
void CheckTrackedFiles() {
  if constexpr (!kCheckInvariants) return;
  for (const auto& [key, file] : tracked) {
    TrackedFile now{file.durable, {}};
    for (const Change& change : file.pending) Apply(change, &now.durable, change.bytes.size());
    const int fd = open(key.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // erased past these services: a test's own clean-up
    const std::string real = ReadWhole(fd);
    close(fd);
    ExpectInvariant(real == now.durable, "fault_seam.h 1: a tracked file holds its durable image and its pending writes");
  }
}

}  // namespace

void CutRecordedFiles(const PowerCut& cut) {
  CheckTrackedFiles();
  std::mt19937_64 rng(cut.seed);
  LoseNameChanges(cut, &rng);
  std::vector<Survivor> survivors = ChooseSurvivors(cut, &rng);
  if (cut.tear) TearOne(&survivors, &rng);
  for (const Survivor& s : survivors) Apply(s.file->pending[s.change], &s.file->durable, s.prefix);
  for (auto& [key, file] : tracked) {
    file.pending.clear();
    WriteWhole(key, file.durable);
  }
}

int64_t PendingRecordedWrites() {
  int64_t count = 0;
  for (const auto& [key, file] : tracked) count += static_cast<int64_t>(file.pending.size());
  return count;
}


bool MediumLost() { return plan.medium_lost; }

bool FaultPlanSet() { return plan_set; }

bool PoweredOff() { return plan.power_off_at_event >= 1 && counters.events >= plan.power_off_at_event; }

bool EmulatingDosBefore330() { return dos_before_330; }

WriteGate BeforeWrite(uint32_t count, uint32_t in_place) {
  ++counters.writes;
  ++counters.events;
  if (PoweredOff()) return {kDosGeneralFailure, 0};
  if (counters.writes == plan.fail_write_at) return {plan.fail_write_error, 0};
  if (count == 0) return {kDosOk, 0};
  uint32_t allowed = count;
  if (counters.writes == plan.short_write_at) allowed = count / 2;
  if (plan.disk_full_after >= 0) {
    int64_t room = std::max<int64_t>(0, plan.disk_full_after - counters.bytes_written);
    allowed = static_cast<uint32_t>(std::min<int64_t>(allowed, in_place + room));
  }
  return {kDosOk, allowed};
}

void AfterWrite(uint32_t written, uint32_t in_place) {
  counters.bytes_written += written > in_place ? written - in_place : 0;
}

uint16_t BeforeCommit() {
  ++counters.commits;
  ++counters.events;
  if (PoweredOff()) return kDosGeneralFailure;
  if (counters.commits == plan.fail_commit_at) return plan.fail_commit_error;
  return kDosOk;
}

void TrackFile(const std::string& key, int fd) {
  if (!recording || tracked.count(key) != 0) return;
  tracked[key].durable = ReadWhole(fd);
}

void RecordWrite(const std::string& key, int64_t offset, const void* data, uint32_t count) {
  if (!recording) return;
  tracked[key].pending.push_back({false, offset, std::string(static_cast<const char*>(data), count)});
}

void RecordTruncate(const std::string& key, int64_t length) {
  if (!recording) return;
  tracked[key].pending.push_back({true, length, {}});
}

void RecordCommit(const std::string& key, int fd) {
  if (!recording) return;
  TrackFile(key, fd);
  ApplyAll(&tracked[key]);
}

void RecordCreate(const std::string& key, bool existed) {
  if (!recording) return;
  tracked[key] = TrackedFile{};
  if (!existed) name_changes.push_back({NameChange::kCreated, key, {}, {}});
}

void RecordDelete(const std::string& key) {
  auto it = tracked.find(key);
  if (it == tracked.end()) return;
  if (recording) name_changes.push_back({NameChange::kErased, key, {}, std::move(it->second)});
  tracked.erase(key);
}

void RecordRename(const std::string& from, const std::string& to, const std::string& now_at) {
  if (!recording) return;
  auto it = tracked.find(from);
  TrackedFile moved;
  if (it == tracked.end()) {
    const int fd = open(now_at.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      moved.durable = ReadWhole(fd);
      close(fd);
    }
  } else {
    moved = std::move(it->second);
    tracked.erase(it);
  }
  tracked[to] = std::move(moved);
  name_changes.push_back({NameChange::kRenamed, to, from, {}});
}

void RecordDirectoryCommit(const std::string& directory) {
  std::erase_if(name_changes, [&](const NameChange& c) { return DirectoryOf(c.key) == directory; });
}

}  // namespace velmora::platform::seam
