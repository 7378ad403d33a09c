#include "store/slots.h"

#include <cstring>
#include <limits>

#include "store/area_io.h"
#include "store/coding.h"
#include "store/journal.h"
#include "store/status.h"
#include "store/storage_file.h"
#include "store/unit_writes.h"

namespace velmora::store {

namespace {

[[nodiscard]] Status TakeSlot(FileSet fs, int a, int32_t& n) {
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
  if (const Status read = a == 0 ? ReadDataSlot(fs, head, 0, link_bytes, 4)
                                 : ReadAt(fs->IndexFile, SlotPosition(fs, a, head), link_bytes, 4);
      !read.ok())
    return read;
  const int32_t link = DecodeInt32(link_bytes);
  if (link == 0 || link > area.SlotCount || link < kNoSlot || (link == kNoSlot) != (area.FreeCount == 1))
    return Status(kBrokenFreeChain);
  area.FirstFree = link;
  area.LastReused = true;
  area.FreeCount -= 1;
  n = head;
  return kOk;
}

}  // namespace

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

}  // namespace velmora::store
