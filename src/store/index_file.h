// The index file as the operations see it: an index's pages taken from and given back
// to its free chain through the page buffer, imaged in the journal before they change,
// and written with the index headers; and the indexes' areas set up when a file set is
// opened or made. The bytes themselves move through area_io.h.
//
// The write-ahead rule for pages is kept here and in the page buffer: a page is changed
// only after MakePageWritable, and written only once the journal that can undo it is
// committed.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/page.h"
#include "store/status.h"

namespace velmora::store {

struct KeyDescription;

// A page newly allocated for index k in *page, its number in *p. The buffer's slot is
// taken first (its page written back when dirty), then the page number.
[[nodiscard]] Status NewPage(FileSet fs, int k, int32_t* p, Page** page);
// Every change to a page's bytes comes after this call: in save mode the page's
// before-image goes into the journal the first time the operation changes it (a page
// the operation took itself is restored by its allocation instead), and the page is
// marked dirty. The image waits in memory for the journal's commit, where a failure
// shows (BeforeFileSetWrite), so this answers ok; callers still stop at a failure.
[[nodiscard]] Status MakePageWritable(Page* page);
// Gives the page back to index k's free chain and empties its buffer slot unwritten.
[[nodiscard]] Status ReleasePage(FileSet fs, int k, Page* page);
// The page buffer's FlushPages, then every dirty index header, each after the journal
// that can undo it.
[[nodiscard]] Status FlushIndexes(FileSet fs, bool release);

// At open: reads and checks every index header, giving RowOffset, RowSize, RowCount.
// Without `check_counts` the counts are left for IndexCountsPlausible to check, once an
// unfinished journal has put back the headers it holds.
[[nodiscard]] Status OpenIndexAreas(FileSet fs, bool check_counts);
[[nodiscard]] Status IndexCountsPlausible(FileSet fs);
// At make: the areas of a new index file, row 0 written and the headers after it.
[[nodiscard]] Status MakeIndexAreas(FileSet fs, int16_t num_keys, const KeyDescription* keys);

}  // namespace velmora::store
