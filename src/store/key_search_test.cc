/*
 * Checks the entry order directly, then searches, walks and position conversions through the
 * public key calls on small indexes filled inside each test. A test adds keys, then passes a
 * number and key to a call that may overwrite both with the entry it reached. Results come back
 * through StoreOk and StoreError, which the next call sets again, so they are read right after the
 * call they belong to. Between calls the index also keeps its own cursor, and several tests depend
 * on whether that cursor or the passed entry decides the next step.
 */
#include "store/key_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/filesets.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

TEST(EntryOrderTest, BytesUnsignedShorterFirstDuplicatesByNumber) {
  struct Case {
    std::string a;
    RecordNumber an;
    std::string b;
    RecordNumber bn;
    bool duplicates;
    int expected;
  };
  // Results are compared as exactly -1, 0 or 1, so another value of the right sign would fail. In
  // the last case the longer key has the smaller number, 1 against 7, and must still sort later:
  // numbers count only between equal keys.
  const std::vector<Case> cases = {
      {"AB", 1, "ABC", 1, false, -1},
      {"AB", 1, "Ab", 1, false, -1},  // byte order, no case folding
      {"", 1, "A", 1, false, -1},
      {"\x80", 1, "\x7f", 1, false, 1},  // unsigned bytes
      {"SMITH", 9, "SMITH", 3, false, 0},
      {"SMITH", 9, "SMITH", 3, true, 1},
      {"SMITH", 3, "SMITH", 3, true, 0},
      {"SMITH", 2147483647, "SMITH", -5, true, 1},  // no overflow of the difference
      {"SMITHE", 1, "SMITH", 7, true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareEntries(c.a, c.an, c.b, c.bn, c.duplicates), c.expected) << c.a << "/" << c.an << " vs " << c.b;
  }
}

class KeySearchTest : public testing::StoreTest {
 protected:
  // Index 1 with duplicates, index 2 without, both of key length 8.
  FileSet MakeSet(bool save_mode = false) {
    Make("Keys", 32, {{8, 1}, {8, 0}});
    return Open("Keys", save_mode);
  }
  void Add(FileSet fs, KeyNumber k, RecordNumber n, const std::string& key) {
    AddKey(fs, k, n, key);
    // A failed ASSERT here returns from Add only; the calling test carries on with the key
    // missing.
    ASSERT_TRUE(StoreOk) << StoreError << " adding " << key;
  }
  struct Entry {
    RecordNumber n;
    std::string key;
    bool operator==(const Entry&) const = default;
  };
  // The entry is taken by value, so the caller's copy moves on only when the result is assigned
  // back.
  Entry Next(FileSet fs, KeyNumber k, Entry e) {
    NextKey(fs, k, e.n, e.key);
    return e;
  }
  Entry Prev(FileSet fs, KeyNumber k, Entry e) {
    PrevKey(fs, k, e.n, e.key);
    return e;
  }
};

TEST_F(KeySearchTest, SmithCasesWithDuplicates) {
  FileSet fs = MakeSet();
  Add(fs, 1, 7, "SMITH");
  Add(fs, 1, 3, "SMITH");
  Add(fs, 1, 1, "SMITHE");

  RecordNumber n = -1;
  FindKey(fs, 1, n, "SMITH");
  EXPECT_TRUE(StoreOk);
  // Of the two SMITH entries the one with the lower number is returned, although 7 was added
  // first.
  EXPECT_EQ(n, 3);
  FindKey(fs, 1, n, "SMIT");
  EXPECT_EQ(StoreError, kKeyNotFound);

  std::string key = "SMIT";
  // SMIT itself is absent, so the search settles on the first entry above it and replaces both
  // arguments.
  SearchKey(fs, 1, n, key);
  ASSERT_TRUE(StoreOk);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(key, "SMITH");
  NextKey(fs, 1, n, key);
  EXPECT_EQ((Entry{n, key}), (Entry{7, "SMITH"}));
  NextKey(fs, 1, n, key);
  EXPECT_EQ((Entry{n, key}), (Entry{1, "SMITHE"}));
  NextKey(fs, 1, n, key);
  EXPECT_EQ(StoreError, kEndOfIndex);

  struct Case {
    int16_t direction;
    int16_t status;
    Entry result;
  };
  // Number 5 falls between the stored 3 and 7. Direction 1 takes the entry above, -1 the one
  // below, and 0 accepts an exact match only, leaving the passed entry as it was.
  for (const Case& c : {Case{1, 0, {7, "SMITH"}}, Case{-1, 0, {3, "SMITH"}}, Case{0, kEntryAbsent, {5, "SMITH"}}}) {
    Entry e{5, "SMITH"};
    FindKeyAndRef(fs, 1, e.n, e.key, c.direction);
    EXPECT_EQ(StoreError, c.status) << c.direction;
    EXPECT_EQ(e, c.result) << c.direction;
  }
  Entry e{3, "SMITH"};
  FindKeyAndRef(fs, 1, e.n, e.key, 0);
  EXPECT_TRUE(StoreOk);
  e = {0, "A"};
  FindKeyAndRef(fs, 1, e.n, e.key, -1);
  EXPECT_EQ(StoreError, kStartOfIndex);
  e = {0, "Z"};
  FindKeyAndRef(fs, 1, e.n, e.key, 1);
  EXPECT_EQ(StoreError, kEndOfIndex);
}

