/*
 * Holds back a unit's data slot writes in memory until the unit ends. The first write to a slot
 * appends a whole copy of it to one shared byte buffer and an entry with its offset; later writes
 * change that copy, and reads look there before going to the file. At the end the copies are
 * either written out or forgotten, and both ways leave the set empty.
 */
#include "store/unit_writes.h"

#include <cstring>

#include "platform/invariants.h"
#include "store/area_io.h"
#include "store/journal.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

// Searches the entries one by one. The pointer holds only until slot_writes grows or is cleared.
UnitWrites::SlotWrite* UnitCopy(FileSet fs, int32_t n) {
  if (!InUnit(fs)) return nullptr;
  for (UnitWrites::SlotWrite& w : fs->Unit.slot_writes)
    if (w.n == n) return &w;
  return nullptr;
}

}  // namespace

bool InUnit(FileSet fs) { return fs->SaveMode && fs->Unit.open; }

void OpenUnit(FileSet fs) { fs->Unit.open = true; }

void CloseUnit(FileSet fs) {
  ForgetUnitWrites(fs);
  fs->Unit.open = false;
}

Status ReadDataSlot(FileSet fs, int32_t n, int offset, void* buffer, uint32_t count) {
  if (const UnitWrites::SlotWrite* copy = UnitCopy(fs, n)) {
    // The range is not checked here: offset + count must stay within SlotSize, or the copy would
    // run into the next slot's bytes.
    std::memcpy(buffer, fs->Unit.slot_bytes.data() + copy->at + offset, count);
    return kOk;
  }
  return ReadAt(fs->DataFile, SlotPosition(fs, 0, n) + offset, buffer, count);
}

Status WriteDataSlot(FileSet fs, int32_t n, int offset, const void* bytes, uint32_t count) {
  if (!InUnit(fs)) {
    if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
    return WriteAt(fs->DataFile, SlotPosition(fs, 0, n) + offset, bytes, count);
  }
  UnitWrites& unit = fs->Unit;
  const UnitWrites::SlotWrite* copy = UnitCopy(fs, n);
  if (copy == nullptr) {
    const auto length = static_cast<uint32_t>(Area(fs, 0).SlotSize);
    // An offset is kept, not a pointer, because growing the buffer can move it. With 40-byte slots
    // the third distinct slot starts at 80.
    const size_t at = unit.slot_bytes.size();
    unit.slot_bytes.resize(at + length, 0);
    // A slot written only in part keeps the rest of what it holds.
    if (offset != 0 || count != length) {
      if (const Status read = ReadAt(fs->DataFile, SlotPosition(fs, 0, n), unit.slot_bytes.data() + at, length);
          !read.ok()) {
        // The entry is added only after the read, so cutting the buffer back leaves the set as it
        // was before the call.
        unit.slot_bytes.resize(at);
        return read;
      }
    }
    unit.slot_writes.push_back({n, at});
    copy = &unit.slot_writes.back();
  }
  std::memcpy(unit.slot_bytes.data() + copy->at + offset, bytes, count);
  return kOk;
}

bool UnitWroteSlots(FileSet fs) { return !fs->Unit.slot_writes.empty(); }

// Each slot is written once, however often the unit changed it. On a failure the set is kept, and
// the rollback drops it.
Status WriteUnitSlots(FileSet fs) {
  UnitWrites& unit = fs->Unit;
  const auto length = static_cast<uint32_t>(Area(fs, 0).SlotSize);
  for (const UnitWrites::SlotWrite& w : unit.slot_writes) {
    const Status written = WriteAt(fs->DataFile, SlotPosition(fs, 0, w.n), unit.slot_bytes.data() + w.at, length);
    if (!written.ok()) return written;
  }
  ForgetUnitWrites(fs);
  return kOk;
}

// Both are cleared together, since the entries' offsets mean nothing without the bytes. With a
// unit still open, ReadDataSlot then goes to the file again.
void ForgetUnitWrites(FileSet fs) {
  fs->Unit.slot_writes.clear();
  fs->Unit.slot_bytes.clear();
}

void CheckUnitInvariants(FileSet fs) {
  if constexpr (!platform::kCheckInvariants) return;
  const UnitWrites& unit = fs->Unit;
  if (!unit.open) return;
  const auto length = static_cast<size_t>(Area(fs, 0).SlotSize);
  // Runs along as the expected offset: three 40-byte slots must start at 0, 40 and 80 and fill 120
  // bytes.
  size_t at = 0;
  for (size_t i = 0; i < unit.slot_writes.size(); ++i) {
    const UnitWrites::SlotWrite& w = unit.slot_writes[i];
    platform::ExpectInvariant(w.at == at, "unit_writes.h 1: a unit's slots lie one after another, whole");
    for (size_t j = 0; j < i; ++j)
      platform::ExpectInvariant(unit.slot_writes[j].n != w.n, "unit_writes.h 1: a slot is in the write set once");
    at += length;
  }
  platform::ExpectInvariant(unit.slot_bytes.size() == at, "unit_writes.h 1: slot_bytes holds the slots, whole");
}

}  // namespace velmora::store
