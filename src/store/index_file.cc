/*
 * Takes, changes and gives back index pages, and sets up the indexes' areas when a file set is
 * opened or made. NewPage and ReleasePage tie a page number of the index to a place in the page
 * buffer, and MakePageWritable comes before a change to a page's bytes. FlushIndexes writes pages
 * first and dirty headers after them, and MakeIndexAreas ends with it to store its new headers.
 * Opening works out key lengths and the row layout from the stored PageSize fields.
 */
#include "store/index_file.h"

#include <algorithm>

#include "store/area_io.h"
#include "store/filesets.h"
#include "store/journal.h"
#include "store/page_buffer.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

Status NewPage(FileSet fs, int k, int32_t* p, Page** page) {
  *page = nullptr;
  Page* memory = nullptr;
  // The buffer place comes first, so a failure here has not yet taken a page number from the
  // index.
  if (const Status taken = TakeSlotForNewPage(&memory); !taken.ok()) return taken;
  int32_t n = 0;
  // A failed allocation leaves the slot empty.
  if (const Status allocated = AllocateSlot(fs, k, n); !allocated.ok()) return allocated;
  HoldNewPage(memory, fs, k, n);
  *p = n;
  *page = memory;
  return kOk;
}

Status MakePageWritable(Page* page) {
  const BufferEntry* e = page->Entry;
  // The before-image has to be taken while the page still holds its old bytes, hence before the
  // caller's change.
  JournalPage(e->Owner, e->KeyNumber, e->PageNumber, page);
  MarkPageDirty(page);
  return kOk;
}

Status ReleasePage(FileSet fs, int k, Page* page) {
  // The page number is read from the buffer entry, so the slot is released before ForgetPage
  // empties that entry.
  if (const Status released = ReleaseSlot(fs, k, page->Entry->PageNumber); !released.ok()) return released;
  ForgetPage(page);
  return kOk;
}

Status FlushIndexes(FileSet fs, bool release) {
  if (const Status flushed = FlushPages(fs, release); !flushed.ok()) return flushed;
  for (int k = 1; k <= fs->KeyCount; ++k) {
    if (!Area(fs, k).HeaderDirty) continue;
    if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
    if (const Status written = WriteAreaHeader(fs, k); !written.ok()) return written;
  }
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
    area.RowOffset = fs->RowSize;
    if (const Status read = ReadAreaHeader(fs, k); !read.ok()) return read;
    // Worked in 64 bits: a damaged PageSize may be any int32, INT_MIN included.
    const int64_t page_size = area.SlotSize;
    // A PageSize of 1060 gives 1054 / 62 = 17, and 17 - 9 is a key length of 8; 2425 leaves a
    // remainder of 1 and is refused.
    if ((page_size - kPageHeaderSize) % kPageItems != 0) return Status(kBadPageSize);
    const int64_t key_length = (page_size - kPageHeaderSize) / kPageItems - kItemFixedSize;
    if (key_length < kMinKeyLength || key_length > kMaxKeyLength) return Status(kPageKeyLengthOutOfRange);
    area.KeyLength = static_cast<int8_t>(key_length);
    fs->RowSize += area.SlotSize;
    // The indexes share rows, so the row count is the page count of the longest index.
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
  // Row 0 is zeroed before the headers go over it, which leaves the rest of each column zero.
  // FlushIndexes loops to fs->KeyCount, so that must already equal num_keys.
  if (const Status zeroed = ZeroFillAt(fs->IndexFile, 0, fs->RowSize); !zeroed.ok()) return zeroed;
  return FlushIndexes(fs, false);
}

}  // namespace velmora::store
