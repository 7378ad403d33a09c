/*
 * Drives AddKey and DeleteKey on index 1 of a file set named Tree and checks the B-tree's exact
 * shape after splits, shifts, borrows and merges. Each test fills pages to a known count through
 * the fixture's helpers, makes the one change that matters, then reads page numbers and item
 * counts back. Where the tree has changed shape, ExpectClean runs the integrity check over the
 * whole set. Some tests flush, drop pages or reopen the set to prove that the disk agrees with the
 * buffer. A test that makes Tree again closes the earlier set first.
 */
#include "store/key_update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/coding.h"
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/integrity.h"
#include "store/page_buffer.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

// Leading zeros make text order equal number order from 0 to 999: K009 sorts before K010, where K9
// would sort after K10.
std::string Key(const char* prefix, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%03d", prefix, i);
  return buf;
}

class KeyUpdateTest : public testing::StoreTest {
 protected:
  FileSet MakeSet(bool duplicates = true, bool save_mode = false) {
    // The index takes keys of up to 8 characters; the 1 or 0 beside that length allows or forbids
    // duplicate keys.
    Make("Tree", 32, {{8, static_cast<uint8_t>(duplicates ? 1 : 0)}});
    return Open("Tree", save_mode);
  }
  void Add(FileSet fs, RecordNumber n, const std::string& key) {
    // A failed assertion ends only this helper, not the calling test. Tests that expect a refusal
    // call AddKey directly.
    AddKey(fs, 1, n, key);
    ASSERT_TRUE(StoreOk) << StoreError << " adding " << key;
  }
  void Del(FileSet fs, RecordNumber n, const std::string& key) {
    DeleteKey(fs, 1, n, key);
    ASSERT_TRUE(StoreOk) << StoreError << " deleting " << key;
  }
  int32_t Root(FileSet fs) { return Area(fs, 1).Root; }
  int Count(FileSet fs, int32_t p) { return ItemCount(testing::PageOf(fs, 1, p)); }
  // Child 0 lies left of item 1 and child i right of item i, so a page of n items has children
  // 0..n. In a leaf the answer is 0.
  int32_t Child(FileSet fs, int32_t p, int i) {
    const Page* page = testing::PageOf(fs, 1, p);
    return i == 0 ? LeftChild(page) : ItemChild(page, i);
  }
  void ExpectClean(FileSet fs) {
    const IntegrityReport report = CheckFileSet(fs);
    // Each problem becomes its own failure, so one run shows them all.
    for (const std::string& line : report.problems) ADD_FAILURE() << line;
  }
  // A root of one item over two leaves of 31: "A100".."A130" | "A131" | "A132".."A162".
  void TwoLeaves(FileSet fs) {
    // A100..A161 fill the root and A162 splits it. Record numbers equal the key numbers, which
    // later deletions rely on.
    for (int i = 100; i <= 162; ++i) Add(fs, i, Key("A", i));
    ASSERT_EQ(Count(fs, Root(fs)), 1);
    ASSERT_EQ(Count(fs, Child(fs, Root(fs), 0)), 31);
    ASSERT_EQ(Count(fs, Child(fs, Root(fs), 1)), 31);
  }
};

TEST_F(KeyUpdateTest, SixtyThirdKeySplitsTheRoot) {
  FileSet fs = MakeSet();
  for (int i = 1; i <= 62; ++i) Add(fs, i, Key("K", i));
  EXPECT_EQ(Root(fs), 1);  // the first page of the index
  EXPECT_EQ(Count(fs, 1), 62);
  // No left child: the root is still a leaf.
  EXPECT_EQ(Child(fs, 1, 0), 0);
  Add(fs, 63, Key("K", 63));
  EXPECT_EQ(Root(fs), 3);  // page 2 took the upper half, page 3 the middle item
  EXPECT_EQ(Count(fs, 3), 1);
  EXPECT_EQ(Child(fs, 3, 0), 1);
  EXPECT_EQ(Child(fs, 3, 1), 2);
  EXPECT_EQ(Count(fs, 1), 31);
  EXPECT_EQ(Count(fs, 2), 31);
  // K032 is the 32nd of 63 entries, with 31 on either side.
  EXPECT_EQ(std::string(ItemKey(testing::PageOf(fs, 1, 3), 1)), Key("K", 32));
  EXPECT_EQ(EntryCount(fs, 1), 63);
  ExpectClean(fs);
}

