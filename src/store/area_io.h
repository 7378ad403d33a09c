// Area I/O: where every slot of the data file and every page of an index lies on disk,
// the data header and the index headers read and written, and pages moved between the
// index file and memory by file set, area and page, packed and widened at the boundary
// (layouts in format.h). Beneath the journal and the page buffer: nothing here journals,
// caches or keeps the write-ahead rule. A caller that writes commits the journal that
// can undo the write first (journal.h, BeforeFileSetWrite).
//
// What it reads it checks: a page or header that cannot be right is status 10175 (or
// 10120 / 10121 for a header's page size), never a crash.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/page.h"
#include "store/status.h"

namespace velmora::store {

// ---- slot geometry ----

// The file holding area a: the data file for area 0, the index file for index areas.
StoreFile& AreaFile(FileSet fs, int a);
// Byte position of page p of index k: row p, index k's column.
inline int64_t PagePosition(FileSet fs, int k, int32_t p) {
  return static_cast<int64_t>(p) * fs->RowSize + Area(fs, k).RowOffset;
}
// Byte position of slot n of area a (a page of an index area).
int64_t SlotPosition(FileSet fs, int a, int32_t n);

// ---- headers ----

// The data header from area 0 and KeyCount, and back; KeyCount above 100 reads as 101.
[[nodiscard]] Status WriteDataHeader(FileSet fs, bool unclosed);
[[nodiscard]] Status ReadDataHeader(FileSet fs, bool* unclosed);
// Index k's header from its area, and back.
[[nodiscard]] Status WriteAreaHeader(FileSet fs, int k);
[[nodiscard]] Status ReadAreaHeader(FileSet fs, int k);

// ---- page transfer ----

// Reads page p of index k into `page` and widens its items. Fails with 10175 when the
// page number is outside 1..SlotCount, ItemCount is outside 0..62 or a key's length
// byte exceeds K; with the storage status when the read fails.
[[nodiscard]] Status ReadPageFromDisk(FileSet fs, int k, int32_t p, Page* page);
// Writes the used part of `page` as page p of index k. The items are packed for the
// write; with `keep`, or when the write fails, they are widened again, so that the page
// stays usable in memory.
[[nodiscard]] Status WritePageToDisk(FileSet fs, int k, int32_t p, Page* page, bool keep);

}  // namespace velmora::store
