// Units: several changes of one file set in save mode made one change on disk.
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

// The unit's data slots, written once the journal holding their images is committed.
bool WriteUnitSlots(FileSet fs) {
  JournalState& j = *fs->Journal;
  const auto length = static_cast<uint32_t>(Area(fs, 0).SlotSize);
  for (const JournalState::SlotWrite& w : j.slot_writes)
    if (!WriteAt(fs->DataFile, SlotPosition(fs, 0, w.n), j.slot_bytes.data() + w.at, length)) return false;
  j.ForgetSlotWrites();
  return true;
}

bool IndexChanged(FileSet fs) {
  for (int k = 1; k <= fs->KeyCount; ++k)
    if (fs->Journal->before[static_cast<size_t>(k)].KeyNumber >= 0) return true;
  return false;
}

// The journal first, then every file the unit changed, each committed once; the
// journal is cut by EndJournaledOperation, the commit point of the whole unit.
bool WriteUnit(FileSet fs) {
  const bool data = !fs->Journal->slot_writes.empty() || Area(fs, 0).HeaderDirty;
  const bool index = IndexChanged(fs);
  return BeforeFileSetWrite(fs) && WriteUnitSlots(fs) && (!Area(fs, 0).HeaderDirty || WriteDataHeader(fs, false)) &&
         FlushIndexes(fs, false) && (!data || CommitFile(fs->DataFile)) &&
         (!index || fs->IndexFile.Handle < 0 || CommitFile(fs->IndexFile));
}

}  // namespace

bool BeginUnit(FileSet fs) {
  bool opened = false;
  bool nested = false;
  if (EnterChange(fs) && fs->SaveMode) {
    if (InUnit(fs)) {
      nested = true;
    } else {
      fs->Journal->unit = true;
      opened = true;
    }
  }
  LeaveOperation(fs);
  // Units do not nest: the inner end would commit the outer's steps. The refusal is
  // the unit's, said after the operation has ended: LeaveOperation takes a busy status
  // for a call refused because another operation runs, and would leave its flag set.
  if (nested) Fail(kBusy);
  return opened;
}

void EndUnit(FileSet fs, bool keep) {
  if (EnterOperation(fs) && InUnit(fs)) {
    if (!keep) {
      Report(RollBack(fs));
    } else {
      const bool written = WriteUnit(fs);
      fs->Journal->unit = false;
      Report(EndJournaledOperation(fs, Outcome(written), kUnitRolledBack));
    }
  }
  LeaveOperation(fs);
}

}  // namespace velmora::store