TEST_F(KeyUpdateTest, SplitPlacesTheRisingItemByItsPosition) {
  // A full page of K002, K004 .. K124; the 63rd key falls before, at or after its middle.
  struct Case {
    std::string fresh;
    std::string middle;
  };
  // The 32nd of the 63 entries must rise. K009 pushes the old 31st, K062, into that place; K063
  // has 31 keys below it and is itself the 32nd; K119 leaves the old 32nd, K064, where it was.
  for (const Case& c : {Case{"K009", "K062"}, Case{"K063", "K063"}, Case{"K119", "K064"}}) {
    SCOPED_TRACE(c.fresh);
    FileSet fs = MakeSet();
    for (int i = 1; i <= 62; ++i) Add(fs, i, Key("K", i * 2));
    Add(fs, 100, c.fresh);
    EXPECT_EQ(std::string(ItemKey(testing::PageOf(fs, 1, Root(fs)), 1)), c.middle);
    EXPECT_EQ(Count(fs, 1), 31);
    EXPECT_EQ(Count(fs, 2), 31);
    ExpectClean(fs);
    CloseFileSet(fs);
  }
}

TEST_F(KeyUpdateTest, FullLeafShiftsToItsSiblingInsteadOfSplitting) {
  FileSet fs = MakeSet();
  TwoLeaves(fs);
  for (int i = 163; i <= 171; ++i) Add(fs, i, Key("A", i));  // right leaf: 40
  // A100x000..A100x030 are exactly 8 characters long and sort between A100 and A101, so all 31
  // land in the left leaf.
  for (int i = 0; i < 31; ++i) Add(fs, 200 + i, Key("A100x", i));
  const int32_t left = Child(fs, Root(fs), 0);
  const int32_t right = Child(fs, Root(fs), 1);
  ASSERT_EQ(Count(fs, left), 62);
  ASSERT_EQ(Count(fs, right), 40);
  const int32_t slots = Area(fs, 1).SlotCount;
  FlushFileSet(fs);  // only what the shift marks dirty is written at the close
  Add(fs, 999, "A100z");
  EXPECT_EQ(Area(fs, 1).SlotCount, slots);  // no split
  // The 62 items, the new one, the separator and the sibling's 40 make 104. One serves as the new
  // separator and the other 103 divide into 52 and 51.
  EXPECT_EQ(Count(fs, left), 52);
  EXPECT_EQ(Count(fs, right), 51);
  EXPECT_EQ(Count(fs, Root(fs)), 1);
  ExpectClean(fs);

  // The parent's new separator reaches the disk with the two pages.
  CloseFileSet(fs);
  fs = Open("Tree");
  ExpectClean(fs);
  EXPECT_EQ(EntryCount(fs, 1), 63 + 9 + 31 + 1);
}

TEST_F(KeyUpdateTest, FullLastLeafShiftsToItsLeftSibling) {
  FileSet fs = MakeSet();
  TwoLeaves(fs);
  // The last leaf has no sibling on its right, so its overflow can only go left.
  for (int i = 163; i <= 193; ++i) Add(fs, i, Key("A", i));  // right leaf: 62
  const int32_t left = Child(fs, Root(fs), 0);
  const int32_t right = Child(fs, Root(fs), 1);
  ASSERT_EQ(Count(fs, right), 62);
  FlushFileSet(fs);
  Add(fs, 999, "A194");
  // total 62 + 1 + 1 + 31 = 95: the full page keeps 47, the sibling gets 47.
  EXPECT_EQ(Count(fs, right), 47);
  EXPECT_EQ(Count(fs, left), 47);
  CloseFileSet(fs);
  fs = Open("Tree");
  ExpectClean(fs);
}

