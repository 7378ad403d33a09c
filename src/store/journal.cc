#include "store/journal.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "store/coding.h"
#include "store/index_file.h"
#include "store/page_buffer.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

JournalState* State(FileSet fs) { return fs->SaveMode ? fs->Journal : nullptr; }

void EndOfOperation(JournalState& j) {
  j.pages.clear();
  std::fill(j.before.begin(), j.before.end(), HeaderImage{-1, {}});
  std::fill(j.header_journaled.begin(), j.header_journaled.end(), false);
}

void AppendInt16(std::vector<uint8_t>& out, int16_t v) {
  uint8_t b[2];
  EncodeInt16(b, v);
  out.insert(out.end(), b, b + 2);
}

void AppendInt32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  EncodeInt32(b, v);
  out.insert(out.end(), b, b + 4);
}

void AppendHeaderRecord(JournalState& j, const HeaderImage& image, int32_t link) {
  AppendInt16(j.pending, kJournalHeaderTag);
  AppendInt16(j.pending, static_cast<int16_t>(image.KeyNumber));
  j.pending.insert(j.pending.end(), image.Bytes, image.Bytes + kIndexHeaderSize);
  AppendInt32(j.pending, link);
}

void ApplyImage(FileSet fs, const HeaderImage& image) {
  AreaInfo& a = Area(fs, image.KeyNumber);
  a.FirstFree = DecodeInt32(image.Bytes + 0);
  a.FreeCount = DecodeInt32(image.Bytes + 4);
  a.SlotCount = DecodeInt32(image.Bytes + 8);
  a.SlotSize = DecodeInt32(image.Bytes + 12);
  if (image.KeyNumber > 0) {
    a.Root = DecodeInt32(image.Bytes + 16);
    a.AllowDuplicates = image.Bytes[20] != 0;
    a.EntryCount = DecodeInt32(image.Bytes + 22);
  }
  a.HeaderDirty = false;
}

// A record read back from the journal must describe this file set; anything else is a
// damaged journal (10180), never a write into a place it does not name.
bool ImagePlausible(FileSet fs, const HeaderImage& image) {
  if (image.KeyNumber < 0 || image.KeyNumber > fs->KeyCount) return false;
  const int32_t first_free = DecodeInt32(image.Bytes + 0);
  const int32_t free_count = DecodeInt32(image.Bytes + 4);
  const int32_t slot_count = DecodeInt32(image.Bytes + 8);
  const int32_t slot_size = DecodeInt32(image.Bytes + 12);
  return slot_size == Area(fs, image.KeyNumber).SlotSize && slot_count >= 0 && free_count >= 0 &&
         free_count <= slot_count && first_free >= kNoSlot && first_free != 0 && first_free <= slot_count;
}

// Rows are counted from the restored areas: a row whose extension was rolled back (or
// torn by a power cut) is written whole again by the next allocation that needs it.
void RecountRows(FileSet fs) {
  fs->RowCount = 0;
  for (int k = 1; k <= fs->KeyCount; ++k) fs->RowCount = std::max(fs->RowCount, Area(fs, k).SlotCount);
}

// The journal's records, read from memory: a record cut short by the end of the bytes
// ends the replay as the end of the file does.
struct RecordReader {
  const uint8_t* at;
  const uint8_t* end;
  bool Take(size_t n, const uint8_t** bytes) {
    if (static_cast<size_t>(end - at) < n) return false;
    *bytes = at;
    at += n;
    return true;
  }
};

enum class Replayed { kRecord, kEnd, kEndTag, kFailed };

