// The data header and the index header as fields, and their coding to and from the
// bytes laid out in format.h: the only place where a header's offsets are used. Decoding
// trusts nothing and checks nothing; the callers judge the values (index_file.cc,
// file_sets.cc, journal.cc).
#pragma once

#include <cstdint>
#include <cstring>

#include "store/coding.h"
#include "store/file_set.h"
#include "store/format.h"

namespace velmora::store {

// The four fields both headers open with: the free chain, the slots (pages) handed out
// and their size, the data file's RecordLength or an index's PageSize.
struct SlotCounts {
  int32_t FirstFree = kNoSlot;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t SlotSize = 0;
  bool operator==(const SlotCounts&) const = default;
};

struct DataHeader : SlotCounts {
  int32_t KeyCount = 0;
  bool Unclosed = false;
  bool operator==(const DataHeader&) const = default;
};

struct IndexHeader : SlotCounts {
  int32_t Root = 0;
  bool AllowDuplicates = false;
  int32_t EntryCount = 0;
  bool operator==(const IndexHeader&) const = default;
};

inline void EncodeSlotCounts(const SlotCounts& counts, uint8_t* bytes) {
  EncodeInt32(bytes + kHeaderFirstFreeOffset, counts.FirstFree);
  EncodeInt32(bytes + kHeaderFreeCountOffset, counts.FreeCount);
  EncodeInt32(bytes + kHeaderSlotCountOffset, counts.SlotCount);
  EncodeInt32(bytes + kHeaderSlotSizeOffset, counts.SlotSize);
}

inline void DecodeSlotCounts(const uint8_t* bytes, SlotCounts& counts) {
  counts.FirstFree = DecodeInt32(bytes + kHeaderFirstFreeOffset);
  counts.FreeCount = DecodeInt32(bytes + kHeaderFreeCountOffset);
  counts.SlotCount = DecodeInt32(bytes + kHeaderSlotCountOffset);
  counts.SlotSize = DecodeInt32(bytes + kHeaderSlotSizeOffset);
}

// Writes kDataHeaderSize bytes.
inline void EncodeDataHeader(const DataHeader& header, uint8_t* bytes) {
  EncodeSlotCounts(header, bytes);
  EncodeInt32(bytes + kDataKeyCountOffset, header.KeyCount);
  bytes[kDataUnclosedOffset] = header.Unclosed ? 1 : 0;
}

inline DataHeader DecodeDataHeader(const uint8_t* bytes) {
  DataHeader header;
  DecodeSlotCounts(bytes, header);
  header.KeyCount = DecodeInt32(bytes + kDataKeyCountOffset);
  header.Unclosed = bytes[kDataUnclosedOffset] != 0;
  return header;
}

// Writes kIndexHeaderSize bytes, the reserved byte 0.
inline void EncodeIndexHeader(const IndexHeader& header, uint8_t* bytes) {
  std::memset(bytes, 0, kIndexHeaderSize);
  EncodeSlotCounts(header, bytes);
  EncodeInt32(bytes + kIndexRootOffset, header.Root);
  bytes[kIndexAllowDuplicatesOffset] = header.AllowDuplicates ? 1 : 0;
  EncodeInt32(bytes + kIndexEntryCountOffset, header.EntryCount);
}

inline IndexHeader DecodeIndexHeader(const uint8_t* bytes) {
  IndexHeader header;
  DecodeSlotCounts(bytes, header);
  header.Root = DecodeInt32(bytes + kIndexRootOffset);
  header.AllowDuplicates = bytes[kIndexAllowDuplicatesOffset] != 0;
  header.EntryCount = DecodeInt32(bytes + kIndexEntryCountOffset);
  return header;
}

// The headers of an open file set's areas as they stand in memory, and back.
inline SlotCounts SlotCountsOf(const AreaInfo& area) {
  return {area.FirstFree, area.FreeCount, area.SlotCount, area.SlotSize};
}

inline void SetSlotCounts(AreaInfo& area, const SlotCounts& counts) {
  area.FirstFree = counts.FirstFree;
  area.FreeCount = counts.FreeCount;
  area.SlotCount = counts.SlotCount;
  area.SlotSize = counts.SlotSize;
}

inline DataHeader DataHeaderOf(FileSet fs, bool unclosed) { return {SlotCountsOf(Area(fs, 0)), fs->KeyCount, unclosed}; }

inline IndexHeader IndexHeaderOf(const AreaInfo& area) {
  return {SlotCountsOf(area), area.Root, area.AllowDuplicates, area.EntryCount};
}

inline void SetIndexArea(AreaInfo& area, const IndexHeader& header) {
  SetSlotCounts(area, header);
  area.Root = header.Root;
  area.AllowDuplicates = header.AllowDuplicates;
  area.EntryCount = header.EntryCount;
}

}  // namespace velmora::store
