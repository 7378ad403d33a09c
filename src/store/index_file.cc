/*
 * Index pages and their headers cross between disk and memory here, with checks on what is read.
 * On disk a page's items are packed to the key length, in memory they stand at a fixed wide
 * spacing, and the conversion is done in place in the page's own bytes. Positions rest on each
 * area's RowOffset and on RowSize, which the open and make paths build up index by index, so no
 * page can be located before one of them has run. A page or header stays marked dirty when its
 * write fails.
 */
#include "store/index_file.h"

#include <algorithm>
#include <cstring>

#include "store/coding.h"
#include "store/filesets.h"
#include "store/header_codec.h"
#include "store/page_buffer.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

// Items 2..n move between their packed places (K + 9 bytes apart) and their wide ones
// (39 bytes apart); item 1 lies at offset 6 in both forms.
void WidenItems(Page* page, int key_length, int count) {
  // With K = 30 a packed item is 39 bytes, the wide size, so nothing has to move.
  const int packed = StoredItemSize(key_length);
  if (packed == kWideItemSize) return;
  // Last item first, as the wide places lie further on. With K = 8 (17 bytes) item 3 goes from
  // offset 40 to 84, then item 2 from 23 to 45; the other way round, item 2 would land on item 3's
  // bytes at 40..56.
  for (int i = count; i >= 2; --i)
    std::memmove(page->Bytes + kPageHeaderSize + (i - 1) * kWideItemSize,
                 page->Bytes + kPageHeaderSize + (i - 1) * packed, static_cast<size_t>(packed));
}

void PackItems(Page* page, int key_length, int count) {
  const int packed = StoredItemSize(key_length);
  if (packed == kWideItemSize) return;
  // First item first, the reverse of WidenItems: with K = 8, moving item 3 to 40..56 early would
  // overwrite item 2, still at 45.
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
  // This has to come before the widening, which would move bytes beyond the page if the count were
  // above 62.
  if (count < 0 || count > kPageItems) return Status(kDamagedStructure);
  WidenItems(page, key_length, count);
  for (int i = 1; i <= count; ++i)
    if (ItemBytes(page, i)[kItemKeyOffset] > key_length) return Status(kDamagedStructure);
  return kOk;
}

Status WritePage(Page* page, bool keep) {
  BufferEntry* e = page->Entry;
  FileSet fs = e->Owner;
  const int k = e->KeyNumber;
  const int key_length = Area(fs, k).KeyLength;
  const int count = ItemCount(page);
  e->Dirty = false;
  // From here until WidenItems runs, the page's items are not where ItemBytes looks for them.
  PackItems(page, key_length, count);
  const Status written = WriteAt(fs->IndexFile, PagePosition(fs, k, e->PageNumber), page->Bytes,
                                 static_cast<uint32_t>(StoredPageBytes(key_length, count)));
  if (!written.ok()) e->Dirty = true;  // the change is still only here
  // After a successful write without `keep` the page is left packed, so its items must not be used
  // again.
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
  if (const Status read = ReadAt(fs->IndexFile, area.RowOffset, h, kIndexHeaderSize); !read.ok()) return read;
  SetIndexArea(area, DecodeIndexHeader(h));
  return kOk;
}

Status OpenIndexAreas(FileSet fs, bool check_counts) {
  fs->RowCount = 0;
  fs->RowSize = 0;
  int64_t file_size = 0;
  if (fs->KeyCount > 0) {
    if (const Status measured = FileSize(fs->IndexFile, &file_size); !measured.ok()) return measured;
  }
  for (int k = 1; k <= fs->KeyCount; ++k) {
    AreaInfo& area = Area(fs, k);
    // The header lies at the sum of the page sizes before it, so index k can be found only after
    // headers 1..k-1 have been read: pages of 2424 and 1060 bytes give offsets 0 and 2424.
    area.RowOffset = fs->RowSize;
    if (const Status read = ReadAreaHeader(fs, k); !read.ok()) return read;
    // Worked in 64 bits: a damaged PageSize may be any int32, INT_MIN included.
    const int64_t page_size = area.SlotSize;
    if ((page_size - kPageHeaderSize) % kPageItems != 0) return Status(kBadPageSize);
    // 2424 gives (2424 - 6) / 62 - 9 = 30, and 1060 gives 8. The range is checked before the value
    // is narrowed to int8_t.
    const int64_t key_length = (page_size - kPageHeaderSize) / kPageItems - kItemFixedSize;
    if (key_length < kMinKeyLength || key_length > kMaxKeyLength) return Status(kPageKeyLengthOutOfRange);
    area.KeyLength = static_cast<int8_t>(key_length);
    fs->RowSize += area.SlotSize;
    // The indexes share rows, so the one with the most pages decides how many there are.
    fs->RowCount = std::max(fs->RowCount, area.SlotCount);
    area.PathDepth = 0;
    area.HeaderDirty = false;
    area.LastReused = false;
    area.PathValid = false;
    area.RefindAllowed = true;
  }
  return check_counts ? IndexCountsPlausible(fs) : kOk;
}

// Counts that cannot belong to this file are damage, found here rather than by a read far
// past the end or a chain followed into nowhere.
Status IndexCountsPlausible(FileSet fs) {
  int64_t file_size = 0;
  if (fs->KeyCount > 0) {
    if (const Status measured = FileSize(fs->IndexFile, &file_size); !measured.ok()) return measured;
  }
  for (int k = 1; k <= fs->KeyCount; ++k) {
    const AreaInfo& area = Area(fs, k);
    const int64_t rows = file_size / fs->RowSize;
    if (area.SlotCount < 0 || area.SlotCount >= rows + 1 || area.FreeCount < 0 ||
        area.FreeCount > area.SlotCount || area.Root < 0 || area.Root > area.SlotCount ||
        area.EntryCount < 0) {
      return Status(kDamagedStructure);
    }
  }
  return kOk;
}

Status MakeIndexAreas(FileSet fs, int16_t num_keys, const KeyDescription* keys) {
  fs->RowSize = 0;
  fs->RowCount = 0;
  for (int k = 1; k <= num_keys; ++k) {
    const int key_length = keys[k - 1].KeyLength;
    // A bad length returns before anything is written to the file, though areas before it are
    // already filled in.
    if (key_length < kMinKeyLength || key_length > kMaxKeyLength) return Status(kBadKeyLength);
    AreaInfo& area = Area(fs, k);
    area.KeyLength = static_cast<int8_t>(key_length);
    area.SlotSize = PageSizeFor(key_length);
    area.RowOffset = fs->RowSize;
    fs->RowSize += area.SlotSize;
    area.EntryCount = 0;
    area.FirstFree = kNoSlot;
    area.FreeCount = 0;
    area.SlotCount = 0;
    area.Root = 0;
    area.AllowDuplicates = keys[k - 1].AllowDuplicates != 0;
    area.HeaderDirty = true;
  }
  // Gives row 0 its full length; the headers then fill 26 bytes at the start of each column and
  // the rest stays zero.
  if (const Status zeroed = ZeroFillAt(fs->IndexFile, 0, fs->RowSize); !zeroed.ok()) return zeroed;
  return FlushIndexes(fs, false);
}


}  // namespace velmora::store
