// Every on-disk constant of the record store, with the layouts they define. Data files
// (.DAT), index files (.IX) and journals (.DIA) are byte-compatible with the files the
// DOS program wrote. Integers on disk are little-endian (see coding.h).
#pragma once

#include <cstdint>

namespace velmora::store {

// Data file: an array of RecordLength-byte slots; slot 0 holds the data header.
//
// Data header, 21 bytes at offset 0 of slot 0; the rest of slot 0 is zero.
//   OFFSET  SIZE  FIELD
//      0      4   FirstFree     first slot of the free chain, -1 when none
//      4      4   FreeCount     slots on the free chain
//      8      4   SlotCount     slots handed out so far (records plus deleted slots)
//     12      4   RecordLength  bytes per slot
//     16      4   KeyCount      indexes of the file set (0..100)
//     20      1   Unclosed      1 while unsaved changes exist (never set in save mode)
//
// Slot n >= 1 at n * RecordLength. First 4 bytes 0: in use; else the int32 link to the
// next free slot (-1 at the end of the chain), the rest keeping the old record.
inline constexpr int kDataHeaderSize = 21;
inline constexpr int kHeaderFirstFreeOffset = 0;  // the first four fields: both headers
inline constexpr int kHeaderFreeCountOffset = 4;
inline constexpr int kHeaderSlotCountOffset = 8;
inline constexpr int kHeaderSlotSizeOffset = 12;  // RecordLength, or an index's PageSize
inline constexpr int kDataKeyCountOffset = 16;
inline constexpr int kDataUnclosedOffset = 20;
inline constexpr int32_t kMinRecordLength = kDataHeaderSize;
inline constexpr int kMaxKeys = 100;
inline constexpr int32_t kNoSlot = -1;       // end of a free chain
inline constexpr int32_t kNoLinkToRestore = -2;  // journal header record: nothing else

// Index file: rows of RowSize bytes; row p holds page p of every index side by side,
// index k in the column at RowOffset(k), PageSize(k) bytes wide. Row 0 holds headers.
//
// Index header, 26 bytes at RowOffset(k) of row 0; the rest of the column is zero.
//   OFFSET  SIZE  FIELD
//      0      4   FirstFree        first page of the free chain, -1 when none
//      4      4   FreeCount        pages on the free chain
//      8      4   SlotCount        pages handed out so far
//     12      4   PageSize         62 * K + 564
//     16      4   Root             root page, 0 when the index is empty
//     20      1   AllowDuplicates  1 = several entries may share a key
//     21      1   reserved         written as 0
//     22      4   EntryCount       entries in the index
//
// Page on disk, 6 + ItemCount * (K + 9) bytes at p * RowSize + RowOffset(k):
//   OFFSET  SIZE  FIELD
//      0      2   ItemCount   0..62
//      2      4   LeftChild   page of the entries below item 1, 0 on a leaf
//      6    n*(K+9) items, ascending
// Item, K + 9 bytes:
//      0      4   Reference   the entry's RecordNumber
//      4      4   Child       page of the entries between this item and the next, 0 on a leaf
//      8    1+K   Key         length byte L (0..K), then K bytes, the first L meaningful
// A free page holds in its first 4 bytes the next free page of the index (-1 at the end).
inline constexpr int kIndexHeaderSize = 26;
inline constexpr int kIndexRootOffset = 16;
inline constexpr int kIndexAllowDuplicatesOffset = 20;
inline constexpr int kIndexEntryCountOffset = 22;
inline constexpr int kMinKeyLength = 1;
inline constexpr int kMaxKeyLength = 30;
inline constexpr int kOrder = 31;                  // the B-tree's N
inline constexpr int kPageItems = 2 * kOrder;      // 62 items at most
inline constexpr int kMinPageItems = kOrder;       // every page but the root
inline constexpr int kPageHeaderSize = 6;
inline constexpr int kItemFixedSize = 9;           // Reference, Child, key length byte
inline constexpr int kWideItemSize = kItemFixedSize + kMaxKeyLength;  // 39
inline constexpr int kWidePageSize = kPageHeaderSize + kPageItems * kWideItemSize;  // 2424
inline constexpr int kMaxPathDepth = 8;

constexpr int32_t PageSizeFor(int key_length) { return 62 * key_length + 564; }
constexpr int32_t StoredItemSize(int key_length) { return key_length + kItemFixedSize; }
constexpr int32_t StoredPageBytes(int key_length, int item_count) {
  return kPageHeaderSize + item_count * StoredItemSize(key_length);
}
static_assert(PageSizeFor(30) == 2424 && PageSizeFor(1) == 626);
static_assert(kWidePageSize == PageSizeFor(kMaxKeyLength));

// Journal (.DIA): one filler byte, then records in the order they were made.
//   Header record, 34 bytes: tag 1000 (int16), KeyNumber (int16; 0 = data header),
//     the 26-byte header image (data header: its first 21 bytes), Link (int32; -2 when
//     nothing else is to be restored, else the old first 4 bytes of the image's FirstFree).
//   Page record, ItemCount * (K + 9) + 14 bytes: ItemCount (int16, 1..62, doubles as the
//     tag), KeyNumber (int16), the high half of LeftChild (2 bytes, ignored), the items
//     packed as on disk, PageNumber (int32), LeftChild (int32).
//   Slot record, RecordLength + 10 bytes: the before-image of one data slot that a change
//     overwrites whole or in part (PutRecord, DeleteRecord):
//       OFFSET  SIZE  FIELD
//          0      2   tag 1001
//          2      4   RecordNumber  the slot, 1..SlotCount
//          6      4   Length        bytes that follow: the data file's RecordLength
//         10   Length the slot's bytes as they stood before the change
//   End record: tag 2000 (int16); never written here, honoured on replay.
// Any other tag makes the journal one this store cannot replay (10180).
inline constexpr int16_t kJournalHeaderTag = 1000;
inline constexpr int16_t kJournalSlotTag = 1001;
inline constexpr int kJournalSlotRecordFixed = 10;
inline constexpr int16_t kJournalEndTag = 2000;
inline constexpr int kJournalHeaderRecordSize = 34;
inline constexpr int kJournalPageRecordFixed = 14;
inline constexpr int64_t kCleanJournalLength = 1;

// Engine limits.
inline constexpr uint32_t kFileSetTag = 0x11195851;
inline constexpr int kMaxFileNameLength = 64;
inline constexpr int kMaxFileSetNameLength = 192;
inline constexpr int kMinBufferPages = 8;
inline constexpr int kPageMemorySize = 2436;  // the wide page plus its back reference
inline constexpr uint32_t kTransferPiece = 65520;
inline constexpr int kZeroFillBlock = 1024;

}  // namespace velmora::store
