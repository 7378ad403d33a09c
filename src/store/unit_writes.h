// The data slots of a file set, read and written through the unit open on it, if any:
// inside a unit a write goes into the unit's write set (UnitWrites, file_set.h) instead
// of the data file, and a read of a slot the unit wrote comes back from there; the set
// reaches the data file at the unit's end (unit.cc), once the journal holding the slots'
// images is committed. Outside a unit a write goes to the file, after the journal's
// pending records.
//
// Invariant, while a unit is open:
//   1. Each slot is in the write set at most once, whole: slot_bytes holds RecordLength
//      bytes for each entry, at its `at`, in the order of the entries.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

// True while a unit is open on the file set (save mode only).
bool InUnit(FileSet fs);
void OpenUnit(FileSet fs);
// The unit is over: its write set is forgotten, written or not.
void CloseUnit(FileSet fs);

// Bytes [offset, offset + count) of data slot n. Inside a unit the slots it has written
// are read back from the unit, the others from the file.
[[nodiscard]] Status ReadDataSlot(FileSet fs, int32_t n, int offset, void* buffer, uint32_t count);
// Writes bytes into data slot n: inside a unit into the unit's copy of the whole slot
// (a slot written in part first takes the rest from the file); otherwise to the file,
// the journal's pending records first.
[[nodiscard]] Status WriteDataSlot(FileSet fs, int32_t n, int offset, const void* bytes, uint32_t count);

// True when the unit has written a data slot.
bool UnitWroteSlots(FileSet fs);
// Writes the unit's slots to the data file and forgets them; the journal holding
// their images is committed by the caller first.
[[nodiscard]] Status WriteUnitSlots(FileSet fs);
// Forgets the unit's slots unwritten (a rollback).
void ForgetUnitWrites(FileSet fs);

// Debug builds: ends the process, naming it, when the invariant above is broken.
void CheckUnitInvariants(FileSet fs);

}  // namespace velmora::store
