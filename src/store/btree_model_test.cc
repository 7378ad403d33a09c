// Long random runs of the key operations against an in-memory model of the index, with
// the integrity check run along the way. VELMORA_LONG_TESTS=N multiplies the length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "store/file_set.h"
#include "store/filesets.h"
#include "store/integrity.h"
#include "store/key_search.h"
#include "store/page_buffer.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

// Applies random operations to the store's index and to a std::set, and compares what the two
// answer. SetUp makes a file set with one index for the current Config; the test then mixes adds,
// deletes, lookups, walks and fractions in growing and shrinking phases, reopens the files after
// each round and at last empties the tree. Add, Delete, Lookups and Walk share, besides the model,
// flags that predict where the store's cursor stands, so that a walk can go on after other
// operations.
int LengthFactor() {
  const char* v = std::getenv("VELMORA_LONG_TESTS");
  const int n = v == nullptr ? 1 : std::atoi(v);
  // Text that is no number gives 0 from atoi, so it counts as 1, as do zero and negative values.
  return n < 1 ? 1 : n;
}

struct Entry {
  std::string key;
  RecordNumber n = 0;
};

// The model: entries in the store's order. Without duplicates only the key counts.
struct EntryLess {
  bool duplicates;
  bool operator()(const Entry& a, const Entry& b) const {
    // With duplicates ("A", 3) and ("A", 9) are two elements of the set; without them they are
    // equivalent, and a search for ("A", 0) finds whichever is there.
    return CompareEntries(a.key, a.n, b.key, b.n, duplicates) < 0;
  }
};
using Model = std::set<Entry, EntryLess>;

struct Config {
  int key_length;
  bool duplicates;
  uint32_t seed;
};