Replayed ReplayHeader(FileSet fs, RecordReader& in, std::vector<bool>& restored) {
  const uint8_t* body = nullptr;
  if (!in.Take(kJournalHeaderRecordSize - 2, &body)) return Replayed::kEnd;
  HeaderImage image;
  image.KeyNumber = DecodeInt16(body);
  std::memcpy(image.Bytes, body + 2, kIndexHeaderSize);
  const int32_t link = DecodeInt32(body + 2 + kIndexHeaderSize);
  if (!ImagePlausible(fs, image) || (link != kNoLinkToRestore && link < kNoSlot)) return Replayed::kFailed;
  const int k = image.KeyNumber;
  if (link != kNoLinkToRestore) {
    const int32_t slot = DecodeInt32(image.Bytes + 0);
    if (slot < 1) return Replayed::kFailed;
    uint8_t link_bytes[4];
    EncodeInt32(link_bytes, link);
    if (!WriteAt(AreaFile(fs, k), SlotPosition(fs, k, slot), link_bytes, 4)) return Replayed::kFailed;
  }
  if (restored[static_cast<size_t>(k)]) return Replayed::kRecord;
  restored[static_cast<size_t>(k)] = true;
  ApplyImage(fs, image);
  const bool ok = k == 0 ? WriteDataHeader(fs, false) : WriteAreaHeader(fs, k);
  return ok ? Replayed::kRecord : Replayed::kFailed;
}

Replayed ReplayPage(FileSet fs, RecordReader& in, int16_t item_count) {
  const uint8_t* head = nullptr;
  if (!in.Take(4, &head)) return Replayed::kEnd;
  const int k = DecodeInt16(head);
  if (k < 1 || k > fs->KeyCount) return Replayed::kFailed;
  const int key_length = Area(fs, k).KeyLength;
  const int items = item_count * StoredItemSize(key_length);
  const uint8_t* rest = nullptr;
  if (!in.Take(static_cast<size_t>(items) + 8, &rest)) return Replayed::kEnd;
  const int32_t page_number = DecodeInt32(rest + items);
  const int32_t left_child = DecodeInt32(rest + items + 4);
  bool plausible = page_number >= 1 && page_number <= fs->RowCount;
  for (int i = 0; plausible && i < item_count; ++i)
    plausible = rest[i * StoredItemSize(key_length) + kItemKeyOffset] <= key_length;
  if (!plausible) return Replayed::kFailed;
  uint8_t page[kWidePageSize];
  EncodeInt16(page, item_count);
  EncodeInt32(page + 2, left_child);
  std::memcpy(page + kPageHeaderSize, rest, static_cast<size_t>(items));
  const bool ok = WriteAt(fs->IndexFile, PagePosition(fs, k, page_number), page,
                          static_cast<uint32_t>(kPageHeaderSize + items));
  return ok ? Replayed::kRecord : Replayed::kFailed;
}

// Replays every record of `records`; true when the replay ended at the end of the
// records (the normal case) or at an end tag (*ended_by_tag).
bool ReplayRecords(FileSet fs, const std::vector<uint8_t>& records, bool* ended_by_tag) {
  std::vector<bool> restored(static_cast<size_t>(fs->KeyCount) + 1, false);
  RecordReader in{records.data(), records.data() + records.size()};
  *ended_by_tag = false;
  for (;;) {
    const uint8_t* tag_bytes = nullptr;
    if (!in.Take(2, &tag_bytes)) return true;
    const int16_t tag = DecodeInt16(tag_bytes);
    Replayed r = Replayed::kFailed;
    if (tag >= 1 && tag <= kPageItems) {
      r = ReplayPage(fs, in, tag);
    } else if (tag == kJournalHeaderTag) {
      r = ReplayHeader(fs, in, restored);
    } else if (tag == kJournalEndTag) {
      r = Replayed::kEndTag;
    }
    if (r == Replayed::kEnd) return true;
    if (r == Replayed::kEndTag) {
      *ended_by_tag = true;
      return true;
    }
    if (r == Replayed::kFailed) return false;
  }
}

// The journal's records as the file holds them (everything after the filler byte).
bool ReadJournalRecords(FileSet fs, std::vector<uint8_t>& records) {
  constexpr int64_t kMostRecords = 64 << 20;  // far beyond any operation's images
  int64_t length = 0;
  if (!FileSize(fs->JournalFile, &length)) return false;
  if (length > kMostRecords) {
    Fail(kJournalReplayFailed);
    return false;
  }
  records.assign(static_cast<size_t>(std::max<int64_t>(0, length - 1)), 0);
  return records.empty() || ReadAt(fs->JournalFile, 1, records.data(), static_cast<uint32_t>(records.size()));
}

}  // namespace

