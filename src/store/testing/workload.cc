/*
 * Turns a file set into values that can be compared, and plans and runs random store steps against
 * one. TakeSnapshot reads the headers, then the records outside the free chain, then each index by
 * key, and last the pages themselves, so a read error anywhere clears one shared flag. A workload
 * is driven in a loop: Next hands out a step, RunStep performs it and fills in a new record's
 * number, and Ran takes that number to queue the steps that depend on it.
 */
#include "store/testing/workload.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "store/coding.h"
#include "store/file_set.h"
#include "store/area_io.h"
#include "store/page_buffer.h"
#include "store/storage_file.h"

namespace velmora::store::testing {

namespace {

// Depth-first from the root; bounded so that a damaged tree cannot hold the test.
void DescribeTree(FileSet fs, int k, int32_t p, int depth, std::ostringstream& out, bool& good) {
  if (p == 0) return;
  // The root is called with depth 1, so eight levels are described and a ninth marks the snapshot
  // bad.
  if (depth > 8) {
    good = false;
    return;
  }
  Page* page = nullptr;
  if (!ReadPage(fs, k, p, &page).ok()) {
    good = false;
    return;
  }
  // The child numbers are copied out first, so the page pointer is not used again once the
  // recursion reads other pages.
  std::vector<int32_t> children = {LeftChild(page)};
  out << " [" << p << ":" << LeftChild(page);
  for (int i = 1; i <= ItemCount(page); ++i) {
    out << " " << ItemReference(page, i) << "/" << ItemChild(page, i) << "/" << ItemKey(page, i);
    children.push_back(ItemChild(page, i));
  }
  out << "]";
  for (int32_t child : children) DescribeTree(fs, k, child, depth + 1, out, good);
}

void DescribeFreeChain(FileSet fs, int a, std::ostringstream& out, bool& good) {
  const AreaInfo& area = Area(fs, a);
  out << " free";
  int32_t at = area.FirstFree;
  // One step more than FreeCount is allowed: with a count of 2, up to three slots are printed, so
  // a chain longer than its header says shows in the text, while a circular one still ends.
  for (int steps = 0; at != -1 && steps <= area.FreeCount; ++steps) {
    out << " " << at;
    uint8_t link[4];
    if (at < 1 || at > area.SlotCount || !ReadAt(a == 0 ? fs->DataFile : fs->IndexFile,
                                                 a == 0 ? static_cast<int64_t>(at) * area.SlotSize
                                                        : PagePosition(fs, a, at),
                                                 link, 4)
                                              .ok()) {
      good = false;
      return;
    }
    at = DecodeInt32(link);
  }
}

}  // namespace

Snapshot TakeSnapshot(FileSet fs, bool* ok) {
  Snapshot s;
  bool good = true;
  const int keys = KeyCount(fs);
  for (int a = 0; a <= keys; ++a) {
    const AreaInfo& area = Area(fs, a);
    s.headers.insert(s.headers.end(), {area.FirstFree, area.FreeCount, area.SlotCount, area.Root, area.EntryCount});
  }
  const int32_t length = RecordLength(fs);
  const AreaInfo& data = Area(fs, 0);
  // Slots are numbered from 1, so the extra element lets a slot number index the vector directly;
  // element 0 stays unused.
  std::vector<bool> free_slot(static_cast<size_t>(data.SlotCount) + 1, false);
  std::string buffer(static_cast<size_t>(length), '\0');
  int32_t at = data.FirstFree;
  for (int steps = 0; at != -1 && steps <= data.FreeCount; ++steps) {
    if (at < 1 || at > data.SlotCount) {
      good = false;
      break;
    }
    free_slot[static_cast<size_t>(at)] = true;
    GetRecord(fs, at, buffer.data());
    good = good && StoreOk;
    at = DecodeInt32(reinterpret_cast<const uint8_t*>(buffer.data()));
  }
  for (RecordNumber n = 1; n <= data.SlotCount; ++n) {
    if (free_slot[static_cast<size_t>(n)]) continue;
    GetRecord(fs, n, buffer.data());
    good = good && StoreOk;
    s.records.emplace_back(n, buffer);
  }
  for (KeyNumber k = 1; k <= keys; ++k) {
    auto& list = s.entries.emplace_back();
    std::string key;
    RecordNumber n = 0;
    SearchKey(fs, k, n, key);
    // The failing status that ends the walk is also its result: an index without entries stops at
    // the search, any other after its last entry. It has to be judged before the next index's
    // search replaces it.
    while (StoreOk) {
      list.emplace_back(key, n);
      NextKey(fs, k, n, key);
    }
    good = good && (StoreError == kNoKeyAtOrAbove || StoreError == kEndOfIndex);
  }
  std::ostringstream shape;
  DescribeFreeChain(fs, 0, shape, good);
  for (int k = 1; k <= keys; ++k) {
    shape << " | index " << k;
    DescribeTree(fs, k, Area(fs, k).Root, 1, shape, good);
    DescribeFreeChain(fs, k, shape, good);
  }
  s.shape = shape.str();
  // The index walks end on a failing status even when all went well; clearing it keeps that from
  // reaching the caller.
  ClearStoreStatus();
  if (ok != nullptr) *ok = good;
  return s;
}

struct KeepIndexPositions::Position {
  std::array<PathLevel, kMaxPathDepth + 1> path;
  int8_t depth;
  bool valid;
};

KeepIndexPositions::KeepIndexPositions(FileSet fs) : fs_(fs) {
  for (int k = 1; k <= fs->KeyCount; ++k) {
    const AreaInfo& area = Area(fs, k);
    positions_.push_back({area.Path, area.PathDepth, area.PathValid});
  }
}

KeepIndexPositions::~KeepIndexPositions() {
  for (int k = 1; k <= fs_->KeyCount && k <= static_cast<int>(positions_.size()); ++k) {
    AreaInfo& area = Area(fs_, k);
    // Area 0 is the data file and has no position, so index k is kept at k - 1.
    const Position& kept = positions_[static_cast<std::size_t>(k - 1)];
    area.Path = kept.path;
    area.PathDepth = kept.depth;
    area.PathValid = kept.valid;
  }
}

// Gives only header values and counts: snapshots that differ just in record bytes, keys or shape
// read the same here.
std::string Describe(const Snapshot& s) {
  std::ostringstream out;
  out << "headers";
  for (int32_t h : s.headers) out << ' ' << h;
  out << "; " << s.records.size() << " records;";
  for (const auto& list : s.entries) out << ' ' << list.size() << " entries";
  return out.str();
}

void MakeWorkFileSet() {
  const KeyDescription keys[2] = {{6, 1}, {12, 0}};
  MakeFileSet(kWorkName, 40, 2, keys);
}

StoreStep Workload::Next() {
  if (queue_.empty()) {
    // The two thresholds lie apart so that the direction holds between them: with high_ 60,
    // falling starts at 60 live records and stops at 10.
    if (Live() >= high_) shrinking_ = true;
    if (Live() <= high_ / 6) shrinking_ = false;
    // An empty set makes the call an add without a draw, and outside any run.
    const bool grow = live_.empty() || Against() == shrinking_;
    if (grow) {
      ++serial_;
      const std::string key1(1 + rng_() % 3, static_cast<char>('A' + rng_() % 4));
      // The serial number makes every second key distinct, as index 2 needs. Its 12 bytes hold the
      // K, four digits, the dot and a serial of up to six digits. The first key has just 12
      // possible values, one to three repeats of A to D, so equal keys are common.
      const std::string key2 = "K" + std::to_string(rng_() % 10000) + "." + std::to_string(serial_);
      queue_.push_back({StoreStep::kAddRecord, 0, 0, key1 + "|" + key2});
    } else {
      const size_t i = rng_() % live_.size();
      const LiveRecord gone = live_[i];
      // The record leaves live_ when its removal is planned, before the three steps run, so Live()
      // is already one lower while they are queued.
      live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
      queue_.push_back({StoreStep::kDeleteKey, gone.n, 1, gone.key1});
      queue_.push_back({StoreStep::kDeleteKey, gone.n, 2, gone.key2});
      queue_.push_back({StoreStep::kDeleteRecord, gone.n, 0, ""});
    }
  }
  StoreStep step = queue_.front();
  queue_.erase(queue_.begin());
  return step;
}

bool Workload::Against() {
  if (pace_ == Pace::kRandom) return rng_() % 8 == 0;
  // The place is drawn once, at the start of a run. Places 11 and then 0 put two opposing calls
  // side by side across a run boundary.
  if (call_in_run_ == 0) against_at_ = static_cast<int>(rng_() % kSteadyRun);
  const bool against = call_in_run_ == against_at_;
  call_in_run_ = (call_in_run_ + 1) % kSteadyRun;
  return against;
}

// Must be called before the next Next(): the queue is empty after an add, so another call would be
// planned and this record would get no keys and never be removed.
void Workload::Ran(const StoreStep& step) {
  if (step.kind != StoreStep::kAddRecord) return;
  const size_t bar = step.key.find('|');
  const std::string key1 = step.key.substr(0, bar), key2 = step.key.substr(bar + 1);
  live_.push_back({step.n, key1, key2});
  queue_.insert(queue_.begin(), {{StoreStep::kAddKey, step.n, 1, key1}, {StoreStep::kAddKey, step.n, 2, key2}});
  // serial_ still belongs to the record just added. The rewrite goes in at place 2, behind both
  // key steps.
  if (serial_ % 3 == 0) queue_.insert(queue_.begin() + 2, {StoreStep::kPutRecord, step.n, 0, "rewritten " + key2});
}

namespace {

// A record of the workload's file set: DeletedLink 0, then the text (at most 36 bytes).
std::string WorkRecord(const std::string& text) {
  std::string record(40, '\0');
  // Replacing as many bytes as the text supplies keeps the record at 40 bytes; a 16-byte text
  // leaves the last 20 zero.
  record.replace(4, std::min<size_t>(text.size(), 36), text.substr(0, 36));
  return record;
}

}  // namespace

bool RunStep(FileSet fs, StoreStep& step) {
  switch (step.kind) {
    // The step is taken by reference so that the new record's number is in step.n when the caller
    // passes it to Ran.
    case StoreStep::kAddRecord: AddRecord(fs, step.n, WorkRecord(step.key).data()); break;
    case StoreStep::kAddKey: AddKey(fs, step.k, step.n, step.key); break;
    case StoreStep::kDeleteKey: DeleteKey(fs, step.k, step.n, step.key); break;
    case StoreStep::kDeleteRecord: DeleteRecord(fs, step.n); break;
    case StoreStep::kPutRecord: PutRecord(fs, step.n, WorkRecord(step.key).data()); break;
  }
  return StoreOk;
}

}  // namespace velmora::store::testing
