// The record operations over the data file's slots.
#include <vector>

#include "store/area_io.h"
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"
#include "store/unit.h"
#include "store/unit_writes.h"

namespace velmora::store {

namespace {

[[nodiscard]] Status WriteRecordAt(FileSet fs, RecordNumber n, const void* record) {
  return WriteDataSlot(fs, n, 0, record, static_cast<uint32_t>(Area(fs, 0).SlotSize));
}

// In save mode the header is written after every record operation; inside a unit once,
// at its end, with everything else.
[[nodiscard]] Status SaveDataHeader(FileSet fs) {
  if (InUnit(fs)) return kOk;
  if (Area(fs, 0).HeaderDirty) {
    if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
    if (const Status written = WriteDataHeader(fs, false); !written.ok()) return written;
  }
  return CommitFile(fs->DataFile);
}

// Inside a unit the journal is committed once, before the unit's first write.
[[nodiscard]] Status CommitBeforeWrite(FileSet fs) { return InUnit(fs) ? kOk : CommitJournal(fs); }

// The slot's before-image into the journal, then the journal committed.
[[nodiscard]] Status JournalSlotAndCommit(FileSet fs, RecordNumber n, const uint8_t* slot) {
  JournalSlot(fs, n, slot);
  return CommitBeforeWrite(fs);
}

// A slot handed out for a record that was never written goes back as it came.
void UndoAllocation(AreaInfo& area, int32_t first_free) {
  if (area.LastReused) {
    area.FirstFree = first_free;
    area.FreeCount += 1;
  } else {
    area.SlotCount -= 1;
  }
}

[[nodiscard]] Status AddRecordSteps(FileSet fs, RecordNumber& n, const void* record) {
  if (const Status marked = MarkChanged(fs); !marked.ok()) return marked;
  AreaInfo& area = Area(fs, 0);
  HeaderImage before;
  if (fs->SaveMode) before = TakeHeaderImage(fs, 0);
  const int32_t first_free = area.FirstFree;
  if (const Status allocated = AllocateSlot(fs, 0, n); !allocated.ok()) return allocated;
  if (fs->SaveMode) {
    JournalSlotAllocation(fs, n, before, area.LastReused);
    if (const Status journaled = CommitBeforeWrite(fs); !journaled.ok()) {
      UndoAllocation(area, first_free);
      return journaled;
    }
  }
  if (const Status written = WriteRecordAt(fs, n, record); !written.ok()) {
    UndoAllocation(area, first_free);
    return written;
  }
  return fs->SaveMode ? SaveDataHeader(fs) : kOk;
}

// The record being overwritten or deleted, as it stood: its room is kept from one
// operation to the next, so that they allocate nothing.
std::vector<uint8_t> slot_before;

// Only a record in use may be overwritten or deleted: a number beyond the slots handed
// out would grow the file far past its end, and a free slot's first bytes are its
// free-chain link, so writing or freeing it again would break the chain. `slot`
// receives the record's bytes as they stand.
[[nodiscard]] Status RecordInUse(FileSet fs, RecordNumber n, std::vector<uint8_t>& slot) {
  if (n < 0 || n > Area(fs, 0).SlotCount) return Status(kNoSuchRecord);
  slot.assign(static_cast<size_t>(Area(fs, 0).SlotSize), 0);
  if (const Status read = ReadDataSlot(fs, n, 0, slot.data(), static_cast<uint32_t>(slot.size())); !read.ok())
    return read;
  if (!SlotInUse(slot.data())) return Status(kRecordIsFree);
  return kOk;
}

// The refusals that come before anything, the journal included, is touched.
bool RefusedUpFront(Status status) {
  const int16_t code = status.code();
  return code == kPutRecordZero || code == kDeleteRecordZero || code == kNoSuchRecord || code == kRecordIsFree;
}

[[nodiscard]] Status DeleteRecordSteps(FileSet fs, RecordNumber n) {
  if (n == 0) return Status(kDeleteRecordZero);
  std::vector<uint8_t>& slot = slot_before;
  if (const Status in_use = RecordInUse(fs, n, slot); !in_use.ok()) return in_use;
  if (const Status marked = MarkChanged(fs); !marked.ok()) return marked;
  if (fs->SaveMode) {
    JournalHeader(fs, TakeHeaderImage(fs, 0), kNoLinkToRestore);
    if (const Status journaled = JournalSlotAndCommit(fs, n, slot.data()); !journaled.ok()) return journaled;
  }
  if (const Status released = ReleaseSlot(fs, 0, n); !released.ok()) return released;
  return fs->SaveMode ? SaveDataHeader(fs) : kOk;
}

// In save mode the slot's before-image is in the journal before the slot is
// overwritten, so a write torn by a power cut is undone at the next open.
[[nodiscard]] Status PutRecordSteps(FileSet fs, RecordNumber n, const void* record) {
  if (n == 0) return Status(kPutRecordZero);
  std::vector<uint8_t>& slot = slot_before;
  if (const Status in_use = RecordInUse(fs, n, slot); !in_use.ok()) return in_use;
  if (fs->SaveMode) {
    if (const Status journaled = JournalSlotAndCommit(fs, n, slot.data()); !journaled.ok()) return journaled;
  }
  if (const Status written = WriteRecordAt(fs, n, record); !written.ok()) return written;
  return !fs->SaveMode || InUnit(fs) ? kOk : CommitFile(fs->DataFile);
}

}  // namespace

Status AddRecord(FileSet fs, RecordNumber& n, const void* record) {
  if (EnterChange(fs)) {
    Status status = AddRecordSteps(fs, n, record);
    if (fs->SaveMode) status = EndJournaledOperation(fs, status, kAddRecordRolledBack);
    Report(status);
  }
  LeaveOperation(fs);
  return LastStatus();
}

Status GetRecord(FileSet fs, RecordNumber n, void* buffer, bool /*no_lock*/) {
  if (EnterOperation(fs)) Report(ReadDataSlot(fs, n, 0, buffer, static_cast<uint32_t>(Area(fs, 0).SlotSize)));
  LeaveOperation(fs);
  return LastStatus();
}

Status PutRecord(FileSet fs, RecordNumber n, const void* record, bool /*no_lock*/) {
  if (EnterChange(fs)) {
    Status status = PutRecordSteps(fs, n, record);
    if (fs->SaveMode && !RefusedUpFront(status)) status = EndJournaledOperation(fs, status, kPutRecordRolledBack);
    Report(status);
  }
  LeaveOperation(fs);
  return LastStatus();
}

Status DeleteRecord(FileSet fs, RecordNumber n) {
  if (EnterChange(fs)) {
    Status status = DeleteRecordSteps(fs, n);
    if (fs->SaveMode && !RefusedUpFront(status)) status = EndJournaledOperation(fs, status, kDeleteRecordRolledBack);
    Report(status);
  }
  LeaveOperation(fs);
  return LastStatus();
}

Status UsedRecords(FileSet fs, int32_t& used) {
  used = 0;
  if (EnterOperation(fs)) used = Area(fs, 0).SlotCount - Area(fs, 0).FreeCount;
  LeaveOperation(fs);
  return LastStatus();
}

int32_t UsedRecords(FileSet fs) {
  int32_t used = 0;
  static_cast<void>(UsedRecords(fs, used));
  return used;
}

Status SlotCount(FileSet fs, int32_t& slots) {
  slots = 0;
  if (EnterOperation(fs)) slots = Area(fs, 0).SlotCount;
  LeaveOperation(fs);
  return LastStatus();
}

int32_t SlotCount(FileSet fs) {
  int32_t slots = 0;
  static_cast<void>(SlotCount(fs, slots));
  return slots;
}

Status RecordLength(FileSet fs, int32_t& length) {
  length = 0;
  if (EnterOperation(fs)) length = Area(fs, 0).SlotSize;
  LeaveOperation(fs);
  return LastStatus();
}

int32_t RecordLength(FileSet fs) {
  int32_t length = 0;
  static_cast<void>(RecordLength(fs, length));
  return length;
}

}  // namespace velmora::store