TEST_F(KeyUpdateTest, UnderflowBorrowsFromEitherSibling) {
  {
    FileSet fs = MakeSet();
    TwoLeaves(fs);
    for (int i = 163; i <= 171; ++i) Add(fs, i, Key("A", i));  // right leaf: 40
    // The left leaf falls to 30, one below the minimum. Moving five entries through the parent
    // gives 30 + 5 and 40 - 5; the fifth becomes the separator in place of the one that came down.
    Del(fs, 105, Key("A", 105));
    EXPECT_EQ(Count(fs, Child(fs, Root(fs), 0)), 35);  // k = (40 - 30) div 2 = 5
    EXPECT_EQ(Count(fs, Child(fs, Root(fs), 1)), 35);
    ExpectClean(fs);
    CloseFileSet(fs);
  }
  {
    FileSet fs = MakeSet();
    TwoLeaves(fs);
    // A00..A08 sort before A100, so all nine go into the left leaf.
    for (int i = 0; i < 9; ++i) Add(fs, 300 + i, "A0" + std::to_string(i));  // left leaf: 40
    Del(fs, 140, Key("A", 140));
    EXPECT_EQ(Count(fs, Child(fs, Root(fs), 0)), 35);
    EXPECT_EQ(Count(fs, Child(fs, Root(fs), 1)), 35);
    ExpectClean(fs);
  }
}

TEST_F(KeyUpdateTest, MergeReleasesARootOfOneItem) {
  for (bool from_left : {true, false}) {
    SCOPED_TRACE(from_left);
    FileSet fs = MakeSet();
    TwoLeaves(fs);
    const int32_t old_root = Root(fs);
    const int32_t left = Child(fs, old_root, 0);
    const int32_t right = Child(fs, old_root, 1);
    // Both leaves hold the minimum of 31, so neither can lend. The merge gives 30 + 1 + 31 = 62,
    // exactly a full page, and takes the root's only item.
    Del(fs, from_left ? 110 : 150, Key("A", from_left ? 110 : 150));
    EXPECT_EQ(Root(fs), left);  // the merged page, which is always the left one
    EXPECT_EQ(Count(fs, left), 62);
    EXPECT_EQ(Area(fs, 1).FreeCount, 2);
    EXPECT_EQ(Area(fs, 1).FirstFree, old_root);  // released last
    EXPECT_EQ(EntryCount(fs, 1), 62);
    ExpectClean(fs);
    // The freed pages are reused, the root's first.
    const int32_t slots = Area(fs, 1).SlotCount;
    // The merged page is full and, being the root, has no sibling to shift to, so this key splits
    // it. The split needs two pages, which empties the free chain.
    Add(fs, 500, "A999");
    EXPECT_EQ(Child(fs, Root(fs), 1), old_root);  // the split's new page came first
    EXPECT_EQ(Root(fs), right);
    EXPECT_EQ(Area(fs, 1).SlotCount, slots);
    EXPECT_EQ(Area(fs, 1).FreeCount, 0);
    ExpectClean(fs);
    CloseFileSet(fs);
  }
}

TEST_F(KeyUpdateTest, LastEntryDeletedLeavesAnEmptyIndex) {
  FileSet fs = MakeSet();
  Add(fs, 1, "ONLY");
  Del(fs, 1, "ONLY");
  // Root 0 means an empty index. Page 1 stays in the file on the free chain, so the next key takes
  // it back and SlotCount remains 1.
  EXPECT_EQ(Root(fs), 0);
  EXPECT_EQ(Area(fs, 1).FirstFree, 1);
  EXPECT_EQ(Area(fs, 1).FreeCount, 1);
  EXPECT_EQ(EntryCount(fs, 1), 0);
  ExpectClean(fs);
  Add(fs, 2, "NEXT");
  EXPECT_EQ(Root(fs), 1);
  EXPECT_EQ(Area(fs, 1).SlotCount, 1);
  ExpectClean(fs);
}

