/*
 * Checks the bytes of headers and pages against offsets worked out by hand, and the statuses given
 * for damaged files. The fixture makes a file set with two indexes, whose columns of 2424 and 1060
 * bytes form rows of 3484. Tests close the file set, or flush its pages, before they look at
 * stored pages, because changes wait in the buffer until then. The damage tests patch a closed
 * file and open it again.
 */
#include "store/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/area_io.h"
#include "store/coding.h"
#include "store/filesets.h"
#include "store/header_codec.h"
#include "store/page_buffer.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

using testing::FileLength;
using testing::Int32At;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// Reads, changes and rewrites the whole file, so callers use it while the file set is closed. The
// offset must leave four bytes before the end of the file.
void PatchInt32(const std::string& path, size_t offset, int32_t value) {
  std::string bytes = ReadWholeFile(path);
  EncodeInt32(reinterpret_cast<uint8_t*>(bytes.data() + offset), value);
  WriteWholeFile(path, bytes);
}

// Offsets written out as the byte table in format.h gives them, apart from the codec's
// constants, with values whose bytes all differ.
TEST(HeaderCodecTest, HeadersGoToTheirTableOffsetsAndBack) {
  const IndexHeader index{{-1, 0x01020304, 0x05060708, 2424}, 0x090A0B0C, true, -0x0D0E0F10};
  uint8_t bytes[kIndexHeaderSize];
  // The filler shows that the reserved byte is really written as 0 and not just left alone.
  std::memset(bytes, 0xAA, sizeof bytes);
  EncodeIndexHeader(index, bytes);
  EXPECT_EQ(DecodeInt32(bytes + 0), -1);
  EXPECT_EQ(DecodeInt32(bytes + 4), 0x01020304);
  EXPECT_EQ(DecodeInt32(bytes + 8), 0x05060708);
  EXPECT_EQ(DecodeInt32(bytes + 12), 2424);
  EXPECT_EQ(DecodeInt32(bytes + 16), 0x090A0B0C);
  EXPECT_EQ(bytes[20], 1);
  EXPECT_EQ(bytes[21], 0);  // reserved
  EXPECT_EQ(DecodeInt32(bytes + 22), -0x0D0E0F10);
  EXPECT_TRUE(DecodeIndexHeader(bytes) == index);

  const DataHeader data{{7, 0x11121314, 0x15161718, 742}, 3, true};
  // One byte more than the header needs, so that a write past its end shows as a lost 0xAA.
  uint8_t data_bytes[kDataHeaderSize + 1];
  std::memset(data_bytes, 0xAA, sizeof data_bytes);
  EncodeDataHeader(data, data_bytes);
  EXPECT_EQ(DecodeInt32(data_bytes + 0), 7);
  EXPECT_EQ(DecodeInt32(data_bytes + 4), 0x11121314);
  EXPECT_EQ(DecodeInt32(data_bytes + 8), 0x15161718);
  EXPECT_EQ(DecodeInt32(data_bytes + 12), 742);
  EXPECT_EQ(DecodeInt32(data_bytes + 16), 3);
  EXPECT_EQ(data_bytes[20], 1);
  EXPECT_EQ(data_bytes[21], 0xAA);  // nothing past the header's 21 bytes
  EXPECT_TRUE(DecodeDataHeader(data_bytes) == data);
}

class IndexFileTest : public testing::StoreTest {
 protected:
  // Index 1 has 30-byte keys without duplicates, index 2 has 8-byte keys with them. Their page
  // sizes are 62 * 30 + 564 = 2424 and 62 * 8 + 564 = 1060, the source of the offsets used below.
  void SetUp() override {
    StoreTest::SetUp();
    Make("Idx", 30, {{30, 0}, {8, 1}});
  }
};

TEST_F(IndexFileTest, NewIndexFileIsOneRowOfHeaders) {
  const std::string ix = ReadWholeFile("Idx.IX");
  ASSERT_EQ(ix.size(), 3484u);  // 2,424 + 1,060
  // A new header differs from zero in FirstFree (-1), PageSize and, where set, AllowDuplicates;
  // root and counts are 0, and so is the rest of the row.
  std::string expected(3484, '\0');
  for (size_t offset : {size_t{0}, size_t{2424}}) EncodeInt32(reinterpret_cast<uint8_t*>(&expected[offset]), -1);
  EncodeInt32(reinterpret_cast<uint8_t*>(&expected[12]), 2424);
  EncodeInt32(reinterpret_cast<uint8_t*>(&expected[2424 + 12]), 1060);
  expected[2424 + 20] = 1;  // index 2 allows duplicates
  EXPECT_EQ(ix, expected);
  EXPECT_EQ(Int32At(ReadWholeFile("Idx.DAT"), 16), 2);  // KeyCount
}

