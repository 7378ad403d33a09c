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
#include <cstdint>

#include "platform/dos_files.h"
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
};

inline AreaInfo& Area(FileSet fs, int a) { return *fs->Areas[a]; }

}  // namespace velmora::store
