// An index page in memory: always in the widest form (items of 39 bytes, whatever the
// index's key length), so that item i lies at the same offset in every index; packing
// to the stored form happens only at the disk boundary (index_file.cc). Items are
// numbered 1..ItemCount. The accessors decode through coding.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "store/coding.h"
#include "store/format.h"

namespace velmora::store {

struct BufferEntry;

// One page-buffer slot's memory: the wide page, then a reference back to its entry.
struct Page {
  uint8_t Bytes[kWidePageSize];
  BufferEntry* Entry;
};
static_assert(sizeof(Page) <= kPageMemorySize + 8);

inline constexpr int kItemReferenceOffset = 0;
inline constexpr int kItemChildOffset = 4;
inline constexpr int kItemKeyOffset = 8;

inline uint8_t* ItemBytes(Page* p, int i) { return p->Bytes + kPageHeaderSize + (i - 1) * kWideItemSize; }
inline const uint8_t* ItemBytes(const Page* p, int i) {
  return p->Bytes + kPageHeaderSize + (i - 1) * kWideItemSize;
}

inline int ItemCount(const Page* p) { return DecodeInt16(p->Bytes); }
inline void SetItemCount(Page* p, int n) { EncodeInt16(p->Bytes, static_cast<int16_t>(n)); }
inline int32_t LeftChild(const Page* p) { return DecodeInt32(p->Bytes + 2); }
inline void SetLeftChild(Page* p, int32_t c) { EncodeInt32(p->Bytes + 2, c); }

inline int32_t ItemReference(const Page* p, int i) { return DecodeInt32(ItemBytes(p, i) + kItemReferenceOffset); }
inline void SetItemReference(Page* p, int i, int32_t r) { EncodeInt32(ItemBytes(p, i) + kItemReferenceOffset, r); }
inline int32_t ItemChild(const Page* p, int i) { return DecodeInt32(ItemBytes(p, i) + kItemChildOffset); }
inline void SetItemChild(Page* p, int i, int32_t c) { EncodeInt32(ItemBytes(p, i) + kItemChildOffset, c); }

// The item's key; the length byte is trusted only up to 30 (pages are checked when read).
inline std::string_view ItemKey(const Page* p, int i) {
  const uint8_t* k = ItemBytes(p, i) + kItemKeyOffset;
  const int n = k[0] <= kMaxKeyLength ? k[0] : kMaxKeyLength;
  return {reinterpret_cast<const char*>(k + 1), static_cast<size_t>(n)};
}
inline void SetItemKey(Page* p, int i, std::string_view key) {
  uint8_t* k = ItemBytes(p, i) + kItemKeyOffset;
  const size_t n = key.size() <= kMaxKeyLength ? key.size() : kMaxKeyLength;
  k[0] = static_cast<uint8_t>(n);
  std::memcpy(k + 1, key.data(), n);
}

// Copies item `from` of `src` over item `to` of `dst` (whole 39-byte items).
inline void CopyItem(Page* dst, int to, const Page* src, int from) {
  std::memmove(ItemBytes(dst, to), ItemBytes(src, from), kWideItemSize);
}
// Moves `count` items starting at item `from` so that they start at item `to`.
inline void MoveItems(Page* p, int from, int to, int count) {
  if (count > 0) std::memmove(ItemBytes(p, to), ItemBytes(p, from), static_cast<size_t>(count) * kWideItemSize);
}

}  // namespace velmora::store
