// Key insertion and deletion: AddKey and DeleteKey keep an index's B-tree of order 31
// balanced (31..62 items in every page but the root), passing items to a sibling
// before a split and borrowing or merging after an underflow. Pages change only
// through the page buffer, each after MakePageWritable. Damage met on the way (a page
// that points back up, a tree deeper than the path, a sibling or item count that cannot
// be) ends the operation with 10175 before the page that showed it is changed; in save
// mode the journal then undoes what the operation changed.
#pragma once

#include <string_view>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

// The operations without the entry checks and without the journal's end. `inserted`
// (`deleted`) tells whether the entry went in (out): an ok status without it means an
// equal entry was present (no such entry was there).
[[nodiscard]] Status AddKeySteps(FileSet fs, int k, RecordNumber n, std::string_view key, bool& inserted);
[[nodiscard]] Status DeleteKeySteps(FileSet fs, int k, RecordNumber n, std::string_view key, bool& deleted);

}  // namespace velmora::store
