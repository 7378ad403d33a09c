// The integrity check and the dump of an open file set: what `velmora-db check` and
// `velmora-db dump` show, and what the store's tests run after their steps. Both only
// read: pages come from the page buffer when it holds them (changes live there until
// written) and from the index file otherwise, without disturbing the buffer, and the
// engine-wide status is left as it was. Damage of any kind is a line of text, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "store/filesets.h"

namespace velmora::store {

struct IntegrityReport {
  std::vector<std::string> problems;  // one line per problem found
  int64_t entries = 0;                // entries found in all trees
  int64_t pages = 0;                  // tree pages visited
  bool Clean() const { return problems.empty(); }
};

// Checks the data header and file length (no shorter than its slots, and no more than
// one slot longer: what an add undone after a crash can leave), the free chains of the data file and of
// every index, every index header, every B-tree (entry order, 1..62 items in a root
// and 31..62 in other pages, leaves at one depth, no page reached twice, no free page
// in a tree, key lengths, EntryCount) and that the journal is clean.
IntegrityReport CheckFileSet(FileSet fs);

// The counts of a data header as the first `length` bytes of a header slot hold them
// (missing bytes read as zero), unchecked: for the rebuild, which reads a data file it
// cannot trust without opening it as a file set.
struct DataHeaderCounts {
  int32_t FirstFree = 0;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t RecordLength = 0;
};
DataHeaderCounts DecodeDataHeaderSlot(const uint8_t* slot, size_t length);

// A readable listing of the headers, every page of every index and the free chains.
void DumpFileSet(FileSet fs, std::ostream& out);

}  // namespace velmora::store
