// The record operations over the data file's slots.
#include <cstring>

#include "store/coding.h"
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

bool WriteRecordAt(FileSet fs, RecordNumber n, const void* record) {
  if (!BeforeFileSetWrite(fs)) return false;
  const AreaInfo& area = Area(fs, 0);
  return WriteAt(fs->DataFile, SlotPosition(fs, 0, n), record, static_cast<uint32_t>(area.SlotSize));
}

// In save mode the header is written after every record operation.
bool SaveDataHeader(FileSet fs) {
  if (Area(fs, 0).HeaderDirty && !WriteDataHeader(fs, false)) return false;
  return CommitFile(fs->DataFile);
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

void AddRecordSteps(FileSet fs, RecordNumber& n, const void* record) {
  if (!MarkChanged(fs)) return;
  AreaInfo& area = Area(fs, 0);
  HeaderImage before;
  if (fs->SaveMode) before = TakeHeaderImage(fs, 0);
  const int32_t first_free = area.FirstFree;
  n = AllocateSlot(fs, 0);
  if (!StoreOk) return;
  if (fs->SaveMode) {
    const int32_t link = area.LastReused ? area.FirstFree : kNoLinkToRestore;
    if (!JournalHeader(fs, before, link) || !CommitJournal(fs, true)) {
      UndoAllocation(area, first_free);
      return;
    }
  }
  if (!WriteRecordAt(fs, n, record)) {
    UndoAllocation(area, first_free);
    return;
  }
  if (fs->SaveMode) SaveDataHeader(fs);
}

// Only a record in use may be overwritten or deleted: a number beyond the slots handed
// out would grow the file far past its end, and a free slot's first bytes are its
// free-chain link, so writing or freeing it again would break the chain.
bool RecordInUse(FileSet fs, RecordNumber n, int32_t* link) {
  if (n < 0 || n > Area(fs, 0).SlotCount) {
    Fail(kNoSuchRecord);
    return false;
  }
  uint8_t bytes[4];
  if (!ReadAt(fs->DataFile, SlotPosition(fs, 0, n), bytes, 4)) return false;
  *link = DecodeInt32(bytes);
  if (*link != 0) {
    Fail(kRecordIsFree);
    return false;
  }
  return true;
}

void DeleteRecordSteps(FileSet fs, RecordNumber n) {
  if (n == 0) {
    Fail(kDeleteRecordZero);
    return;
  }
  int32_t link = 0;
  if (!RecordInUse(fs, n, &link)) return;
  if (!MarkChanged(fs)) return;
  if (fs->SaveMode) {
    if (!JournalHeader(fs, TakeHeaderImage(fs, 0), kNoLinkToRestore) || !JournalSlotLink(fs, n, link) ||
        !CommitJournal(fs, true))
      return;
  }
  if (!ReleaseSlot(fs, 0, n)) return;
  if (fs->SaveMode) SaveDataHeader(fs);
}

}  // namespace

void AddRecord(FileSet fs, RecordNumber& n, const void* record) {
  if (EnterChange(fs)) {
    AddRecordSteps(fs, n, record);
    if (fs->SaveMode) EndJournaledOperation(fs, kAddRecordRolledBack);
  }
  LeaveOperation(fs);
}

void GetRecord(FileSet fs, RecordNumber n, void* buffer, bool /*no_lock*/) {
  if (EnterOperation(fs)) {
    ReadAt(fs->DataFile, SlotPosition(fs, 0, n), buffer, static_cast<uint32_t>(Area(fs, 0).SlotSize));
  }
  LeaveOperation(fs);
}

void PutRecord(FileSet fs, RecordNumber n, const void* record, bool /*no_lock*/) {
  int32_t link = 0;
  if (EnterChange(fs)) {
    if (n == 0) {
      Fail(kPutRecordZero);
    } else if (RecordInUse(fs, n, &link) && WriteRecordAt(fs, n, record) && fs->SaveMode) {
      CommitFile(fs->DataFile);
    }
  }
  LeaveOperation(fs);
}

void DeleteRecord(FileSet fs, RecordNumber n) {
  if (EnterChange(fs)) {
    DeleteRecordSteps(fs, n);
    // A refusal before the journal was touched leaves nothing to end.
    if (fs->SaveMode && StoreError != kDeleteRecordZero && StoreError != kNoSuchRecord &&
        StoreError != kRecordIsFree)
      EndJournaledOperation(fs, kDeleteRecordRolledBack);
  }
  LeaveOperation(fs);
}

int32_t UsedRecords(FileSet fs) {
  int32_t used = 0;
  if (EnterOperation(fs)) used = Area(fs, 0).SlotCount - Area(fs, 0).FreeCount;
  LeaveOperation(fs);
  return used;
}

int32_t RecordLength(FileSet fs) {
  int32_t length = 0;
  if (EnterOperation(fs)) length = Area(fs, 0).SlotSize;
  LeaveOperation(fs);
  return length;
}

}  // namespace velmora::store
