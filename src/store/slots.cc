/*
 * Hands out and takes back fixed-size places in the data file and in the index pages, with freed
 * places threaded into a chain whose links lie in the freed slots' own first four bytes. Chain
 * heads and counts live in each area's AreaInfo, and changing them only marks the header dirty.
 * Data slot reads and writes go through the journal's unit copies while a unit is open, so
 * allocation and release see links that are not yet in the file. Index links go straight to the
 * index file.
 */
#include "store/slots.h"

#include <cstring>
#include <limits>

#include "store/coding.h"
#include "store/header_codec.h"
#include "store/index_file.h"
#include "store/journal.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

StoreFile& AreaFile(FileSet fs, int a) { return a == 0 ? fs->DataFile : fs->IndexFile; }

// Slots count from 1, so with a SlotSize of 30, slot 3 starts at byte 90, and the bytes before
// slot 1 belong to no slot.
int64_t SlotPosition(FileSet fs, int a, int32_t n) {
  if (a == 0) return static_cast<int64_t>(n) * Area(fs, 0).SlotSize;
  return PagePosition(fs, a, n);
}

namespace {

Status TakeSlot(FileSet fs, int a, int32_t& n);

// A slot has at most one entry, because WriteDataSlot adds one only when this finds none. The
// entry holds an offset into slot_bytes, which stays right when that buffer grows and moves.
JournalState::SlotWrite* UnitCopy(FileSet fs, int32_t n) {
  if (!InUnit(fs)) return nullptr;
  for (JournalState::SlotWrite& w : fs->Journal->slot_writes)
    if (w.n == n) return &w;
  return nullptr;
}

}  // namespace

Status ReadDataSlot(FileSet fs, int32_t n, int offset, void* buffer, uint32_t count) {
  if (const JournalState::SlotWrite* copy = UnitCopy(fs, n)) {
    std::memcpy(buffer, fs->Journal->slot_bytes.data() + copy->at + offset, count);
    return kOk;
  }
  return ReadAt(fs->DataFile, SlotPosition(fs, 0, n) + offset, buffer, count);
}

Status WriteDataSlot(FileSet fs, int32_t n, int offset, const void* bytes, uint32_t count) {
  if (!InUnit(fs)) {
    if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
    return WriteAt(fs->DataFile, SlotPosition(fs, 0, n) + offset, bytes, count);
  }
  JournalState& j = *fs->Journal;
  const JournalState::SlotWrite* copy = UnitCopy(fs, n);
  if (copy == nullptr) {
    const auto length = static_cast<uint32_t>(Area(fs, 0).SlotSize);
    const size_t at = j.slot_bytes.size();
    j.slot_bytes.resize(at + length, 0);
    // A slot written only in part keeps the rest of what it holds.
    if (offset != 0 || count != length) {
      if (const Status read = ReadAt(fs->DataFile, SlotPosition(fs, 0, n), j.slot_bytes.data() + at, length);
          !read.ok()) {
        // Drops the space just added, so a failed read leaves no bytes without an entry.
        j.slot_bytes.resize(at);
        return read;
      }
    }
    j.slot_writes.push_back({n, at});
    copy = &j.slot_writes.back();
  }
  std::memcpy(j.slot_bytes.data() + copy->at + offset, bytes, count);
  return kOk;
}

// In save mode every page taken for an index is journaled with the header as it stood
// before, so that a rollback gives it back to the free chain.
Status AllocateSlot(FileSet fs, int a, int32_t& n) {
  if (a == 0 || !fs->SaveMode) return TakeSlot(fs, a, n);
  // Must come before TakeSlot, which changes the chain head and the counts that a rollback needs.
  const HeaderImage before = TakeHeaderImage(fs, a);
  if (const Status taken = TakeSlot(fs, a, n); !taken.ok()) return taken;
  JournalAllocation(fs, a, n, before, Area(fs, a).LastReused);
  return kOk;
}

