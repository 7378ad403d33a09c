// Test support for the journal's tests: a snapshot of everything a file set holds that
// carries meaning (headers, records in use, every index's entries in order), the
// current positions of its indexes kept across such a read, and a random workload of store operations over a file set of one data file and two
// indexes, large enough to split, shift, borrow, merge and reuse free slots and pages.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/filesets.h"

namespace velmora::store::testing {

struct Snapshot {
  std::vector<int32_t> headers;  // per area: FirstFree, FreeCount, SlotCount, Root, EntryCount
  std::vector<std::pair<RecordNumber, std::string>> records;  // slots in use
  std::vector<std::vector<std::pair<std::string, RecordNumber>>> entries;  // per index
  std::string shape;  // every tree page reached from each root, and each free chain
  bool operator==(const Snapshot&) const = default;
};

// Reads the whole file set through the store; `ok` is false when a read failed.
Snapshot TakeSnapshot(FileSet fs, bool* ok = nullptr);
std::string Describe(const Snapshot& s);

// Every index's current position (the cursor NextKey and PrevKey step from) of an open
// file set, kept while the object lives and put back when it goes: a test that reads a
// file set in the middle of a program's steps (TakeSnapshot walks every index) leaves
// the program stepping from where it stood. Only for reads: a change of the trees
// meanwhile would leave the positions pointing at pages that changed.
class KeepIndexPositions {
 public:
  explicit KeepIndexPositions(FileSet fs);
  ~KeepIndexPositions();
  KeepIndexPositions(const KeepIndexPositions&) = delete;
  KeepIndexPositions& operator=(const KeepIndexPositions&) = delete;

 private:
  struct Position;
  FileSet fs_;
  std::vector<Position> positions_;  // areas 1..KeyCount
};

// The workload's file set: "Work", 40-byte records, index 1 of length 6 with many
// equal keys and duplicates, index 2 of length 12 without duplicates.
inline constexpr const char* kWorkName = "Work";
void MakeWorkFileSet();

struct StoreStep {
  enum Kind { kAddRecord, kAddKey, kDeleteKey, kDeleteRecord, kPutRecord } kind;
  RecordNumber n = 0;  // 0 for kAddRecord until it has run
  KeyNumber k = 0;
  std::string key;     // the key, or the record's text for kAddRecord and kPutRecord
};

// How a workload decides whether a call goes against the way the record count is heading.
enum class Pace {
  // Each call does so by a chance of one in eight of its own, so that how long a climb or
  // a fall takes varies from seed to seed without bound.
  kRandom,
  // Exactly one call in each run of kSteadyRun does so, at a place in the run that the
  // generator picks. Any m calls in a row then hold at most ceil(m / kSteadyRun) + 1 of
  // them, and from an empty file set the count has climbed by at least m - 2 ceil(m /
  // kSteadyRun) after m calls: every seed climbs and falls within the same bounds.
  kSteady,
};
inline constexpr int kSteadyRun = 12;

// Plans store operations: a call builds a record (add record, then its two keys, and for
// every third record a rewrite of it in place) or removes one (its two keys, then the
// record), choosing by a seeded generator so that the record count climbs to `high`,
// falls back to a sixth of it, and climbs again: the trees grow a level and shrink back.
class Workload {
 public:
  Workload(uint32_t seed, int high, Pace pace = Pace::kRandom) : rng_(seed), high_(high), pace_(pace) {}
  // The next step; after a kAddRecord step, Ran() must be told its record number.
  StoreStep Next();
  void Ran(const StoreStep& step);
  int Live() const { return static_cast<int>(live_.size()); }

 private:
  struct LiveRecord {
    RecordNumber n;
    std::string key1, key2;
  };
  // Whether this call goes against the way the count is heading.
  bool Against();

  std::mt19937 rng_;
  int high_;
  Pace pace_;
  bool shrinking_ = false;
  int call_in_run_ = 0;  // kSteady: this call's place in its run, and the one that goes against
  int against_at_ = 0;
  std::vector<LiveRecord> live_;
  std::vector<StoreStep> queue_;
  uint32_t serial_ = 0;
};

// Runs one step; returns StoreOk.
bool RunStep(FileSet fs, StoreStep& step);

}  // namespace velmora::store::testing