class BTreeModelTest : public testing::StoreTest, public ::testing::WithParamInterface<Config> {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    const Config c = GetParam();
    Make("Model", 24, {{static_cast<uint8_t>(c.key_length), static_cast<uint8_t>(c.duplicates ? 1 : 0)}});
    fs_ = Open("Model");
    // A fixed seed per Config makes a failing run repeatable.
    rng_.seed(c.seed);
  }

  // Keys from a small alphabet with shared prefixes, so that equal keys and long common
  // prefixes are frequent; with key length 1 every byte value may appear.
  std::string RandomKey() {
    const int k = GetParam().key_length;
    if (k == 1) {
      if (Pick(20) == 0) return "";
      // With duplicates there are only six one-byte keys, so equal keys pile up; without them all
      // 256 are possible. A zero byte is a key of length 1, distinct from the empty key above.
      return std::string(1, static_cast<char>(Pick(GetParam().duplicates ? 6 : 256)));
    }
    int length = static_cast<int>(Pick(static_cast<uint32_t>(k) + 1));
    // Seven draws in eight get at least k / 2 + 1 characters, 5 for k = 8, because short keys are
    // few and soon all taken.
    if (!GetParam().duplicates && Pick(8) != 0) length = std::max(length, k / 2 + 1);  // few refusals
    std::string key(static_cast<size_t>(length), 'A');
    const bool narrow = GetParam().duplicates && Pick(4) != 0;
    // A narrow key uses only A and B; the wide choice adds a byte above 127, which would sort
    // differently if bytes were compared as signed.
    for (char& c : key) c = static_cast<char>("ABCa\x80"[Pick(narrow ? 2 : 5)]);
    return key;
  }
  // Uniform over 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the full 32-bit
  // range.
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  // Some existing entry near a random place, or none when the model is empty.
  Model::iterator SomeEntry() {
    if (model_.empty()) return model_.end();
    auto it = model_.lower_bound({RandomKey(), static_cast<RecordNumber>(Pick(1000000))});
    if (it == model_.end()) it = std::prev(model_.end());
    return it;
  }

  void Check(const char* when) {
    const IntegrityReport report = CheckFileSet(fs_);
    // Each problem is reported before the assertion below leaves the function, so the log shows
    // the whole list.
    for (const std::string& line : report.problems) ADD_FAILURE() << when << ": " << line;
    ASSERT_TRUE(report.Clean());
    ASSERT_EQ(report.entries, static_cast<int64_t>(model_.size()));
  }

  int Depth() {
    int depth = 0;
    // Counts the pages down the left edge, 0 for an empty tree; the limit of 20 ends the loop if
    // damaged links form a cycle.
    for (int32_t p = Area(fs_, 1).Root; p != 0 && depth < 20; ++depth) p = LeftChild(testing::PageOf(fs_, 1, p));
    return depth;
  }

  // Both whole walks agree with the model.
  void WalkAll() {
    Entry e;
    auto it = model_.begin();
    // The assignment yields e.key itself, so the call receives the emptied key by reference.
    // Nothing sorts below the empty key with number 0, so the search lands on the first entry.
    SearchKey(fs_, 1, e.n, e.key = "");
    if (model_.empty()) {
      ASSERT_EQ(StoreError, kNoKeyAtOrAbove);
      return;
    }
    for (;; ++it) {
      ASSERT_TRUE(StoreOk) << StoreError;
      ASSERT_EQ(e.key, it->key);
      ASSERT_EQ(e.n, it->n);
      NextKey(fs_, 1, e.n, e.key);
      if (!StoreOk) break;
    }
    ASSERT_EQ(StoreError, kEndOfIndex);
    // The loop breaks before ++it, so the iterator still stands on the last entry matched;
    // anything after it is missing from the index.
    ASSERT_EQ(std::next(it), model_.end());
    auto back = model_.rbegin();
    // The walk forward has just run off the end, so the first step back must give the last entry.
    // The increment also runs after the failing call, which brings back to rend() when all entries
    // were met.
    for (PrevKey(fs_, 1, e.n, e.key); StoreOk; PrevKey(fs_, 1, e.n, e.key), ++back) {
      ASSERT_NE(back, model_.rend());
      ASSERT_EQ(e.key, back->key);
      ASSERT_EQ(e.n, back->n);
    }
    ASSERT_EQ(StoreError, kStartOfIndex);
    ASSERT_EQ(back, model_.rend());
  }

  void Add() {
    // The number is used up even if the key is refused, so none is handed out twice; with
    // duplicates every entry is therefore fresh.
    const Entry e{RandomKey(), next_number_++};
    const bool fresh = model_.find(e) == model_.end();
    AddKey(fs_, 1, e.n, e.key);
    if (fresh) {
      ASSERT_TRUE(StoreOk) << StoreError;
      model_.insert(e);
    } else {
      ASSERT_EQ(StoreError, kEntryExists);
    }
    cursor_valid_ = false;
  }

  void Delete() {
    auto it = SomeEntry();
    if (it == model_.end() || Pick(20) == 0) {
      // This number has not been handed out, so with duplicates the entry cannot exist. Without
      // them the key alone may match, and then the delete must succeed.
      const Entry absent{RandomKey(), next_number_ + 7};
      DeleteKey(fs_, 1, absent.n, absent.key);
      if (model_.find(absent) == model_.end()) {
        ASSERT_EQ(StoreError, kEntryNotFound);
      } else {
        ASSERT_TRUE(StoreOk) << StoreError;
        model_.erase(absent);
      }
    } else {
      // Without duplicates any number removes the key's entry.
      const RecordNumber n = GetParam().duplicates ? it->n : it->n + 1;
      DeleteKey(fs_, 1, n, it->key);
      ASSERT_TRUE(StoreOk) << StoreError;
      // Erasing comes last because it invalidates the iterator whose key the store call needs.
      model_.erase(it);
    }
    cursor_valid_ = false;
  }

  void Lookups() {
    const std::string key = RandomKey();
    RecordNumber n = -1;
    FindKey(fs_, 1, n, key);
    // Numbers start at 1, so 0 sorts before every entry with this key and the bound is the
    // lowest-numbered duplicate, the one FindKey must return.
    auto it = model_.lower_bound({key, 0});
    if (!GetParam().duplicates) it = model_.find({key, 0});
    if (it != model_.end() && it->key == key) {
      ASSERT_TRUE(StoreOk) << StoreError;
      ASSERT_EQ(n, it->n);
    } else {
      ASSERT_EQ(StoreError, kKeyNotFound);
    }
    // The old position no longer counts; only a hit by the probe below sets a new one.
    have_cursor_ = false;

    Entry probe{RandomKey(), static_cast<RecordNumber>(Pick(static_cast<uint32_t>(next_number_) + 1))};
    const auto direction = static_cast<int16_t>(static_cast<int>(Pick(3)) - 1);
    Entry got = probe;
    FindKeyAndRef(fs_, 1, got.n, got.key, direction);
    auto exact = model_.find(probe);
    const Entry* expected = nullptr;
    int16_t status = 0;
    // With ("A", 2) and ("B", 5) in the model and ("A", 4) as the probe, duplicates allowed, this
    // is ("B", 5) and the entry before it is ("A", 2): the answers for directions 1 and -1. An
    // exact match wins in any direction.
    auto above = model_.upper_bound(probe);
    if (exact != model_.end()) {
      expected = &*exact;
    } else if (direction > 0) {
      if (above == model_.end()) status = kEndOfIndex; else expected = &*above;
    } else if (direction < 0) {
      if (above == model_.begin()) status = kStartOfIndex; else expected = &*std::prev(above);
    } else {
      status = kEntryAbsent;
    }
    ASSERT_EQ(StoreError, status);
    if (expected != nullptr) {
      ASSERT_EQ(got.key, expected->key);
      ASSERT_EQ(got.n, expected->n);
      last_ = got;
      have_cursor_ = true;
      cursor_valid_ = true;
      at_end_ = false;
    }
  }

  // A few steps of a walk, across whatever updates came since the last one.
  void Walk() {
    if (!have_cursor_) {
      Entry e{RandomKey(), 0};
      SearchKey(fs_, 1, e.n, e.key);
      auto it = model_.lower_bound({e.key, 0});
      if (it == model_.end()) {
        ASSERT_EQ(StoreError, kNoKeyAtOrAbove);
        // The cursor flags stay unset, so the next walk searches again.
        return;
      }
      ASSERT_TRUE(StoreOk) << StoreError;
      ASSERT_EQ(e.key, it->key);
      ASSERT_EQ(e.n, it->n);
      last_ = e;
      have_cursor_ = cursor_valid_ = true;
      at_end_ = false;
    }
    const bool forward = Pick(2) == 0;
    // One to six steps, as the count runs down to 0 inclusive.
    for (int steps = static_cast<int>(Pick(6)); steps >= 0; --steps) {
      Entry e = last_;
      const Entry* expected = nullptr;
      // Once a step has run off either end with no update since, the walk wraps: next gives the
      // first entry, previous the last. After an update the place is reckoned from last_ again.
      if (cursor_valid_ && at_end_) {
        if (!model_.empty()) expected = forward ? &*model_.begin() : &*model_.rbegin();
      } else if (forward) {
        // A bound rather than a stored iterator, because last_ may have been deleted since; its
        // neighbours are still well defined.
        auto it = model_.upper_bound(last_);
        if (it != model_.end()) expected = &*it;
      } else {
        auto it = model_.lower_bound(last_);
        if (it != model_.begin()) expected = &*std::prev(it);
      }
      if (forward) NextKey(fs_, 1, e.n, e.key); else PrevKey(fs_, 1, e.n, e.key);
      cursor_valid_ = true;
      if (expected == nullptr) {
        ASSERT_EQ(StoreError, forward ? kEndOfIndex : kStartOfIndex);
        // last_ keeps the entry before the end, for use if an update comes before the next step.
        at_end_ = true;
        continue;
      }
      ASSERT_TRUE(StoreOk) << StoreError;
      ASSERT_EQ(e.key, expected->key);
      ASSERT_EQ(e.n, expected->n);
      last_ = e;
      at_end_ = false;
    }
  }

  void Fractions() {
    Entry e;
    // From 1 to 65535, so the scale is never zero and fits 16 bits; the position may equal the
    // scale.
    const auto scale = static_cast<uint16_t>(1 + Pick(65535));
    const auto position = static_cast<uint16_t>(Pick(static_cast<uint32_t>(scale) + 1));
    FractionToKey(fs_, 1, position, scale, e.key, e.n);
    if (model_.empty()) {
      ASSERT_EQ(StoreError, kFractionEmpty);
      return;
    }
    ASSERT_TRUE(StoreOk) << StoreError;
    if (e.n == 0 && e.key.empty() && model_.find(e) == model_.end()) return;  // before the first entry
    ASSERT_NE(model_.find(e), model_.end()) << e.key << "/" << e.n;
    uint16_t back = 0;
    KeyToFraction(fs_, 1, back, scale, e.key, e.n);
    ASSERT_TRUE(StoreOk) << StoreError;
    // Only the range is checked; the position need not come back exactly.
    ASSERT_LE(back, scale);
  }

  FileSet fs_ = nullptr;
  std::mt19937 rng_;
  // The comparator needs the duplicates flag at construction; GetParam already works there because
  // the parameter is set before the fixture is built.
  Model model_{EntryLess{GetParam().duplicates}};
  RecordNumber next_number_ = 1;
  Entry last_;
  bool have_cursor_ = false;   // last_ is where the cursor was left
  bool cursor_valid_ = false;  // no update since
  bool at_end_ = false;        // the last step ran off an end
};