TEST_F(KeyUpdateTest, EqualEntriesFollowTheDuplicatesFlag) {
  FileSet fs = MakeSet(false);
  Add(fs, 1, "SMITH");
  // Without duplicates the key alone identifies an entry, so a different record number is still
  // refused.
  AddKey(fs, 1, 2, "SMITH");
  EXPECT_EQ(StoreError, kEntryExists);
  EXPECT_EQ(EntryCount(fs, 1), 1);
  DeleteKey(fs, 1, 77, "SMITH");  // any number removes the key's entry
  EXPECT_TRUE(StoreOk);
  EXPECT_EQ(EntryCount(fs, 1), 0);
  DeleteKey(fs, 1, 1, "SMITH");
  EXPECT_EQ(StoreError, kEntryNotFound);
  CloseFileSet(fs);

  fs = MakeSet(true);
  Add(fs, 1, "SMITH");
  Add(fs, 2, "SMITH");
  // With duplicates the pair of key and number counts: SMITH with 2 is already there, while SMITH
  // with 3 is not found.
  AddKey(fs, 1, 2, "SMITH");
  EXPECT_EQ(StoreError, kEntryExists);
  DeleteKey(fs, 1, 3, "SMITH");
  EXPECT_EQ(StoreError, kEntryNotFound);
  EXPECT_EQ(EntryCount(fs, 1), 2);
}

TEST_F(KeyUpdateTest, KeyLongerThanTheIndexChangesNothing) {
  FileSet fs = MakeSet(true, true);
  Add(fs, 1, "12345678");
  CloseFileSet(fs);
  // The bytes are taken after one close and compared after another, so reopening and two refusals
  // must leave both files unchanged.
  const std::string ix = testing::ReadWholeFile("Tree.IX");
  const std::string dat = testing::ReadWholeFile("Tree.DAT");
  fs = Open("Tree", true);
  AddKey(fs, 1, 2, "123456789");
  EXPECT_EQ(StoreError, kKeyTooLong);
  EXPECT_EQ(EntryCount(fs, 1), 1);
  EXPECT_EQ(testing::FileLength("Tree.DIA"), 1);
  AddKey(fs, 1, 2, std::string(40, 'x'));  // cut to 30, still too long
  EXPECT_EQ(StoreError, kKeyTooLong);
  CloseFileSet(fs);
  EXPECT_EQ(testing::ReadWholeFile("Tree.IX"), ix);
  EXPECT_EQ(testing::ReadWholeFile("Tree.DAT"), dat);
}

TEST_F(KeyUpdateTest, SaveModeWritesEveryChangeAtOnce) {
  FileSet fs = MakeSet(true, true);
  for (int i = 0; i < 200; ++i) {
    // 37 and 200 share no factor, so i * 37 mod 200 gives each of 0..199 once, in scattered order:
    // 0, 37, 74, 111, 148, 185, 22.
    Add(fs, i + 1, Key("S", (i * 37) % 200));
    ASSERT_EQ(testing::FileLength("Tree.DIA"), 1);
  }
  AddKey(fs, 1, 1, Key("S", 0));
  EXPECT_EQ(StoreError, kEntryExists);
  EXPECT_EQ(testing::FileLength("Tree.DIA"), 1);
  // The same formula pairs each key with the number it was added under, leaving 50 entries.
  for (int i = 0; i < 150; ++i) Del(fs, i + 1, Key("S", (i * 37) % 200));
  // Every change is on disk: without the buffer's copies the files still agree.
  DropPages(fs);
  ExpectClean(fs);
  CloseFileSet(fs);
  fs = Open("Tree", true);
  EXPECT_EQ(EntryCount(fs, 1), 50);
  ExpectClean(fs);
}

}  // namespace
}  // namespace velmora::store