TEST_F(KeySearchTest, WithoutDuplicatesTheStoredNumberIsReturned) {
  FileSet fs = MakeSet();
  Add(fs, 2, 7, "SMITH");
  RecordNumber n = 0;
  FindKey(fs, 2, n, "SMITH");
  EXPECT_TRUE(StoreOk);
  EXPECT_EQ(n, 7);
  // Without duplicates the number takes no part in the comparison, so 99 still matches and is
  // replaced by the stored 7.
  Entry e{99, "SMITH"};
  FindKeyAndRef(fs, 2, e.n, e.key, 0);
  EXPECT_TRUE(StoreOk);
  EXPECT_EQ(e.n, 7);
}

TEST_F(KeySearchTest, EmptyIndexAndBadArguments) {
  FileSet fs = MakeSet();
  Entry e{0, ""};
  EXPECT_EQ(Next(fs, 1, e), e);
  EXPECT_EQ(StoreError, kEndOfIndex);
  Prev(fs, 1, e);
  EXPECT_EQ(StoreError, kStartOfIndex);
  SearchKey(fs, 1, e.n, e.key);
  EXPECT_EQ(StoreError, kNoKeyAtOrAbove);
  FindKey(fs, 1, e.n, "A");
  EXPECT_EQ(StoreError, kKeyNotFound);
  uint16_t position = 0;
  KeyToFraction(fs, 1, position, 100, "A", 0);
  EXPECT_EQ(StoreError, kKeyFractionEmpty);
  FractionToKey(fs, 1, 0, 100, e.key, e.n);
  EXPECT_EQ(StoreError, kFractionEmpty);
  // The index is still empty, yet a zero scale and position 101 of 100 get their own codes instead
  // of the empty ones: the arguments are checked first.
  KeyToFraction(fs, 1, position, 0, "A", 0);
  EXPECT_EQ(StoreError, kBadScale);
  FractionToKey(fs, 1, 101, 100, e.key, e.n);
  EXPECT_EQ(StoreError, kBadFraction);
  for (int k : {0, 3, -1}) {
    NextKey(fs, static_cast<KeyNumber>(k), e.n, e.key);
    EXPECT_EQ(StoreError, kBadKeyNumber) << k;
  }
  EXPECT_EQ(EntryCount(fs, 3), 0);
  EXPECT_EQ(StoreError, kBadKeyNumber);
}

TEST_F(KeySearchTest, BothEndsOfTheWalk) {
  FileSet fs = MakeSet();
  for (int i = 1; i <= 5; ++i) Add(fs, 1, i, "K" + std::to_string(i));
  Entry e{0, ""};
  e = Next(fs, 1, e);
  EXPECT_EQ(e, (Entry{1, "K1"}));
  e = Prev(fs, 1, e);
  EXPECT_EQ(StoreError, kStartOfIndex);
  e = Next(fs, 1, e);  // from before the first entry
  EXPECT_EQ(e, (Entry{1, "K1"}));
  for (int i = 2; i <= 5; ++i) e = Next(fs, 1, e);
  EXPECT_EQ(e, (Entry{5, "K5"}));
  Next(fs, 1, e);
  EXPECT_EQ(StoreError, kEndOfIndex);
  // The passed entry is still K5, so the wrap to K1 comes from the index's cursor and not from the
  // argument.
  EXPECT_EQ(Next(fs, 1, e), (Entry{1, "K1"}));  // after the end comes the first entry
  // Five steps from K1 reach K2, K3, K4 and K5, and then the end.
  Next(fs, 1, e);
  Next(fs, 1, e);
  Next(fs, 1, e);
  Next(fs, 1, e);
  Next(fs, 1, e);
  EXPECT_EQ(StoreError, kEndOfIndex);
  EXPECT_EQ(Prev(fs, 1, e), (Entry{5, "K5"}));  // or the last one, going back
}

