// The index file: rows of RowSize bytes holding page p of every index side by side,
// row 0 holding the 26-byte headers (layout in format.h). This module moves pages and
// headers between disk and memory, packing and widening items at the boundary, and
// checks what it reads: a page or header that cannot be right is status 10175 (or
// 10120 / 10121 for a header's page size), never a crash.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/page.h"
#include "store/status.h"

namespace velmora::store {

// Byte position of page p of index k.
inline int64_t PagePosition(FileSet fs, int k, int32_t p) {
  return static_cast<int64_t>(p) * fs->RowSize + Area(fs, k).RowOffset;
}

// Reads page p of index k into `page` and widens its items. Fails with 10175 when the
// page number is outside 1..SlotCount, ItemCount is outside 0..62 or a key's length
// byte exceeds K; with the storage status when the read fails.
Status ReadPageFromDisk(FileSet fs, int k, int32_t p, Page* page);

// Stores a buffered page (its entry names the file set, index and number); the page
// buffer has committed the journal that can undo it first. On failure the page stays
// dirty and wide.
Status WritePage(Page* page, bool keep);

// Writes index k's header; the journal that can undo it is committed first by the caller.
Status WriteAreaHeader(FileSet fs, int k);
Status ReadAreaHeader(FileSet fs, int k);

// At open: reads and checks every index header, giving RowOffset, RowSize, RowCount.
// Without `check_counts` the counts are left for IndexCountsPlausible to check, once an
// unfinished journal has put back the headers it holds.
Status OpenIndexAreas(FileSet fs, bool check_counts);
Status IndexCountsPlausible(FileSet fs);
// At make: the areas of a new index file, row 0 written and the headers flushed.
Status MakeIndexAreas(FileSet fs, int16_t num_keys, const struct KeyDescription* keys);

}  // namespace velmora::store
