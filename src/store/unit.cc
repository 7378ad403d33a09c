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
Status WriteUnitSlots(FileSet fs) {
  JournalState& j = *fs->Journal;
  const auto length = static_cast<uint32_t>(Area(fs, 0).SlotSize);
  for (const JournalState::SlotWrite& w : j.slot_writes) {
    const Status written = WriteAt(fs->DataFile, SlotPosition(fs, 0, w.n), j.slot_bytes.data() + w.at, length);
    if (!written.ok()) return written;
  }
  j.ForgetSlotWrites();
  return kOk;
}

bool IndexChanged(FileSet fs) {
  for (int k = 1; k <= fs->KeyCount; ++k)
    if (fs->Journal->before[static_cast<size_t>(k)].KeyNumber >= 0) return true;
  return false;
}

// The journal first, then every file the unit changed, each committed once; the
// journal is cut by EndJournaledOperation, the commit point of the whole unit.
Status WriteUnit(FileSet fs) {
  const bool data = !fs->Journal->slot_writes.empty() || Area(fs, 0).HeaderDirty;
  const bool index = IndexChanged(fs);
  if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
  if (const Status slots = WriteUnitSlots(fs); !slots.ok()) return slots;
  if (Area(fs, 0).HeaderDirty) {
    if (const Status header = WriteDataHeader(fs, false); !header.ok()) return header;
  }
  if (const Status flushed = FlushIndexes(fs, false); !flushed.ok()) return flushed;
  if (data) {
    if (const Status committed = CommitFile(fs->DataFile); !committed.ok()) return committed;
  }
  return !index || fs->IndexFile.Handle < 0 ? kOk : CommitFile(fs->IndexFile);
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
      const Status written = WriteUnit(fs);
      fs->Journal->unit = false;
      Report(EndJournaledOperation(fs, written, kUnitRolledBack));
    }
  }
  LeaveOperation(fs);
}

}  // namespace velmora::store