bool AttachJournal(FileSet fs, int64_t length) {
  auto* j = new (std::nothrow) JournalState;
  if (j == nullptr) return false;
  j->length = length == kCleanJournalLength ? kCleanJournalLength : kUnknownLength;
  j->pending.reserve(16 * 1024);
  j->pages.reserve(64);
  j->before.assign(static_cast<size_t>(fs->KeyCount) + 1, HeaderImage{-1, {}});
  j->header_journaled.assign(static_cast<size_t>(fs->KeyCount) + 1, false);
  fs->Journal = j;
  return true;
}

void DetachJournal(FileSet fs) {
  delete fs->Journal;
  fs->Journal = nullptr;
}

HeaderImage TakeHeaderImage(FileSet fs, int k) {
  HeaderImage image;
  image.KeyNumber = k;
  const AreaInfo& a = Area(fs, k);
  EncodeInt32(image.Bytes + 0, a.FirstFree);
  EncodeInt32(image.Bytes + 4, a.FreeCount);
  EncodeInt32(image.Bytes + 8, a.SlotCount);
  EncodeInt32(image.Bytes + 12, a.SlotSize);
  if (k == 0) {
    EncodeInt32(image.Bytes + 16, fs->KeyCount);
  } else {
    EncodeInt32(image.Bytes + 16, a.Root);
    image.Bytes[20] = a.AllowDuplicates ? 1 : 0;
    EncodeInt32(image.Bytes + 22, a.EntryCount);
  }
  if (JournalState* j = State(fs); j != nullptr && j->before[static_cast<size_t>(k)].KeyNumber < 0)
    j->before[static_cast<size_t>(k)] = image;
  return image;
}

bool JournalHeader(FileSet fs, const HeaderImage& image, int32_t link) {
  JournalState* j = State(fs);
  if (j == nullptr) return true;
  const auto k = static_cast<size_t>(image.KeyNumber);
  if (j->header_journaled[k]) return true;
  j->header_journaled[k] = true;
  AppendHeaderRecord(*j, j->before[k].KeyNumber >= 0 ? j->before[k] : image, link);
  return true;
}

bool JournalAllocation(FileSet fs, int k, const HeaderImage& before_allocation, bool reused) {
  JournalState* j = State(fs);
  if (j == nullptr) return true;
  const int32_t link = reused ? Area(fs, k).FirstFree : kNoLinkToRestore;
  if (!j->header_journaled[static_cast<size_t>(k)]) return JournalHeader(fs, before_allocation, link);
  // Every further page from the chain: the header as it stood just before, with the
  // link the page held, so that a replay puts each page back on the chain.
  if (reused) AppendHeaderRecord(*j, before_allocation, link);
  return true;
}

bool JournalSlotLink(FileSet fs, int32_t n, int32_t old_link) {
  JournalState* j = State(fs);
  if (j == nullptr) return true;
  HeaderImage released = TakeHeaderImage(fs, 0);
  EncodeInt32(released.Bytes + 0, n);
  AppendHeaderRecord(*j, released, old_link);
  return true;
}

bool JournalPage(FileSet fs, Page* page) {
  JournalState* j = State(fs);
  if (j == nullptr) return true;
  BufferEntry* e = page->Entry;
  for (const auto& done : j->pages)
    if (done.k == e->KeyNumber && done.p == e->PageNumber) return true;
  j->pages.push_back({e->KeyNumber, e->PageNumber});
  const int key_length = Area(fs, e->KeyNumber).KeyLength;
  const int count = ItemCount(page);
  AppendInt16(j->pending, static_cast<int16_t>(count));
  AppendInt16(j->pending, e->KeyNumber);
  const auto left_child = static_cast<uint32_t>(LeftChild(page));
  AppendInt16(j->pending, static_cast<int16_t>(left_child >> 16));
  for (int i = 1; i <= count; ++i)
    j->pending.insert(j->pending.end(), ItemBytes(page, i), ItemBytes(page, i) + StoredItemSize(key_length));
  AppendInt32(j->pending, e->PageNumber);
  AppendInt32(j->pending, LeftChild(page));
  MarkPageJournaled(page);
  return true;
}

