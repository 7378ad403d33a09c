// The in-memory control block of an open file set and the description of its areas
// (the data file's record slots, and the pages of each index). Shared by every module
// of the store; nothing outside the store sees these fields.
//
// Invariants of an open block (Tag == kFileSetTag):
//   1. Areas[0..KeyCount] are allocated; Areas[0] describes the data file's slots.
//   2. The in-memory areas are authoritative; HeaderDirty marks those that differ
//      from their copy on disk.
//   3. RowSize is the sum of the indexes' page sizes; RowCount >= every index's
//      SlotCount once its pages exist on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos_files.h"
#include "platform/invariants.h"
#include "store/filesets.h"
#include "store/format.h"

namespace velmora::store {

// One open DOS file.
struct StoreFile {
  platform::DosHandle Handle = -1;           // -1 while closed
  char FileName[kMaxFileNameLength + 1] = {};  // NUL-terminated, cut to 64 characters
};

struct PathLevel {
  int32_t Page = 0;
  int8_t Item = 0;
};

struct AreaInfo {
  int32_t EntryCount = 0;   // index areas: entries in the index
  int32_t FirstFree = kNoSlot;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;    // highest slot or page number ever handed out
  int32_t SlotSize = 0;     // record length (area 0) or page size (index areas)
  int32_t Root = 0;         // index areas: root page, 0 when empty
  bool AllowDuplicates = false;
  bool HeaderDirty = false;
  bool LastReused = false;  // the last AllocateSlot took a slot from the free chain
  bool RefindAllowed = true;
  bool PathValid = false;
  int8_t KeyLength = 0;
  int32_t RowOffset = 0;    // index areas: the column's offset within a row
  std::array<PathLevel, kMaxPathDepth + 1> Path{};  // levels 1..kMaxPathDepth used
  int8_t PathDepth = 0;
};

// The unit in progress on a file set in save mode, kept by unit_writes.cc: whether one
// is open, and its write set, the data slots it has written, whole, in the order first
// written, which reach the data file only at its end. Their bytes lie one after another
// in `slot_bytes`, whose room is kept from one unit to the next, so that a unit
// allocates nothing once the first units have run.
struct UnitWrites {
  bool open = false;
  struct SlotWrite {
    int32_t n;
    size_t at;  // where the slot's bytes begin in slot_bytes
  };
  std::vector<SlotWrite> slot_writes;
  std::vector<uint8_t> slot_bytes;
};

struct FileSetBlock {
  uint32_t Tag = 0;  // kFileSetTag while open, 0 once closed
  StoreFile DataFile;
  StoreFile IndexFile;
  StoreFile JournalFile;
  int8_t KeyCount = 0;
  int32_t RowSize = 0;
  int32_t RowCount = 0;
  AreaInfo** Areas = nullptr;  // 0..KeyCount
  bool Changed = false;
  bool ReadOnly = false;
  bool SaveMode = false;
  struct JournalState* Journal = nullptr;  // save mode only (journal.cc)
  UnitWrites Unit;                         // save mode only
};

inline AreaInfo& Area(FileSet fs, int a) { return *fs->Areas[a]; }

// Debug builds: ends the process, naming it, when invariant 1 or 3 of an open block is
// broken (2 is a promise about the disk, which no look at memory can check).
inline void CheckFileSetInvariants(FileSet fs) {
  if constexpr (!platform::kCheckInvariants) return;
  using platform::ExpectInvariant;
  ExpectInvariant(fs->Tag == kFileSetTag, "file_set.h: a block on the open list is open");
  ExpectInvariant(fs->Areas != nullptr && fs->KeyCount >= 0 && fs->KeyCount <= kMaxKeys,
                  "file_set.h 1: Areas[0..KeyCount] are allocated");
  int32_t row_size = 0;
  for (int a = 0; a <= fs->KeyCount; ++a) {
    ExpectInvariant(fs->Areas[a] != nullptr, "file_set.h 1: Areas[0..KeyCount] are allocated");
    if (a == 0) continue;
    const AreaInfo& area = Area(fs, a);
    ExpectInvariant(area.RowOffset == row_size, "file_set.h 3: each index's column follows the one before");
    row_size += area.SlotSize;
    ExpectInvariant(fs->RowCount >= area.SlotCount, "file_set.h 3: RowCount >= every index's SlotCount");
  }
  ExpectInvariant(fs->RowSize == row_size, "file_set.h 3: RowSize is the sum of the indexes' page sizes");
}

}  // namespace velmora::store
