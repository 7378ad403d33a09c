/*
 * Turns area, page and slot numbers into byte positions and moves headers and index pages between
 * the files and memory. Page writes pack the items inside the caller's buffer, and page reads
 * spread them out again, so code above works on one item spacing whatever the key length. Headers
 * pass through the codec into the shared AreaInfo, whose SlotCount, SlotSize and RowOffset then
 * steer later page transfers; an area must therefore be set up before its pages are touched.
 */
#include "store/area_io.h"

#include <cstring>

#include "store/coding.h"
#include "store/header_codec.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

StoreFile& AreaFile(FileSet fs, int a) { return a == 0 ? fs->DataFile : fs->IndexFile; }

int64_t SlotPosition(FileSet fs, int a, int32_t n) {
  // Widened before multiplying: slot 3,000,000 of 1,000 bytes lies at 3,000,000,000, past 32 bits.
  // Slot 0 falls on the data header.
  if (a == 0) return static_cast<int64_t>(n) * Area(fs, 0).SlotSize;
  return PagePosition(fs, a, n);
}

Status WriteDataHeader(FileSet fs, bool unclosed) {
  uint8_t h[kDataHeaderSize];
  EncodeDataHeader(DataHeaderOf(fs, unclosed), h);
  if (const Status written = WriteAt(fs->DataFile, 0, h, kDataHeaderSize); !written.ok()) return written;
  // Cleared only after the write succeeded, so a failed one leaves the header due for saving.
  Area(fs, 0).HeaderDirty = false;
  return kOk;
}

Status ReadDataHeader(FileSet fs, bool* unclosed) {
  uint8_t h[kDataHeaderSize];
  if (const Status read = ReadAt(fs->DataFile, 0, h, kDataHeaderSize); !read.ok()) return read;
  AreaInfo& area = Area(fs, 0);
  const DataHeader header = DecodeDataHeader(h);
  SetSlotCounts(area, header);
  const int32_t keys = header.KeyCount;
  // Clamped before narrowing to int8_t, where a damaged count of 257 would otherwise turn into a
  // plausible 1.
  fs->KeyCount = static_cast<int8_t>(keys < 0 || keys > kMaxKeys ? kMaxKeys + 1 : keys);
  *unclosed = header.Unclosed;
  area.HeaderDirty = false;
  return kOk;
}

namespace {

// Items 2..n move between their packed places (K + 9 bytes apart) and their wide ones
// (39 bytes apart); item 1 lies at offset 6 in both forms.
void WidenItems(Page* page, int key_length, int count) {
  const int packed = StoredItemSize(key_length);
  if (packed == kWideItemSize) return;
  // Last item first, as wide places lie further on: with K = 10, item 2 moves to bytes 45..63,
  // over packed item 3 at 44..62.
  for (int i = count; i >= 2; --i)
    std::memmove(page->Bytes + kPageHeaderSize + (i - 1) * kWideItemSize,
                 page->Bytes + kPageHeaderSize + (i - 1) * packed, static_cast<size_t>(packed));
}

void PackItems(Page* page, int key_length, int count) {
  const int packed = StoredItemSize(key_length);
  if (packed == kWideItemSize) return;
  // First item first, the mirror of widening: each item moves down into room already vacated.
  for (int i = 2; i <= count; ++i)
    std::memmove(page->Bytes + kPageHeaderSize + (i - 1) * packed,
                 page->Bytes + kPageHeaderSize + (i - 1) * kWideItemSize, static_cast<size_t>(packed));
}

}  // namespace

Status ReadPageFromDisk(FileSet fs, int k, int32_t p, Page* page) {
  const AreaInfo& area = Area(fs, k);
  if (p < 1 || p > area.SlotCount) return Status(kDamagedStructure);
  const int key_length = area.KeyLength;
  const Status read = ReadAt(fs->IndexFile, PagePosition(fs, k, p), page->Bytes, static_cast<uint32_t>(area.SlotSize));
  if (!read.ok()) return read;
  const int count = ItemCount(page);
  // Must precede widening, whose moves within the page are bounded by this count.
  if (count < 0 || count > kPageItems) return Status(kDamagedStructure);
  WidenItems(page, key_length, count);
  for (int i = 1; i <= count; ++i)
    if (ItemBytes(page, i)[kItemKeyOffset] > key_length) return Status(kDamagedStructure);
  return kOk;
}

Status WritePageToDisk(FileSet fs, int k, int32_t p, Page* page, bool keep) {
  const int key_length = Area(fs, k).KeyLength;
  const int count = ItemCount(page);
  PackItems(page, key_length, count);
  const Status written = WriteAt(fs->IndexFile, PagePosition(fs, k, p), page->Bytes,
                                 static_cast<uint32_t>(StoredPageBytes(key_length, count)));
  // Otherwise the buffer stays packed, and its items can't be read at their wide places.
  if (keep || !written.ok()) WidenItems(page, key_length, count);
  return written;
}

Status WriteAreaHeader(FileSet fs, int k) {
  AreaInfo& area = Area(fs, k);
  uint8_t h[kIndexHeaderSize];
  EncodeIndexHeader(IndexHeaderOf(area), h);
  if (const Status written = WriteAt(fs->IndexFile, area.RowOffset, h, kIndexHeaderSize); !written.ok())
    return written;
  area.HeaderDirty = false;
  return kOk;
}

Status ReadAreaHeader(FileSet fs, int k) {
  AreaInfo& area = Area(fs, k);
  uint8_t h[kIndexHeaderSize];
  // RowOffset must already be set; the header sits in row 0, which is why pages count from 1.
  if (const Status read = ReadAt(fs->IndexFile, area.RowOffset, h, kIndexHeaderSize); !read.ok()) return read;
  SetIndexArea(area, DecodeIndexHeader(h));
  return kOk;
}

}  // namespace velmora::store