TEST_P(BTreeModelTest, RandomOperationsAgreeWithTheModel) {
  const int rounds = 4 * LengthFactor();
  const int per_phase = 5000;
  int max_depth = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int phase = 0; phase < 2; ++phase) {
      const bool growing = phase == 0;
      for (int i = 0; i < per_phase; ++i) {
        const uint32_t r = Pick(100);
        // Growing phases make 55 adds to 15 deletes in a hundred operations, shrinking ones 30 to
        // 40, so pages both fill and empty.
        if (r < (growing ? 55u : 30u)) {
          // A failed ASSERT leaves only the helper; this wrapper ends the test too, before a model
          // out of step causes further failures.
          ASSERT_NO_FATAL_FAILURE(Add());
        } else if (r < 70) {
          ASSERT_NO_FATAL_FAILURE(Delete());
        } else if (r < 80) {
          ASSERT_NO_FATAL_FAILURE(Lookups());
        } else if (r < 97) {
          ASSERT_NO_FATAL_FAILURE(Walk());
        } else {
          ASSERT_NO_FATAL_FAILURE(Fractions());
        }
        if (i % 1000 == 999) {
          ASSERT_NO_FATAL_FAILURE(Check("during the run"));
          max_depth = std::max(max_depth, Depth());
        }
      }
      ASSERT_NO_FATAL_FAILURE(WalkAll());
      // WalkAll moved the store's cursor without updating last_, so the next Walk must search for
      // a new place.
      have_cursor_ = false;
    }
    // What is on disk is the same tree.
    CloseFileSet(fs_);
    fs_ = Open("Model");
    ASSERT_NO_FATAL_FAILURE(Check("after reopening"));
  }
  // Drain: every entry goes, the root last.
  while (!model_.empty()) ASSERT_NO_FATAL_FAILURE(Delete());
  EXPECT_EQ(Area(fs_, 1).Root, 0);
  EXPECT_EQ(EntryCount(fs_, 1), 0);
  ASSERT_NO_FATAL_FAILURE(Check("after draining"));
  // Unique keys of length 1 allow at most 257 entries, the 256 bytes and the empty key, so no
  // depth is demanded there.
  if (GetParam().duplicates || GetParam().key_length > 1) {
    EXPECT_GE(max_depth, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, BTreeModelTest,
                         ::testing::Values(Config{1, true, 1}, Config{1, false, 2}, Config{8, true, 3},
                                           Config{8, false, 4}, Config{15, true, 5}, Config{15, false, 6},
                                           Config{30, true, 7}, Config{30, false, 8}),
                         [](const ::testing::TestParamInfo<Config>& param) {
                           // Builds names such as K8UniqueSeed4, which must be distinct and free
                           // of punctuation for the test framework.
                           return "K" + std::to_string(param.param.key_length) +
                                  (param.param.duplicates ? "Duplicates" : "Unique") + "Seed" +
                                  std::to_string(param.param.seed);
                         });

}  // namespace
}  // namespace velmora::store
