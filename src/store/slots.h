// Record slots and their free chains: slot n of the data file (area 0) or page n of
// index k, handed out by AllocateSlot and given back by ReleaseSlot; and the file set's
// changed mark. A broken chain is 10170 and allocates nothing.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

// Hands out a slot (page) of area a in `n`: the head of its free chain, or the next new
// one. In save mode a page taken for an index is journaled with the header as it stood
// before, so that a rollback gives it back to the free chain.
[[nodiscard]] Status AllocateSlot(FileSet fs, int a, int32_t& n);
// Puts slot (page) n of area a at the head of its free chain: the chain's link is
// written over the slot's first bytes, for an index page at once, after the journal.
[[nodiscard]] Status ReleaseSlot(FileSet fs, int a, int32_t n);
// The first change since the set was opened or flushed marks the data file unclosed
// (not in save mode, where the journal protects the files instead).
[[nodiscard]] Status MarkChanged(FileSet fs);

}  // namespace velmora::store