TEST_F(IndexFileTest, FirstPageOfAnyIndexIsPageOneAndGrowsTheFileByARow) {
  FileSet fs = Open("Idx");
  EXPECT_EQ(fs->RowSize, 3484);
  EXPECT_EQ(Area(fs, 2).RowOffset, 2424);
  int32_t p = 0;
  Page* page = testing::NewPageOf(fs, 1, &p);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(FileLength("Idx.IX"), 2 * 3484);
  // The item count decides how many bytes of the page reach the disk, so it is set before the page
  // is marked dirty.
  SetItemCount(page, 0);
  SetLeftChild(page, 0);
  MarkPageDirty(page);
  page = testing::NewPageOf(fs, 2, &p);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(FileLength("Idx.IX"), 2 * 3484);  // index 2's page 1 shares row 1
  // Row 1 starts at 3484 and the column of index 2 lies 2424 bytes into it: 3484 + 2424 = 5908.
  EXPECT_EQ(PagePosition(fs, 2, 1), 5908);
  SetItemCount(page, 0);
  SetLeftChild(page, 0);
  MarkPageDirty(page);
  CloseFileSet(fs);
  EXPECT_EQ(Int32At(ReadWholeFile("Idx.IX"), 8), 1);          // SlotCount of index 1
  EXPECT_EQ(Int32At(ReadWholeFile("Idx.IX"), 2424 + 8), 1);   // and of index 2
}