bool CommitJournal(FileSet fs, bool /*reposition*/) {
  JournalState* j = State(fs);
  if (j == nullptr) return true;
  if (!j->pending.empty()) {
    // One write for everything pending: a cut leaves a prefix of it, never a hole.
    if (!WriteAt(fs->JournalFile, j->length, j->pending.data(), static_cast<uint32_t>(j->pending.size())))
      return false;
    j->length += static_cast<int64_t>(j->pending.size());
    j->written.insert(j->written.end(), j->pending.begin(), j->pending.end());
    j->pending.clear();
    j->committed = false;
  }
  if (j->committed) return true;
  if (!CommitFile(fs->JournalFile)) return false;
  j->committed = true;
  return true;
}

bool BeforeFileSetWrite(FileSet fs) {
  JournalState* j = State(fs);
  if (j == nullptr || (j->pending.empty() && j->committed)) return true;
  if (!CommitJournal(fs, true)) return false;
  ClearJournaledMarks();
  return true;
}

bool TruncateJournal(FileSet fs) {
  JournalState* j = State(fs);
  if (j != nullptr && j->length == kCleanJournalLength && j->committed && j->pending.empty()) return true;
  if (!TruncateAt(fs->JournalFile, kCleanJournalLength)) return false;
  if (!CommitFile(fs->JournalFile)) return false;
  if (j != nullptr) {
    j->length = kCleanJournalLength;
    j->committed = true;
    j->written.clear();
  }
  return true;
}

// The replay reads the records from memory when this process wrote them (they are
// what reached the file, even once the file was cut), and from the file otherwise.
bool Recover(FileSet fs) {
  if (fs->ReadOnly) {
    Fail(kReplayReadOnly);
    return false;
  }
  JournalState* j = State(fs);
  std::vector<uint8_t> from_file;
  const bool in_memory = j != nullptr && j->length != kUnknownLength;
  if (!in_memory && !ReadJournalRecords(fs, from_file)) {
    Fail(kJournalReplayFailed);
    return false;
  }
  if (j != nullptr) j->pending.clear();  // never written: protects nothing
  const CallerMappingKept mapping;
  DropPages(fs);
  const uint8_t filler = 0;
  bool ended_by_tag = false;
  if (!WriteAt(fs->JournalFile, 0, &filler, 1) ||
      !ReplayRecords(fs, in_memory ? j->written : from_file, &ended_by_tag)) {
    Fail(kJournalReplayFailed);
    return false;
  }
  ClearStoreStatus();
  RecountRows(fs);
  // The restored images reach the disk before the journal that holds them is cut.
  if (!CommitFile(fs->DataFile) || (fs->IndexFile.Handle >= 0 && !CommitFile(fs->IndexFile)) ||
      !TruncateAt(fs->JournalFile, kCleanJournalLength) || !CommitFile(fs->JournalFile)) {
    Fail(kJournalReplayFailed);
    return false;
  }
  if (j != nullptr) {
    j->length = kCleanJournalLength;
    j->committed = true;
    j->written.clear();
  }
  return true;
}

void EndJournaledOperation(FileSet fs, int16_t rolled_back) {
  JournalState* j = State(fs);
  if (j == nullptr) return;
  if (StoreError == 0) {
    if (TruncateJournal(fs)) {
      ClearJournaledMarks();
      EndOfOperation(*j);
      return;
    }
  }
  // Failed: put back what is on disk from the journal, then what is in memory from the
  // images taken at the start, also for areas whose image never reached the journal.
  // Damage found on the way stays the answer: the rollback leaves the file set as it
  // was, but as it was is damaged and wants a rebuild.
  const int16_t failure = StoreError;
  const bool replayed = Recover(fs);
  const bool ok = StoreOk;
  const int16_t error = StoreError;
  for (const HeaderImage& image : j->before)
    if (image.KeyNumber >= 0) ApplyImage(fs, image);
  for (int a = 0; a <= fs->KeyCount; ++a) Area(fs, a).PathValid = false;
  RecountRows(fs);
  ClearJournaledMarks();
  EndOfOperation(*j);
  StoreOk = ok;
  StoreError = error;
  if (replayed) Fail(failure == kBrokenFreeChain || failure == kDamagedStructure ? failure : rolled_back);
}

}  // namespace velmora::store