TEST_F(KeySearchTest, WalkAcrossUpdates) {
  FileSet fs = MakeSet();
  for (int i : {10, 20, 30, 40}) Add(fs, 1, i, "K" + std::to_string(i));
  Entry e = Next(fs, 1, {0, ""});
  e = Next(fs, 1, e);
  ASSERT_EQ(e, (Entry{20, "K20"}));
  // Adding a key invalidates the cursor, so the next step finds its place again from the passed
  // K20 and meets the new K25 before K30.
  Add(fs, 1, 25, "K25");
  e = Next(fs, 1, e);
  EXPECT_EQ(e, (Entry{25, "K25"}));

  DeleteKey(fs, 1, 25, "K25");  // the entry last received is gone
  ASSERT_TRUE(StoreOk);
  // K25 no longer exists, but its place in the order does: the step lands on the first entry above
  // it.
  EXPECT_EQ(Next(fs, 1, e), (Entry{30, "K30"}));
  DeleteKey(fs, 1, 30, "K30");
  EXPECT_EQ(Prev(fs, 1, {30, "K30"}), (Entry{20, "K20"}));
  DeleteKey(fs, 1, 10, "K10");
  Prev(fs, 1, {10, "K10"});
  EXPECT_EQ(StoreError, kStartOfIndex);

  SetKeyRefind(fs, 1, false);
  bool allowed = true;
  GetKeyRefind(fs, 1, allowed);
  EXPECT_FALSE(allowed);
  // This add drops the cursor, and with refinding off the passed entry may not be used to rebuild
  // it, so both directions fail.
  Add(fs, 1, 50, "K50");
  Next(fs, 1, e);
  EXPECT_EQ(StoreError, kPathLostNext);
  Prev(fs, 1, e);
  EXPECT_EQ(StoreError, kPathLostPrev);
  SetKeyRefind(fs, 1, true);
  // With refinding on again the walk resumes from K20; K30 was deleted above, so K40 follows.
  EXPECT_EQ(Next(fs, 1, {20, "K20"}), (Entry{40, "K40"}));
}

TEST_F(KeySearchTest, FractionsOfALeafRoot) {
  FileSet fs = MakeSet();
  // Numbers 11 to 20 keep every key at two digits, so byte order agrees with insertion order.
  for (int i = 1; i <= 10; ++i) Add(fs, 1, i, "K" + std::to_string(i + 10));
  struct Case {
    uint16_t position;
    Entry expected;
  };
  for (const Case& c : {Case{0, {0, ""}}, Case{50, {5, "K15"}}, Case{100, {10, "K20"}}}) {
    // The start values match no expected result, so position 0 must really write number 0 and an
    // empty key.
    Entry e{-1, "x"};
    FractionToKey(fs, 1, c.position, 100, e.key, e.n);
    EXPECT_TRUE(StoreOk) << c.position;
    EXPECT_EQ(e, c.expected) << c.position;
  }
  uint16_t position = 0;
  KeyToFraction(fs, 1, position, 100, "K15", 5);
  EXPECT_TRUE(StoreOk);
  // Ten entries and the place before the first make 11 places over 101 positions: 505 / 11 gives
  // 45.
  EXPECT_EQ(position, 5 * 101 / 11);
  KeyToFraction(fs, 1, position, 65535, "K20", 10);  // the largest scale does not wrap
  EXPECT_TRUE(StoreOk);
  // Scale plus one is 65536, which 16 bits cannot hold; 655360 / 11 gives 59578, which fits again.
  EXPECT_EQ(position, 10u * 65536u / 11u);
}

TEST_F(KeySearchTest, FractionsOfATwoLevelTreeRunInOrder) {
  FileSet fs = MakeSet();
  // A page holds at most 62 items, so 500 entries need a second level, and starting at 1000 keeps
  // all keys at four digits.
  for (int i = 0; i < 500; ++i) Add(fs, 1, i + 1, "K" + std::to_string(1000 + i));
  uint16_t last_position = 0;
  std::string last_key;
  for (uint16_t p = 0; p <= 1000; p += 10) {
    Entry e{0, ""};
    FractionToKey(fs, 1, p, 1000, e.key, e.n);
    ASSERT_TRUE(StoreOk) << p;
    // Neighbouring positions may share an entry, so equal keys are allowed but a step back is not.
    EXPECT_GE(e.key, last_key) << p;
    last_key = e.key;
    // Stored numbers start at 1, so 0 means the place before the first entry, which has no key to
    // convert back.
    if (e.n == 0) continue;
    uint16_t position = 0;
    KeyToFraction(fs, 1, position, 1000, e.key, e.n);
    ASSERT_TRUE(StoreOk);
    EXPECT_GE(position, last_position);
    // The round trip is approximate: up to 40 of 1000 may be lost, but the order of positions must
    // hold.
    EXPECT_NEAR(position, p, 40) << e.key;
    last_position = position;
  }
}

}  // namespace
}  // namespace velmora::store