// Only 6 + ItemCount x (K + 9) bytes of a page are written; the rest of its column
// keeps what was there.
TEST_F(IndexFileTest, StoredPageIsPackedAndOnlyItsUsedPartWritten) {
  FileSet fs = Open("Idx");
  int32_t p = 0;
  Page* page = testing::NewPageOf(fs, 2, &p);
  ASSERT_NE(page, nullptr);
  // Fills the whole page in memory with a byte that would show up in the file if more than the
  // used part were written.
  std::memset(page->Bytes, 0xEE, sizeof page->Bytes);
  SetItemCount(page, 3);
  SetLeftChild(page, 77);
  const char* keys[] = {"ALPHA", "BRAVO", "CHARLIE8"};
  for (int i = 1; i <= 3; ++i) {
    SetItemReference(page, i, 100 + i);
    SetItemChild(page, i, 200 + i);
    SetItemKey(page, i, keys[i - 1]);
  }
  MarkPageDirty(page);
  ASSERT_TRUE(FlushPages(fs, false).ok());
  // Kept wide after the write: item 3 still at its wide place.
  EXPECT_EQ(ItemKey(page, 3), "CHARLIE8");
  const std::string ix = ReadWholeFile("Idx.IX");
  const size_t at = 5908;
  EXPECT_EQ(DecodeInt16(reinterpret_cast<const uint8_t*>(&ix[at])), 3);
  EXPECT_EQ(Int32At(ix, at + 2), 77);
  for (int i = 0; i < 3; ++i) {
    // A stored item takes 8 + 9 = 17 bytes, so the three items start 6, 23 and 40 bytes into the
    // page.
    const size_t item = at + 6 + static_cast<size_t>(i) * 17;
    EXPECT_EQ(Int32At(ix, item), 101 + i);
    EXPECT_EQ(Int32At(ix, item + 4), 201 + i);
    EXPECT_EQ(ix.substr(item + 9, static_cast<size_t>(ix[item + 8])), keys[i]);
  }
  // The used part is 6 + 3 * 17 = 57 bytes; the remaining 1003 of the column are still the zeros
  // the file grew by.
  EXPECT_EQ(ix.substr(at + 57, 1060 - 57), std::string(1060 - 57, '\0'));
  // Read back from disk, the page is wide again.
  DropPages(fs);
  // With the buffer emptied, this page has to come from the file and be unpacked.
  page = testing::PageOf(fs, 2, 1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(ItemKey(page, 2), "BRAVO");
  EXPECT_EQ(ItemChild(page, 3), 203);
  CloseFileSet(fs);
}

TEST_F(IndexFileTest, HeaderPageSizeMustBelongToAKeyLength) {
  struct Case {
    int32_t page_size;
    int16_t status;
  };
  // 564 divides evenly but means a key length of 0, and 62 * 31 + 564 means 31, one above the
  // limit. The other sizes leave a remainder; INT32_MIN would overflow if 6 were taken from it in
  // 32 bits.
  for (const Case c : {Case{2425, kBadPageSize}, Case{564, kPageKeyLengthOutOfRange},
                       Case{62 * 31 + 564, kPageKeyLengthOutOfRange}, Case{-1, kBadPageSize},
                       Case{INT32_MIN, kBadPageSize}, Case{INT32_MAX, kBadPageSize}}) {
    SCOPED_TRACE(c.page_size);
    Make("Idx", 30, {{30, 0}, {8, 1}});
    // Patches the PageSize of index 2, so the open fails after index 1 has already been accepted.
    PatchInt32("Idx.IX", 2424 + 12, c.page_size);
    FileSet fs = nullptr;
    OpenFileSet(fs, "Idx", {});
    EXPECT_EQ(StoreError, c.status);
    EXPECT_EQ(fs, nullptr);
  }
  // The refused opens left nothing open: the file set opens once mended.
  Make("Idx", 30, {{30, 0}, {8, 1}});
  FileSet fs = Open("Idx");
  CloseFileSet(fs);
  EXPECT_TRUE(StoreOk);
}

// An EntryCount that cannot grow is damage: AddKey refuses before anything changes.
TEST_F(IndexFileTest, AnEntryCountAtItsLimitIsRefused) {
  Make("Idx", 30, {{8, 0}});
  FileSet fs = Open("Idx");
  RecordNumber n = 0;
  AddRecord(fs, n, Record(fs, "x").data());
  AddKey(fs, 1, n, "A");
  CloseFileSet(fs);
  // Offset 22 is the EntryCount of index 1, whose column starts the row.
  PatchInt32("Idx.IX", 22, INT32_MAX);
  const std::string dat = ReadWholeFile("Idx.DAT"), ix = ReadWholeFile("Idx.IX");
  fs = Open("Idx");
  AddKey(fs, 1, n, "B");
  EXPECT_EQ(StoreError, kDamagedStructure);
  // Compared while the file set is still open, so that bytes written by the refused call itself
  // would show.
  EXPECT_EQ(ReadWholeFile("Idx.DAT"), dat);
  EXPECT_EQ(ReadWholeFile("Idx.IX"), ix);
  CloseFileSet(fs);
}

// Damage found on disk is a status; the store stays usable for other file sets.
TEST_F(IndexFileTest, DamagedPagesAndHeadersAreAStatusNotACrash) {
  Make("Other", 30);
  FileSet other = Open("Other");
  FileSet fs = Open("Idx");
  int32_t p = 0;
  Page* page = testing::NewPageOf(fs, 2, &p);
  SetItemCount(page, 1);
  SetLeftChild(page, 0);
  SetItemReference(page, 1, 1);
  SetItemChild(page, 1, 0);
  SetItemKey(page, 1, "KEY");
  MarkPageDirty(page);
  // Hangs the handmade page into index 2 as its root; without the dirty mark, closing would have
  // no reason to write the changed header.
  Area(fs, 2).Root = p;
  Area(fs, 2).HeaderDirty = true;
  CloseFileSet(fs);

  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
    bool at_open;
  };
  const size_t page_at = 5908;
  // Opening judges the header counts but reads no tree page, so damage inside a page shows up only
  // when the page is fetched. 0xFFFF is -1 as an int16, and a length of 9 is one above the key
  // length of index 2.
  for (const Case c : {Case{"item count above 62", page_at, 63, false},
                       Case{"negative item count", page_at, 0xFFFF, false},
                       Case{"key length above K", page_at + 6 + 8, 9, false},
                       Case{"root beyond the file", 2424 + 16, 5, true},
                       Case{"page count beyond the file", 2424 + 8, 1000, true},
                       Case{"negative free count", 2424 + 4, -3, true}}) {
    SCOPED_TRACE(c.what);
    const std::string good = ReadWholeFile("Idx.IX");
    std::string bad = good;
    // The three fields have different widths: two bytes for the item count, one for the key
    // length, four for the header fields. Writing the right width keeps the damage to the one
    // field under test.
    if (c.offset == page_at) {
      EncodeInt16(reinterpret_cast<uint8_t*>(&bad[c.offset]), static_cast<int16_t>(c.value));
    } else if (c.offset == page_at + 6 + 8) {
      bad[c.offset] = static_cast<char>(c.value);
    } else {
      EncodeInt32(reinterpret_cast<uint8_t*>(&bad[c.offset]), c.value);
    }
    WriteWholeFile("Idx.IX", bad);
    fs = nullptr;
    OpenFileSet(fs, "Idx", {});
    if (c.at_open) {
      EXPECT_EQ(StoreError, kDamagedStructure);
    } else {
      ASSERT_TRUE(StoreOk);
      EXPECT_EQ(testing::PageOf(fs, 2, 1), nullptr);
      EXPECT_EQ(StoreError, kDamagedStructure);
      EXPECT_EQ(testing::PageOf(fs, 2, 2), nullptr);  // a page number past SlotCount
      EXPECT_EQ(StoreError, kDamagedStructure);
      CloseFileSet(fs);
    }
    // Puts the intact file back for the next case, then shows that the other file set still takes
    // a record.
    WriteWholeFile("Idx.IX", good);
    RecordNumber n = 0;
    AddRecord(other, n, Record(other, "still fine").data());
    EXPECT_TRUE(StoreOk);
  }
  CloseFileSet(other);
}

TEST_F(IndexFileTest, ShortFilesAreRefused) {
  // 100 bytes hold the header of index 1 but not that of index 2, which starts at 2424.
  WriteWholeFile("Idx.IX", ReadWholeFile("Idx.IX").substr(0, 100));
  FileSet fs = nullptr;
  OpenFileSet(fs, "Idx", {});
  EXPECT_FALSE(StoreOk);
  EXPECT_EQ(fs, nullptr);
  // Ten bytes cannot hold the 21-byte data header.
  WriteWholeFile("Idx.DAT", ReadWholeFile("Idx.DAT").substr(0, 10));
  OpenFileSet(fs, "Idx", {});
  EXPECT_EQ(StoreError, kReadPastEnd);
}

}  // namespace
}  // namespace velmora::store
