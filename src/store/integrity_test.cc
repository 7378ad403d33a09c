/*
 * Plants damage in an index, a data file or a journal and expects the integrity check to name it,
 * then expects the store's operations to survive the damaged trees. An index begins as a RawIndex,
 * which Bytes turns into a file image; each entry of Damages changes either the struct before that
 * step or the bytes after it. MakeDamaged writes the result over the index of a newly made set,
 * which the tests then open, check, dump or update. Damage to the data file and the journal is
 * made by rewriting files of sets that the store itself built.
 */
#include "store/integrity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store/coding.h"
#include "store/filesets.h"
#include "store/format.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

constexpr int kK = 4;
// Row 0 holds the index header, so page p begins at byte p * kRow.
constexpr int32_t kRow = PageSizeFor(kK);  // one index: a row is one page

// The child page holds the keys above this item's key, while RawPage::left leads to the keys below
// the first item. Both are 0 in a leaf.
struct RawItem {
  int32_t ref;
  int32_t child;
  std::string key;
};
struct RawPage {
  int32_t left = 0;
  std::vector<RawItem> items;
};
// An index written byte by byte, to build damage the operations would never make.
struct RawIndex {
  int32_t first_free = -1, free_count = 0, slot_count = 0, root = 0, entry_count = 0;
  std::map<int32_t, RawPage> pages;
  std::map<int32_t, int32_t> free_links;  // page -> next free page

  std::string Bytes() const {
    // Every page number used in pages or free_links must be at most slot_count, or the writes
    // below run past the end of the string.
    std::string b(static_cast<size_t>(slot_count + 1) * kRow, '\0');
    auto* u = reinterpret_cast<uint8_t*>(b.data());
    EncodeInt32(u + 0, first_free);
    EncodeInt32(u + 4, free_count);
    EncodeInt32(u + 8, slot_count);
    EncodeInt32(u + 12, kRow);
    EncodeInt32(u + 16, root);
    u[20] = 1;
    EncodeInt32(u + 22, entry_count);
    for (const auto& [p, page] : pages) {
      uint8_t* at = u + static_cast<size_t>(p) * kRow;
      EncodeInt16(at, static_cast<int16_t>(page.items.size()));
      EncodeInt32(at + 2, page.left);
      for (size_t i = 0; i < page.items.size(); ++i) {
        uint8_t* item = at + kPageHeaderSize + i * StoredItemSize(kK);
        EncodeInt32(item, page.items[i].ref);
        EncodeInt32(item + 4, page.items[i].child);
        // Keys must fit in kK bytes, since a longer one would be copied over the next item. Damage
        // that needs a greater length therefore sets this byte after the image is built.
        item[8] = static_cast<uint8_t>(page.items[i].key.size());
        std::memcpy(item + 9, page.items[i].key.data(), page.items[i].key.size());
      }
    }
    // Links go in after the pages, so a page that is both in the tree and free has its item count
    // and half of its left child overwritten by the link.
    for (const auto& [p, next] : free_links) EncodeInt32(u + static_cast<size_t>(p) * kRow, next);
    return b;
  }
};

// Keys are the prefix and two digits, so up to 100 of them sort in the order made: Leaf("N", 31,
// 32) gives N00 with ref 32 up to N30 with ref 62.
RawPage Leaf(const char* prefix, int count, int32_t first_ref) {
  RawPage page;
  for (int i = 0; i < count; ++i) {
    page.items.push_back({first_ref + i, 0, prefix + std::to_string(i / 10) + std::to_string(i % 10)});
  }
  return page;
}

// A sound tree: root 1 with "M" between leaves 2 (A00..A30) and 3 (N00..N30).
RawIndex Healthy() {
  RawIndex x;
  x.slot_count = 3;
  x.root = 1;
  // Two leaves of 31 entries and the one in the root: 31 + 31 + 1 = 63.
  x.entry_count = 63;
  x.pages[1] = {2, {{100, 3, "M"}}};
  x.pages[2] = Leaf("A", 31, 1);
  x.pages[3] = Leaf("N", 31, 32);
  return x;
}

// Either function may be null. A change to the struct suits damage that still makes a regular
// image; a raw change suits a count or length byte that disagrees with the data behind it.
struct Damage {
  const char* name;
  std::function<void(RawIndex&)> change;
  std::function<void(std::string&)> raw;  // applied to the file's bytes afterwards
  const char* expected;                   // part of a problem line
};

