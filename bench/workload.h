// The benchmark's shared ground: the calls every engine is given (made from their
// number alone, so that every side and every round see the same ones), the plan of one
// round, and the figures a round sends back to the parent.
// A side that fails fills in `error` and stops; nothing here throws.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "records/records.h"

namespace velmora::bench {

// What one round does, the same for both engines.
struct Plan {
  int64_t calls = 0;            // calls added at first, ids 0 .. calls-1
  int64_t lookups = 0;          // random name prefixes looked up
  int64_t durable = 0;          // calls added, then deleted again, each made durable
  int64_t deletes = 0;          // calls deleted afterwards (random, distinct)
  uint64_t seed = 1;
  std::string directory;        // an empty directory the side works in
  std::string csv_file;         // the import's rows (WriteImportRows), outside `directory`
};

// The call with number `id` (0-based) of a benchmark of `calls` calls: about a quarter
// as many distinct last names as calls, dates over ten years, every field filled to a
// typical length. CallTime holds the id, so that a walk can check what it read.
void MakeCall(int64_t id, int64_t calls, records::PatientRecord& record);
// The name key (key 1) of `record`, as the store keeps it: upper case, 15 characters.
std::string NameKey(const records::PatientRecord& record);
// The date key (key 2): CallDate as stored.
std::string DateKey(const records::PatientRecord& record);

// The prefixes looked up, 3 to 8 characters of names in use.
std::vector<std::string> LookupPrefixes(const Plan& plan);
// The ids deleted at the end, in the order they are deleted.
std::vector<int32_t> DeletedIds(const Plan& plan);

// Commits every file in `directory` (fdatasync), then the whole file system it is on
// (syncfs), untimed, before the durable workloads: what the plain adds left in the
// system's cache goes to the disk first, so that the first durable operations do not pay
// for it (SQLite's bulk insert committed its own inside its timing). False when a file
// could not be committed.
bool CommitFilesIn(const std::string& directory);

// The resident pages of files of this process (RssFile in /proc/self/status: the
// program's own and the pages its maps show), in KiB; 0 when it cannot be read.
int64_t ResidentFilePagesKib();

// The sum of ids 0 .. calls-1: what a walk over every call must add up to.
inline int64_t IdSum(int64_t calls) { return calls * (calls - 1) / 2; }

// One workload's figures: total wall time, operations and the file-layer counts.
struct Measure {
  double microseconds = 0;
  int64_t operations = 0;
  double commits = 0;       // our commits (fdatasync) / SQLite's xSync calls
  double file_calls = 0;    // our system calls / SQLite's calls into its file layer
  double allocations = 0;   // heap allocations through operator new (heap_count.cc)
  double page_faults = 0;   // minor and major, of the whole process
  // Single operations, where the workload timed each (OperationTimes), in µs: 0 otherwise.
  double p10 = 0, p90 = 0;
  double PerOperation(double total) const { return operations > 0 ? total / static_cast<double>(operations) : 0; }
};

// What a side's file layer did during a workload.
struct FileLayerCounts {
  uint64_t commits = 0;
  uint64_t calls = 0;
};

// Heap allocations made through operator new in this process so far.
uint64_t HeapAllocations();

// Page faults of this process so far, minor and major.
inline uint64_t PageFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_minflt) + static_cast<uint64_t>(usage.ru_majflt);
}

// The time of each operation of a workload, for the spread of single operations (a
// durable one waits for the disk, whose time swings). The room is taken before the
// workload starts, so that timing allocates nothing inside it.
class OperationTimes {
 public:
  explicit OperationTimes(int64_t operations) { laps_.reserve(static_cast<size_t>(std::max<int64_t>(operations, 0))); }
  void Start() { last_ = std::chrono::steady_clock::now(); }
  // One operation ended: its time is the time since Start or the last Lap.
  void Lap() {
    const auto now = std::chrono::steady_clock::now();
    laps_.push_back(std::chrono::duration<double, std::micro>(now - last_).count());
    last_ = now;
  }
  // The 10th and the 90th percentile into `measure`.
  void Summarize(Measure& measure) {
    if (laps_.empty()) return;
    std::sort(laps_.begin(), laps_.end());
    const auto at = [&](double fraction) { return laps_[static_cast<size_t>(fraction * static_cast<double>(laps_.size() - 1))]; };
    measure.p10 = at(0.1);
    measure.p90 = at(0.9);
  }

 private:
  std::vector<double> laps_;
  std::chrono::steady_clock::time_point last_{};
};

// Times `body`, which does `operations` operations and answers false on failure, and
// fills `measure`; `reset` and `read` are the side's file-layer counters.
template <typename Reset, typename Read, typename Body>
bool TimeWork(Measure& measure, int64_t operations, Reset reset, Read read, Body body) {
  reset();
  const uint64_t allocations = HeapAllocations();
  const uint64_t faults = PageFaults();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = body();
  measure.microseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  measure.page_faults = static_cast<double>(PageFaults() - faults);
  measure.allocations = static_cast<double>(HeapAllocations() - allocations);
  const FileLayerCounts counts = read();
  measure.operations = operations;
  measure.commits = static_cast<double>(counts.commits);
  measure.file_calls = static_cast<double>(counts.calls);
  return ok;
}

enum StoreWork {
  kPlainAdd,
  kLookup,
  kWalkByName,
  kWalkByDate,
  kDurableAdd,
  kDurableDelete,
  kPlainDelete,
  kRebuild,
  kBareCommits,     // the durable adds' commits again, alone, in their order
  kCommitsInCalls,  // the time the durable adds spent in their own commits
  kStoreWorkCount
};

enum PeerWork {
  kBulkInsert,
  kRowInsertSyncOff,
  kLookupAutocommit,
  kLookupInReadTransaction,
  kScanByName,
  kScanByDate,
  kJournalInsert,
  kJournalDelete,
  kWalInsert,
  kWalDelete,
  kBulkDelete,
  kCreateIndexes,
  kPeerWorkCount
};

// Any side's workloads, by their number (each side's list is its own: bench/peers.h).
inline constexpr int kWorkSlots = 16;
static_assert(static_cast<int>(kStoreWorkCount) <= kWorkSlots && static_cast<int>(kPeerWorkCount) <= kWorkSlots);

// What a side's process sends back through its pipe: a plain struct, written whole.
struct RoundFigures {
  Measure work[kWorkSlots];
  int32_t buffer_slots = 0;     // the store's page buffer: all slots
  int32_t expanded_slots = 0;   //   of which in expanded memory
  int64_t file_pages_kib = 0;   // the resident file pages (RssFile) after the walks, when the
                                // data file's map has shown the most of it
  char error[240] = {};         // empty when the round went through
};

// Each side runs one round in the calling process (a fresh child of the benchmark).
void RunStoreSide(const Plan& plan, bool expanded_memory, RoundFigures& figures);
void RunPeerSide(const Plan& plan, RoundFigures& figures);
const char* PeerVersion();

}  // namespace velmora::bench
