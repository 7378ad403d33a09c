#include "store/unit.h"

#include "store/area_io.h"
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/index_file.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/status.h"
#include "store/storage_file.h"
#include "store/unit_writes.h"

namespace velmora::store {

namespace {

// The journal first, then every file the unit changed, each committed once; the
// journal is cut by EndJournaledOperation, the commit point of the whole unit.
[[nodiscard]] Status WriteUnit(FileSet fs) {
  const bool data = UnitWroteSlots(fs) || Area(fs, 0).HeaderDirty;
  const bool index = IndexesImaged(fs);
  if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
  if (const Status slots = WriteUnitSlots(fs); !slots.ok()) return slots;
  if (Area(fs, 0).HeaderDirty) {
    if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
    if (const Status header = WriteDataHeader(fs, false); !header.ok()) return header;
  }
  if (const Status flushed = FlushIndexes(fs, false); !flushed.ok()) return flushed;
  if (data) {
    if (const Status committed = CommitFile(fs->DataFile); !committed.ok()) return committed;
  }
  return !index || fs->IndexFile.Handle < 0 ? kOk : CommitFile(fs->IndexFile);
}

}  // namespace

Status ReplayJournal(FileSet fs) { return Recover(fs, DropPages); }

// Puts back what is on disk from the journal, then what is in memory from the images
// taken at the start, also for areas whose image never reached the journal. A journal
// that never reached its file protects nothing that did: the areas alone are set back.
Status RollBack(FileSet fs) {
  if (!HasJournal(fs)) return kOk;
  Status replayed = kOk;
  if (JournalReachedFile(fs)) {
    ForgetUnitWrites(fs);  // a unit's writes that never reached the file
    replayed = ReplayJournal(fs);
  } else {
    DropPages(fs);
    DropPendingRecords(fs);
    ClearDosNotes();
  }
  RestoreFirstImages(fs);
  EndJournalOperation(fs);
  CloseUnit(fs);
  if (replayed.ok()) CheckJournalInvariants(fs);
  return replayed;
}

Status EndJournaledOperation(FileSet fs, Status status, int16_t rolled_back) {
  if (!HasJournal(fs)) return status;
  if (status.ok()) {
    if (InUnit(fs)) return kOk;  // the unit's end commits it
    status = TruncateJournal(fs);
    if (status.ok()) {
      EndJournalOperation(fs);
      CheckJournalInvariants(fs);
      return kOk;
    }
  }
  // Failed: the operation, or the whole unit it belongs to, is undone. Damage found on
  // the way stays the answer: the rollback leaves the file set as it was, but as it was
  // is damaged and wants a rebuild.
  const int16_t failure = status.code();
  if (const Status rolled = RollBack(fs); !rolled.ok()) return rolled;
  return Status(failure == kBrokenFreeChain || failure == kDamagedStructure ? failure : rolled_back);
}

Status BeginUnit(FileSet fs, bool& opened) {
  opened = false;
  bool nested = false;
  if (EnterChange(fs) && fs->SaveMode) {
    if (InUnit(fs)) {
      nested = true;
    } else {
      OpenUnit(fs);
      opened = true;
    }
  }
  LeaveOperation(fs);
  // Units do not nest: the inner end would commit the outer's steps. The refusal is
  // the unit's, said after the operation has ended: LeaveOperation takes a busy status
  // for a call refused because another operation runs, and would leave its flag set.
  if (nested) Fail(kBusy);
  return LastStatus();
}

bool BeginUnit(FileSet fs) {
  bool opened = false;
  static_cast<void>(BeginUnit(fs, opened));
  return opened;
}

Status EndUnit(FileSet fs, bool keep) {
  if (EnterOperation(fs) && InUnit(fs)) {
    if (!keep) {
      Report(RollBack(fs));
    } else {
      const Status written = WriteUnit(fs);
      fs->Unit.open = false;
      Report(EndJournaledOperation(fs, written, kUnitRolledBack));
    }
  }
  LeaveOperation(fs);
  return LastStatus();
}

}  // namespace velmora::store