uint8_t* PageAt(std::string& bytes, int32_t p) { return reinterpret_cast<uint8_t*>(bytes.data()) + p * kRow; }

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"order", [](RawIndex& x) { x.pages[2].items[5].key = "Z"; }, nullptr, "is not above"},
      {"few items",
       [](RawIndex& x) {
         x.pages[3].items.resize(20);
         // 31 + 1 + 20 = 52, so the total stays right and the short page is the only fault.
         x.entry_count = 52;
       },
       nullptr, "holds 20 items, needs 31..62"},
      {"reached twice", [](RawIndex& x) { x.pages[1].items[0].child = 2; }, nullptr, "reached twice"},
      {"points back up",
       [](RawIndex& x) {
         // Page 2 leads back to the root, and its items get children so that it no longer looks
         // like a leaf. A descent to the left would go 1, 2, 1, 2 without end.
         x.pages[2].left = 1;
         for (auto& item : x.pages[2].items) item.child = 3;
       },
       nullptr, "reached twice"},
      {"free page in tree",
       [](RawIndex& x) {
         // The chain itself is sound, with one slot and a count of 1, but page 3 is still the
         // child of the root's item.
         x.first_free = 3;
         x.free_count = 1;
         x.free_links[3] = -1;
       },
       nullptr, "on the free chain and in the tree"},
      {"key too long", nullptr, [](std::string& b) { PageAt(b, 2)[kPageHeaderSize + 5 * StoredItemSize(kK) + 8] = 9; },
       "key length of 9"},
      {"item count", nullptr, [](std::string& b) { EncodeInt16(PageAt(b, 2), 70); }, "item count 70"},
      {"entry count", [](RawIndex& x) { x.entry_count = 60; }, nullptr, "EntryCount 60, entries found 63"},
      {"free chain cycle",
       [](RawIndex& x) {
         // Pages 4 and 5 lie outside the tree and FreeCount matches them, which leaves the loop 4,
         // 5, 4 as the fault.
         x.slot_count = 5;
         x.first_free = 4;
         x.free_count = 2;
         x.free_links = {{4, 5}, {5, 4}};
       },
       nullptr, "cycle back to 4"},
      {"free count",
       [](RawIndex& x) {
         x.slot_count = 4;
         x.first_free = 4;
         x.free_count = 2;
         x.free_links = {{4, -1}};
       },
       nullptr, "holds 1 slots, FreeCount says 2"},
      {"lost page", [](RawIndex& x) { x.slot_count = 4; }, nullptr, "1 pages neither in the tree nor on the free chain"},
      {"leaf depths",
       [](RawIndex& x) {
         x.slot_count = 5;
         x.entry_count = 94;
         // Page 3 turns from a leaf into an inner page, so leaves 4 and 5 lie at depth 3 while
         // leaf 2 stays at depth 2.
         x.pages[3] = {4, {{200, 5, "P"}}};
         x.pages[4] = Leaf("N", 31, 32);
         x.pages[5] = Leaf("Q", 31, 300);
       },
       nullptr, "a leaf at depth 3, others at 2"},
      {"deeper than the path",
       [](RawIndex& x) {
         // Pages 1..10 each one level below the last, every item's child a leaf page 20 + p.
         x.slot_count = 30;
         x.pages.clear();
         x.entry_count = 0;
         for (int p = 1; p <= 10; ++p) {
           // Page 1 holds "j", page 2 "i" and so on down to "a" in page 10, and the leaf beside
           // page p holds that letter and "z". Since "i" < "iz" < "j", the key order is sound and
           // the depth of 10 is what breaks the rule.
           x.pages[p] = {p < 10 ? p + 1 : 0, {{p, p < 10 ? 20 + p : 0, std::string(1, static_cast<char>('a' + 10 - p))}}};
           if (p < 10) x.pages[20 + p] = {0, {{100 + p, 0, std::string(1, static_cast<char>('a' + 10 - p)) + "z"}}};
         }
       },
       nullptr, "deeper than 8 levels"},
  };
  return damages;
}

class IntegrityTest : public testing::StoreTest {
 protected:
  void MakeDamaged(const Damage& d) {
    // Make lays down a whole set first, so the data file is sound and only the index is replaced.
    // The set must be closed when this runs.
    Make("D", 32, {{kK, 1}});
    RawIndex x = Healthy();
    if (d.change) d.change(x);
    std::string bytes = x.Bytes();
    if (d.raw) d.raw(bytes);
    testing::WriteWholeFile("D.IX", bytes);
  }
  std::vector<std::string> Problems(FileSet fs) { return CheckFileSet(fs).problems; }
  // One damage can cause several problem lines, so it is enough that one of them contains the
  // expected part.
  static bool Mentions(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  static std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& line : lines) s += line + "\n";
    return s;
  }
};

