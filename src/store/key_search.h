// Key search and traversal: the entry order, the exact search that builds an index's
// cursor (AreaInfo::Path), and the steps of the walk, shared by the lookups here and
// by key_update.cc. A page that cannot be read, a path deeper than kMaxPathDepth, a
// child that points back to a page on the path or an item number outside its page
// ends the search with the storage status or 10175, leaving PathValid false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/file_set.h"
#include "store/page.h"
#include "store/status.h"

namespace velmora::store {

// Keys are cut to 30 bytes before they are compared or stored.
std::string_view CutKey(std::string_view key);

// The entry order: bytes as unsigned values, the shorter key first on a common prefix;
// equal keys ordered by record number only where duplicates are allowed.
int CompareEntries(std::string_view a, RecordNumber a_number, std::string_view b, RecordNumber b_number,
                   bool duplicates);

// The binary search over one page. Matched() when an item equals the entry: item
// `Probe` is it and Below = Probe - 1. Otherwise the entry lies between items Below and
// Below + 1, in the subtree of the child at Below.
struct PageSearch {
  int Low = 1;    // the lowest item that may still equal the entry
  int Below = 0;  // the highest item below the entry
  int Probe = 0;  // the item compared last
  bool Matched() const { return Low - Below > 1; }
};
PageSearch SearchPage(const Page* page, std::string_view key, RecordNumber number, bool duplicates);

// The child below `position` of a page (LeftChild for 0). Fails with 10175 when it is
// not a position of the page.
[[nodiscard]] Status ChildAt(const Page* page, int position, int32_t& child);

// Builds the cursor of index k for (key, number). `found` when the entry was found
// (its stored number then in `number`); when it is absent the cursor stands on the
// greatest entry below it (or at depth 0).
[[nodiscard]] Status ExactFind(FileSet fs, int k, std::string_view key, RecordNumber& number, bool& found);

// The walk from a valid cursor: one entry on (StepNext, 10250 at the end) or back
// (StepPrev, 10260 at the start).
[[nodiscard]] Status StepNext(FileSet fs, int k, RecordNumber& number, std::string& key);
[[nodiscard]] Status StepPrev(FileSet fs, int k, RecordNumber& number, std::string& key);

}  // namespace velmora::store
