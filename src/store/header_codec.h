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

struct DataHeader {
  int32_t FirstFree = kNoSlot;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t RecordLength = 0;
  int32_t KeyCount = 0;
  bool Unclosed = false;
  bool operator==(const DataHeader&) const = default;
};

struct IndexHeader {
  int32_t FirstFree = kNoSlot;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t PageSize = 0;
  int32_t Root = 0;
  bool AllowDuplicates = false;
  int32_t EntryCount = 0;
  bool operator==(const IndexHeader&) const = default;
};

// Writes kDataHeaderSize bytes.
inline void EncodeDataHeader(const DataHeader& header, uint8_t* bytes) {
  EncodeInt32(bytes + kHeaderFirstFreeOffset, header.FirstFree);
  EncodeInt32(bytes + kHeaderFreeCountOffset, header.FreeCount);
  EncodeInt32(bytes + kHeaderSlotCountOffset, header.SlotCount);
  EncodeInt32(bytes + kHeaderSlotSizeOffset, header.RecordLength);
  EncodeInt32(bytes + kDataKeyCountOffset, header.KeyCount);
  bytes[kDataUnclosedOffset] = header.Unclosed ? 1 : 0;
}

inline DataHeader DecodeDataHeader(const uint8_t* bytes) {
  DataHeader header;
  header.FirstFree = DecodeInt32(bytes + kHeaderFirstFreeOffset);
  header.FreeCount = DecodeInt32(bytes + kHeaderFreeCountOffset);
  header.SlotCount = DecodeInt32(bytes + kHeaderSlotCountOffset);
  header.RecordLength = DecodeInt32(bytes + kHeaderSlotSizeOffset);
  header.KeyCount = DecodeInt32(bytes + kDataKeyCountOffset);
  header.Unclosed = bytes[kDataUnclosedOffset] != 0;
  return header;
}

// Writes kIndexHeaderSize bytes, the reserved byte 0.
inline void EncodeIndexHeader(const IndexHeader& header, uint8_t* bytes) {
  std::memset(bytes, 0, kIndexHeaderSize);
  EncodeInt32(bytes + kHeaderFirstFreeOffset, header.FirstFree);
  EncodeInt32(bytes + kHeaderFreeCountOffset, header.FreeCount);
  EncodeInt32(bytes + kHeaderSlotCountOffset, header.SlotCount);
  EncodeInt32(bytes + kHeaderSlotSizeOffset, header.PageSize);
  EncodeInt32(bytes + kIndexRootOffset, header.Root);
  bytes[kIndexAllowDuplicatesOffset] = header.AllowDuplicates ? 1 : 0;
  EncodeInt32(bytes + kIndexEntryCountOffset, header.EntryCount);
}

inline IndexHeader DecodeIndexHeader(const uint8_t* bytes) {
  IndexHeader header;
  header.FirstFree = DecodeInt32(bytes + kHeaderFirstFreeOffset);
  header.FreeCount = DecodeInt32(bytes + kHeaderFreeCountOffset);
  header.SlotCount = DecodeInt32(bytes + kHeaderSlotCountOffset);
  header.PageSize = DecodeInt32(bytes + kHeaderSlotSizeOffset);
  header.Root = DecodeInt32(bytes + kIndexRootOffset);
  header.AllowDuplicates = bytes[kIndexAllowDuplicatesOffset] != 0;
  header.EntryCount = DecodeInt32(bytes + kIndexEntryCountOffset);
  return header;
}

// The headers of an open file set's areas as they stand in memory, and back.
inline DataHeader DataHeaderOf(FileSet fs, bool unclosed) {
  const AreaInfo& area = Area(fs, 0);
  return {area.FirstFree, area.FreeCount, area.SlotCount, area.SlotSize, fs->KeyCount, unclosed};
}

inline void SetDataArea(AreaInfo& area, const DataHeader& header) {
  area.FirstFree = header.FirstFree;
  area.FreeCount = header.FreeCount;
  area.SlotCount = header.SlotCount;
  area.SlotSize = header.RecordLength;
}

inline IndexHeader IndexHeaderOf(const AreaInfo& area) {
  return {area.FirstFree, area.FreeCount,     area.SlotCount, area.SlotSize,
          area.Root,      area.AllowDuplicates, area.EntryCount};
}

inline void SetIndexArea(AreaInfo& area, const IndexHeader& header) {
  area.FirstFree = header.FirstFree;
  area.FreeCount = header.FreeCount;
  area.SlotCount = header.SlotCount;
  area.SlotSize = header.PageSize;
  area.Root = header.Root;
  area.AllowDuplicates = header.AllowDuplicates;
  area.EntryCount = header.EntryCount;
}

}  // namespace velmora::store