TEST_F(IntegrityTest, HealthyFilesHaveNoProblems) {
  Make("D", 32, {{kK, 1}});
  testing::WriteWholeFile("D.IX", Healthy().Bytes());
  FileSet fs = Open("D");
  const IntegrityReport report = CheckFileSet(fs);
  EXPECT_TRUE(report.Clean()) << Join(report.problems);
  EXPECT_EQ(report.entries, 63);
  EXPECT_EQ(report.pages, 3);
  RecordNumber n = 0;
  FindKey(fs, 1, n, "N07");
  // N07 is the eighth item of a leaf whose refs begin at 32: 32 + 7 = 39.
  EXPECT_EQ(n, 39);
  std::ostringstream dump;
  DumpFileSet(fs, dump);
  EXPECT_NE(dump.str().find("page 1  items 1  LeftChild 2  (root)"), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("1  ref 100  child 3  \"M\""), std::string::npos);
}

TEST_F(IntegrityTest, EachKindOfIndexDamageIsReported) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    MakeDamaged(d);
    FileSet fs = Open("D");
    // Opening must accept the damaged index, or the check below would have nothing to examine.
    ASSERT_TRUE(StoreOk);
    const std::vector<std::string> problems = Problems(fs);
    EXPECT_TRUE(Mentions(problems, d.expected)) << Join(problems);
    EXPECT_TRUE(StoreOk);  // the check leaves the status as it found it
    std::ostringstream dump;
    DumpFileSet(fs, dump);  // and the dump copes too
    EXPECT_FALSE(dump.str().empty());
    CloseFileSet(fs);
  }
}

// Every operation on a damaged tree ends with a status: no crash, no hang.
TEST_F(IntegrityTest, OperationsOnDamagedTreesEndWithAStatus) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    MakeDamaged(d);
    FileSet fs = Open("D");
    ASSERT_TRUE(StoreOk);
    for (const char* key : {"", "A05", "M", "N07", "Q03", "a", "cz", "zz"}) {
      RecordNumber n = 0;
      std::string k = key;
      FindKey(fs, 1, n, key);
      SearchKey(fs, 1, n, k);
      for (int dir : {-1, 0, 1}) {
        // The calls take k by reference and may change it, so each direction starts again from the
        // same key.
        k = key;
        FindKeyAndRef(fs, 1, n, k, static_cast<int16_t>(dir));
      }
      uint16_t position = 0;
      KeyToFraction(fs, 1, position, 1000, key, 1);
      // The remainder keeps the fraction below 100 / 100: "zz" gives 122 % 100 = 22, and the empty
      // key gives 0 from its terminating null.
      FractionToKey(fs, 1, static_cast<uint16_t>(key[0] % 100), 100, k, n);
    }
    for (bool forward : {true, false}) {
      std::string k;
      RecordNumber n = 0;
      int steps = 0;
      // The trees hold fewer than 100 entries, so reaching 1000 steps means that the walk is going
      // round in a loop instead of ending with a status.
      do {
        if (forward) NextKey(fs, 1, n, k); else PrevKey(fs, 1, n, k);
      } while (StoreOk && ++steps < 1000);
      EXPECT_LT(steps, 1000);
    }
    // Leaf 3 starts with 31 entries and a page takes 62, so where the adds succeed, 40 equal keys
    // overfill it and force a split.
    for (int i = 0; i < 40; ++i) {
      AddKey(fs, 1, 500 + i, "N07");
      DeleteKey(fs, 1, 32 + i % 31, "N" + std::to_string(10 + i % 20));
      DeleteKey(fs, 1, 1 + i % 31, "A" + std::to_string(10 + i % 20));
    }
    CloseFileSet(fs);
    // A failure left by this tree must not carry over into the next round's ASSERT_TRUE.
    ClearStoreStatus();
  }
  // The store stays usable for other file sets.
  Make("Other", 32, {{8, 0}});
  FileSet other = Open("Other");
  AddKey(other, 1, 1, "FINE");
  EXPECT_TRUE(StoreOk);
}

