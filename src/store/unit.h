// The end of every journaled operation, and units: several changes of one file set in
// save mode made one change on disk (BeginUnit .. EndUnit, filesets.h). An operation
// that succeeds outside a unit is committed by cutting its journal; inside a unit it
// waits for the unit's end. One that fails is rolled back, with the whole unit it
// belongs to: the journal replayed where it reached the file, the page buffer's copies
// and the unit's writes dropped, the areas set back.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

// Ends a journaled operation whose steps ended with `status`: on success cuts the
// journal; on an error rolls back and answers `rolled_back` when that worked. Damage
// found on the way (10170, 10175) stays the answer. Inside a unit a success leaves
// everything for the unit's end, and an error rolls back the whole unit and ends it.
[[nodiscard]] Status EndJournaledOperation(FileSet fs, Status status, int16_t rolled_back);

// Puts back everything a unit (or an operation) did: the journal replayed if any of it
// reached the file, the areas as they stood, its pending writes and pages dropped.
// The replay's failure when the replay failed.
[[nodiscard]] Status RollBack(FileSet fs);

// The journal replayed (journal.h, Recover), the page buffer's copies of the set's
// pages dropped before anything is written.
[[nodiscard]] Status ReplayJournal(FileSet fs);

}  // namespace velmora::store
