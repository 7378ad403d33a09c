// Record slots and their free chains: slot n of the data file (area 0) or page n of
// index k, handed out by AllocateSlot and given back by ReleaseSlot. Also the data
// header and the file set's changed mark. A broken chain is 10170 and allocates nothing.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

// The file and byte position of slot n of area a.
StoreFile& AreaFile(FileSet fs, int a);
int64_t SlotPosition(FileSet fs, int a, int32_t n);

// Bytes [offset, offset + count) of data slot n. Inside a unit the slots it has written
// are read back from the unit, the others from the file.
Status ReadDataSlot(FileSet fs, int32_t n, int offset, void* buffer, uint32_t count);
// Writes bytes into data slot n: inside a unit into the unit's copy of the whole slot,
// which EndUnit writes; otherwise to the file, the journal's pending records first.
Status WriteDataSlot(FileSet fs, int32_t n, int offset, const void* bytes, uint32_t count);

// Hands out a slot (page) of area a in `n`: the head of its free chain, or the next new one.
Status AllocateSlot(FileSet fs, int a, int32_t& n);
Status ReleaseSlot(FileSet fs, int a, int32_t n);
Status MarkChanged(FileSet fs);
Status WriteDataHeader(FileSet fs, bool unclosed);
Status ReadDataHeader(FileSet fs, bool* unclosed);

}  // namespace velmora::store