TEST_F(IntegrityTest, DamageStopsAnUpdateBeforeItSpreads) {
  struct Case {
    const char* damage;
    bool add;  // else delete
    const char* key;
    RecordNumber n;
  };
  // Each key steers the descent into the damage. "a" goes left through all ten levels, "0" sorts
  // below "A00" and so follows the left children round the loop, and N05 with ref 37 is a real
  // entry of the page that holds only 20.
  const std::vector<Case> cases = {
      {"deeper than the path", true, "a", 1},   {"deeper than the path", false, "a", 10},
      {"points back up", true, "0", 7},         {"points back up", false, "0", 4},
      {"few items", false, "N05", 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.damage) + (c.add ? " add " : " delete ") + c.key);
    for (const Damage& d : Damages())
      if (std::string(d.name) == c.damage) MakeDamaged(d);
    const std::string before = testing::ReadWholeFile("D.IX");
    FileSet fs = Open("D");
    if (c.add) AddKey(fs, 1, c.n, c.key); else DeleteKey(fs, 1, c.n, c.key);
    EXPECT_EQ(StoreError, kDamagedStructure);
    CloseFileSet(fs);
    // Compared after the close, because changes live in the page buffer until they are written.
    // Equal bytes show that the refused update left nothing behind to be flushed.
    EXPECT_TRUE(testing::ReadWholeFile("D.IX") == before);
  }
}

TEST_F(IntegrityTest, DataFileAndJournalDamageIsReported) {
  Make("D", 32, {{kK, 1}});
  FileSet fs = Open("D");
  RecordNumber n = 0;
  for (int i = 0; i < 4; ++i) AddRecord(fs, n, Record(fs, "r").data());
  // Deleting 2 and then 3 makes the free chain 3, 2, end. Slot n begins at n * 32, so the edit
  // below changes the link held in slot 2.
  DeleteRecord(fs, 2);
  DeleteRecord(fs, 3);
  EXPECT_TRUE(CheckFileSet(fs).Clean()) << Join(Problems(fs));
  CloseFileSet(fs);

  std::string dat = testing::ReadWholeFile("D.DAT");
  EncodeInt32(reinterpret_cast<uint8_t*>(dat.data()) + 2 * 32, 3);  // 3 -> 2 -> 3 ...
  testing::WriteWholeFile("D.DAT", dat);
  fs = Open("D");
  EXPECT_TRUE(Mentions(Problems(fs), "data free chain: cycle back to 3")) << Join(Problems(fs));
  CloseFileSet(fs);

  // The header and 4 slots take 5 * 32 = 160 bytes, and cutting 10 leaves 150.
  testing::WriteWholeFile("D.DAT", dat.substr(0, dat.size() - 10));
  fs = Open("D");
  EXPECT_TRUE(Mentions(Problems(fs), "data file: 150 bytes, shorter than the 160 of 4 slots")) << Join(Problems(fs));
  CloseFileSet(fs);

  Make("J", 32, {{kK, 1}});
  fs = Open("J", true);
  AddKey(fs, 1, 1, "A");
  EXPECT_TRUE(CheckFileSet(fs).Clean()) << Join(Problems(fs));
  // Replaces the journal while the set is still open, so the check has to look at the file's real
  // length to notice it.
  testing::WriteWholeFile("J.DIA", std::string(40, '\1'));
  EXPECT_TRUE(Mentions(Problems(fs), "journal: 40 bytes, an operation is unfinished")) << Join(Problems(fs));
}

// A data file may run past its slots by what an add undone after a crash leaves (the
// record written, the header not): one slot or part of one. Any longer is no file the
// store made, such as one padded with zeros, and is reported.
TEST_F(IntegrityTest, ADataFileLongerThanAnUndoneAddLeavesIsReported) {
  Make("L", 32, {{kK, 1}});
  FileSet fs = Open("L");
  RecordNumber n = 0;
  for (int i = 0; i < 3; ++i) AddRecord(fs, n, Record(fs, "r").data());
  CloseFileSet(fs);
  const std::string dat = testing::ReadWholeFile("L.DAT");
  // Three records and the header make 4 * 32 = 128 bytes. An extra of 32 is exactly one slot and
  // still allowed; 33 is the first length refused.
  const struct {
    size_t extra;
    const char* problem;  // nullptr: sound
  } cases[] = {
      {0, nullptr},
      {17, nullptr},
      {32, nullptr},
      {33, "data file: 161 bytes, 33 more than the 128 of the 3 slots its header counts"},
      {320, "data file: 448 bytes, 320 more than the 128 of the 3 slots its header counts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // The padding is added to the saved original, so the extras do not build up from case to case.
    testing::WriteWholeFile("L.DAT", dat + std::string(c.extra, '\0'));
    fs = Open("L");
    const std::vector<std::string> problems = Problems(fs);
    if (c.problem == nullptr)
      EXPECT_TRUE(problems.empty()) << Join(problems);
    else
      EXPECT_TRUE(Mentions(problems, c.problem)) << Join(problems);
    CloseFileSet(fs);
  }
}

}  // namespace
}  // namespace velmora::store