namespace {

Status TakeSlot(FileSet fs, int a, int32_t& n) {
  n = 0;
  ClearDosNotes();
  AreaInfo& area = Area(fs, a);
  area.HeaderDirty = true;
  if (area.FirstFree == kNoSlot) {
    // Slot numbers are int32: past the last one the file can hold no more.
    if (area.SlotCount == std::numeric_limits<int32_t>::max()) return Status(kDiskFull);
    area.LastReused = false;
    area.SlotCount += 1;
    // An index grows one whole zero-filled row at a time; the data file is extended by
    // the record write that follows.
    if (a > 0 && area.SlotCount > fs->RowCount) {
      // RowCount is shared by the indexes, so a page inside a row that another index already added
      // needs no growth. With RowCount 0, the first page fills the row at RowSize, not at 0.
      const Status grown = ZeroFillAt(fs->IndexFile, static_cast<int64_t>(fs->RowCount + 1) * fs->RowSize, fs->RowSize);
      if (!grown.ok()) {
        area.SlotCount -= 1;
        return grown;
      }
      fs->RowCount += 1;
    }
    n = area.SlotCount;
    return kOk;
  }
  // A chain whose head or link is out of range, or that outlasts its count (a cycle),
  // is broken: nothing is allocated.
  if (area.FirstFree < 1 || area.FirstFree > area.SlotCount || area.FreeCount < 1) return Status(kBrokenFreeChain);
  const int32_t head = area.FirstFree;
  uint8_t link_bytes[4];
  // A data slot freed inside the open unit has its link only in the unit's copy.
  if (const Status read = a == 0 ? ReadDataSlot(fs, head, 0, link_bytes, 4)
                                 : ReadAt(fs->IndexFile, SlotPosition(fs, a, head), link_bytes, 4);
      !read.ok())
    return read;
  const int32_t link = DecodeInt32(link_bytes);
  // The end mark must come exactly at the last counted slot: with FreeCount 3, a link of kNoSlot
  // is refused too. The area's chain fields change only after this check.
  if (link == 0 || link > area.SlotCount || link < kNoSlot || (link == kNoSlot) != (area.FreeCount == 1))
    return Status(kBrokenFreeChain);
  area.FirstFree = link;
  area.LastReused = true;
  area.FreeCount -= 1;
  n = head;
  return kOk;
}

}  // namespace

// The last slot released is the first reused. With FirstFree 7 and FreeCount 2, releasing 4 writes
// 7 into slot 4 and leaves FirstFree 4 and FreeCount 3.
Status ReleaseSlot(FileSet fs, int a, int32_t n) {
  if (a > 0) {
    if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
  }
  AreaInfo& area = Area(fs, a);
  if (area.FreeCount == std::numeric_limits<int32_t>::max()) return Status(kBrokenFreeChain);
  area.HeaderDirty = true;
  uint8_t link_bytes[4];
  EncodeInt32(link_bytes, area.FirstFree);
  if (const Status linked = a == 0 ? WriteDataSlot(fs, n, 0, link_bytes, 4)
                                   : WriteAt(fs->IndexFile, SlotPosition(fs, a, n), link_bytes, 4);
      !linked.ok())
    return linked;
  // The head moves only once the link is written, so a failed write leaves the old chain in use.
  area.FirstFree = n;
  area.FreeCount += 1;
  return kOk;
}

Status MarkChanged(FileSet fs) {
  if (fs->Changed) return kOk;
  fs->Changed = true;
  if (fs->SaveMode) return kOk;
  const uint8_t one = 1;
  return WriteAt(fs->DataFile, kDataUnclosedOffset, &one, 1);
}

Status WriteDataHeader(FileSet fs, bool unclosed) {
  if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
  uint8_t h[kDataHeaderSize];
  EncodeDataHeader(DataHeaderOf(fs, unclosed), h);
  if (const Status written = WriteAt(fs->DataFile, 0, h, kDataHeaderSize); !written.ok()) return written;
  // Reached only after a successful write, so a header that failed to go out stays dirty.
  Area(fs, 0).HeaderDirty = false;
  return kOk;
}

Status ReadDataHeader(FileSet fs, bool* unclosed) {
  uint8_t h[kDataHeaderSize];
  if (const Status read = ReadAt(fs->DataFile, 0, h, kDataHeaderSize); !read.ok()) return read;
  AreaInfo& area = Area(fs, 0);
  const DataHeader header = DecodeDataHeader(h);
  SetSlotCounts(area, header);
  const int32_t keys = header.KeyCount;
  // Out-of-range counts become kMaxKeys + 1 before narrowing; a plain cast would turn 257 into 1,
  // which looks valid.
  fs->KeyCount = static_cast<int8_t>(keys < 0 || keys > kMaxKeys ? kMaxKeys + 1 : keys);
  *unclosed = header.Unclosed;
  area.HeaderDirty = false;
  return kOk;
}

}  // namespace velmora::store
