#include "store/journal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/invariants.h"
#include "store/area_io.h"
#include "store/coding.h"
#include "store/ems_heap.h"
#include "store/header_codec.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

JournalState* State(FileSet fs) { return fs->SaveMode ? fs->Journal : nullptr; }

void EndOfOperation(JournalState& j) {
  j.pages.clear();
  j.slots.clear();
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
  if (image.KeyNumber == 0) {
    SetSlotCounts(a, DecodeDataHeader(image.Bytes));
  } else {
    SetIndexArea(a, DecodeIndexHeader(image.Bytes));
  }
  a.HeaderDirty = false;
}

// Rows are counted from the restored areas: a row whose extension was rolled back (or
// torn by a power cut) is written whole again by the next allocation that needs it.
void RecountRows(FileSet fs) {
  fs->RowCount = 0;
  for (int k = 1; k <= fs->KeyCount; ++k) fs->RowCount = std::max(fs->RowCount, Area(fs, k).SlotCount);
}

// ---- replay ----
//
// A replay reads every record first, checks them all against what the set's files can
// hold, and only then writes anything: a journal that does not fit its set (another
// copy's, a damaged or a crafted one) is refused with 10180 and the set is left exactly
// as it was. Each kind of record has its reading, its checks and its replay below; a
// tag of no known kind refuses the whole journal.

enum class RecordKind { kHeader, kPage, kSlot, kEnd };

// One record as read from the journal; only the fields of its kind have meaning.
struct JournalRecord {
  RecordKind kind = RecordKind::kEnd;
  HeaderImage image;          // kHeader
  int32_t link = kNoLinkToRestore;
  int k = 0;                  // kPage
  int16_t item_count = 0;
  int32_t page_number = 0;
  int32_t left_child = 0;
  const uint8_t* items = nullptr;  // packed, item_count * (K + 9) bytes
  int32_t slot = 0;                // kSlot: the record number; its bytes in `items`
};

// The journal's records, read from memory: a record cut short by the end of the bytes
// ends the records as the end of the file does.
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

enum class Read { kRecord, kEnd, kRefused };

Read ReadHeaderRecord(RecordReader& in, JournalRecord& r) {
  const uint8_t* body = nullptr;
  if (!in.Take(kJournalHeaderRecordSize - 2, &body)) return Read::kEnd;
  r.kind = RecordKind::kHeader;
  r.image.KeyNumber = DecodeInt16(body);
  std::memcpy(r.image.Bytes, body + 2, kIndexHeaderSize);
  r.link = DecodeInt32(body + 2 + kIndexHeaderSize);
  return Read::kRecord;
}

// A page record's length depends on its index's key length, so its index is checked here.
Read ReadPageRecord(FileSet fs, RecordReader& in, int16_t item_count, JournalRecord& r) {
  const uint8_t* head = nullptr;
  if (!in.Take(4, &head)) return Read::kEnd;
  r.kind = RecordKind::kPage;
  r.item_count = item_count;
  r.k = DecodeInt16(head);
  if (r.k < 1 || r.k > fs->KeyCount) return Read::kRefused;
  const int items = item_count * StoredItemSize(Area(fs, r.k).KeyLength);
  const uint8_t* rest = nullptr;
  if (!in.Take(static_cast<size_t>(items) + 8, &rest)) return Read::kEnd;
  r.items = rest;
  r.page_number = DecodeInt32(rest + items);
  r.left_child = DecodeInt32(rest + items + 4);
  return Read::kRecord;
}

// A slot record's length is its data file's record length; any other is not this set's.
Read ReadSlotRecord(FileSet fs, RecordReader& in, JournalRecord& r) {
  const uint8_t* head = nullptr;
  if (!in.Take(kJournalSlotRecordFixed - 2, &head)) return Read::kEnd;
  r.kind = RecordKind::kSlot;
  r.slot = DecodeInt32(head);
  if (DecodeInt32(head + 4) != Area(fs, 0).SlotSize) return Read::kRefused;
  if (!in.Take(static_cast<size_t>(Area(fs, 0).SlotSize), &r.items)) return Read::kEnd;
  return Read::kRecord;
}

// Reads the records up to the end of the bytes or an end tag (*ended_by_tag).
bool ReadRecords(FileSet fs, const std::vector<uint8_t>& bytes, std::vector<JournalRecord>& records,
                 bool* ended_by_tag) {
  RecordReader in{bytes.data(), bytes.data() + bytes.size()};
  *ended_by_tag = false;
  for (;;) {
    const uint8_t* tag_bytes = nullptr;
    if (!in.Take(2, &tag_bytes)) return true;
    const int16_t tag = DecodeInt16(tag_bytes);
    JournalRecord r;
    Read result = Read::kRefused;
    if (tag >= 1 && tag <= kPageItems) {
      result = ReadPageRecord(fs, in, tag, r);
    } else if (tag == kJournalHeaderTag) {
      result = ReadHeaderRecord(in, r);
    } else if (tag == kJournalSlotTag) {
      result = ReadSlotRecord(fs, in, r);
    } else if (tag == kJournalEndTag) {
      *ended_by_tag = true;
      return true;
    }
    if (result == Read::kEnd) return true;
    if (result == Read::kRefused) return false;
    records.push_back(r);
  }
}

// What the set's files can hold: slots wholly inside the data file, rows wholly inside
// the index file (row 0, the headers, not counted), and per index the highest page
// number that its journaled pages can have: its first image's SlotCount, or without one
// its SlotCount as the set stands.
struct ReplayLimits {
  int64_t data_slots = 0;
  int64_t index_rows = 0;
  std::vector<int64_t> pages;  // per area; [0] unused
  std::vector<int32_t> first_slot_count;  // per area: its first image's SlotCount, -1 if none
};

bool MeasureFiles(FileSet fs, ReplayLimits& limits) {
  int64_t size = 0;
  if (!FileSize(fs->DataFile, &size).ok()) return false;
  limits.data_slots = size / Area(fs, 0).SlotSize - 1;
  if (fs->KeyCount > 0 && fs->RowSize > 0) {
    if (!FileSize(fs->IndexFile, &size).ok()) return false;
    limits.index_rows = size / fs->RowSize - 1;
  }
  limits.pages.assign(static_cast<size_t>(fs->KeyCount) + 1, 0);
  limits.first_slot_count.assign(static_cast<size_t>(fs->KeyCount) + 1, -1);
  for (int k = 1; k <= fs->KeyCount; ++k) limits.pages[static_cast<size_t>(k)] = Area(fs, k).SlotCount;
  return true;
}

// True when every byte of the int32 field `on_disk` is the byte of `before` or of some
// value `before` + d, lowest <= d <= highest, at the same place.
bool FieldExplained(const uint8_t* on_disk, const uint8_t* before, int lowest, int highest) {
  const int64_t was = DecodeInt32(before);
  for (int d = lowest; d <= highest; ++d) {
    const int64_t value = was + d;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) continue;
    uint8_t after[4];
    EncodeInt32(after, static_cast<int32_t>(value));
    bool explained = true;
    for (int b = 0; b < 4; ++b) explained = explained && (on_disk[b] == before[b] || on_disk[b] == after[b]);
    if (explained) return true;
  }
  return false;
}

// The operations on one area whose records a journal holds at once: one outside a unit
// (the journal is cut after each), two inside one, which changes one record: per index
// at most a key removed and one added, and one record operation.
constexpr int kOperationsPerJournal = 2;

// The first image of an area is its header as the interrupted operation found it, and
// the header on disk is that image, or what the operation made of it, or (after a torn
// write) a mixture of the two byte by byte. One operation adds or removes at most one
// entry and takes or gives back at most a page per level and a root, or one record slot,
// so a header on disk that no such change explains belongs to another copy of the set:
// its journal is not this set's to replay.
bool HeaderOnDiskAgrees(FileSet fs, const HeaderImage& image) {
  const int k = image.KeyNumber;
  uint8_t on_disk[kIndexHeaderSize] = {};
  if (!ReadAt(AreaFile(fs, k), k == 0 ? 0 : Area(fs, k).RowOffset, on_disk,
              k == 0 ? kDataHeaderSize : kIndexHeaderSize)
           .ok())
    return false;
  const uint8_t* was = image.Bytes;
  constexpr int kMostPagesPerOperation = 2 * (kMaxPathDepth + 1);
  const int slots = (k == 0 ? 1 : kMostPagesPerOperation) * kOperationsPerJournal;
  constexpr int entries = kOperationsPerJournal;
  if (!FieldExplained(on_disk + kHeaderFreeCountOffset, was + kHeaderFreeCountOffset, -slots, slots) ||
      !FieldExplained(on_disk + kHeaderSlotCountOffset, was + kHeaderSlotCountOffset, 0, slots) ||
      std::memcmp(on_disk + kHeaderSlotSizeOffset, was + kHeaderSlotSizeOffset, 4) != 0)
    return false;
  if (k == 0) return std::memcmp(on_disk + kDataKeyCountOffset, was + kDataKeyCountOffset, 4) == 0;
  return on_disk[kIndexAllowDuplicatesOffset] == was[kIndexAllowDuplicatesOffset] &&
         FieldExplained(on_disk + kIndexEntryCountOffset, was + kIndexEntryCountOffset, -entries, entries);
}

// A header image must be one this set could have had: its own slot size, key count and
// duplicates rule; counts and chain heads within the slots its file holds; an area's
// first image agreeing with its header on disk; and a later image of an area holding
// no fewer slots than its first (an operation only adds).
bool HeaderFits(FileSet fs, const JournalRecord& r, ReplayLimits& limits) {
  const int k = r.image.KeyNumber;
  if (k < 0 || k > fs->KeyCount) return false;
  const AreaInfo& area = Area(fs, k);
  // The first four fields lie alike in both headers.
  const IndexHeader h = DecodeIndexHeader(r.image.Bytes);
  const int32_t first_free = h.FirstFree;
  const int32_t free_count = h.FreeCount;
  const int32_t slot_count = h.SlotCount;
  const int64_t most_slots = k == 0 ? limits.data_slots : limits.index_rows;
  if (h.SlotSize != area.SlotSize || slot_count < 0 || slot_count > most_slots || free_count < 0 ||
      free_count > slot_count || first_free < kNoSlot || first_free == 0 || first_free > slot_count)
    return false;
  if (k == 0) {
    if (DecodeDataHeader(r.image.Bytes).KeyCount != fs->KeyCount) return false;
  } else {
    const int32_t root = h.Root;
    const int32_t entries = h.EntryCount;
    if (root < 0 || root > slot_count || h.AllowDuplicates != area.AllowDuplicates || entries < 0 ||
        entries > static_cast<int64_t>(slot_count) * kPageItems)
      return false;
  }
  // The link goes back into the first bytes of the slot the image names as FirstFree.
  if (r.link != kNoLinkToRestore && (first_free < 1 || r.link < kNoSlot || r.link > slot_count)) return false;
  int32_t& first = limits.first_slot_count[static_cast<size_t>(k)];
  if (first >= 0) return slot_count >= first;
  first = slot_count;
  // The pages an operation journals existed before it began.
  if (k > 0) limits.pages[static_cast<size_t>(k)] = slot_count;
  return HeaderOnDiskAgrees(fs, r.image);
}

// A page image goes to a page its index has handed out, inside the index file, and holds
// keys no longer than its index's.
bool PageFits(FileSet fs, const JournalRecord& r, const ReplayLimits& limits) {
  const int key_length = Area(fs, r.k).KeyLength;
  if (r.page_number < 1 || r.page_number > limits.index_rows ||
      r.page_number > limits.pages[static_cast<size_t>(r.k)])
    return false;
  for (int i = 0; i < r.item_count; ++i)
    if (r.items[i * StoredItemSize(key_length) + kItemKeyOffset] > key_length) return false;
  return true;
}

// A slot image goes to a slot inside the data file that the set had handed out before
// the operation: within its data header's first image, or without one the header as
// the set stands.
bool SlotFits(FileSet fs, const JournalRecord& r, const ReplayLimits& limits) {
  const int32_t first = limits.first_slot_count[0];
  const int64_t handed_out = first >= 0 ? first : Area(fs, 0).SlotCount;
  return r.slot >= 1 && r.slot <= limits.data_slots && r.slot <= handed_out;
}

bool RecordsFit(FileSet fs, const std::vector<JournalRecord>& records) {
  ReplayLimits limits;
  if (!MeasureFiles(fs, limits)) return false;
  // Headers first: every page is checked against the pages any header image allows.
  for (const JournalRecord& r : records)
    if (r.kind == RecordKind::kHeader && !HeaderFits(fs, r, limits)) return false;
  for (const JournalRecord& r : records) {
    switch (r.kind) {
      case RecordKind::kHeader: break;
      case RecordKind::kPage:
        if (!PageFits(fs, r, limits)) return false;
        break;
      case RecordKind::kSlot:
        if (!SlotFits(fs, r, limits)) return false;
        break;
      case RecordKind::kEnd: return false;  // never stored: the reading stops at an end tag
    }
  }
  return true;
}

[[nodiscard]] Status ReplayHeader(FileSet fs, const JournalRecord& r, std::vector<bool>& restored) {
  const int k = r.image.KeyNumber;
  if (r.link != kNoLinkToRestore) {
    uint8_t link_bytes[4];
    EncodeInt32(link_bytes, r.link);
    const int32_t slot = DecodeInt32(r.image.Bytes + kHeaderFirstFreeOffset);
    if (const Status linked = WriteAt(AreaFile(fs, k), SlotPosition(fs, k, slot), link_bytes, 4); !linked.ok())
      return linked;
  }
  if (restored[static_cast<size_t>(k)]) return kOk;
  restored[static_cast<size_t>(k)] = true;
  ApplyImage(fs, r.image);
  if (const Status committed = BeforeFileSetWrite(fs); !committed.ok()) return committed;
  return k == 0 ? WriteDataHeader(fs, false) : WriteAreaHeader(fs, k);
}

[[nodiscard]] Status ReplayPage(FileSet fs, const JournalRecord& r) {
  const int items = r.item_count * StoredItemSize(Area(fs, r.k).KeyLength);
  uint8_t page[kWidePageSize];
  EncodeInt16(page, r.item_count);
  EncodeInt32(page + 2, r.left_child);
  std::memcpy(page + kPageHeaderSize, r.items, static_cast<size_t>(items));
  return WriteAt(fs->IndexFile, PagePosition(fs, r.k, r.page_number), page,
                 static_cast<uint32_t>(kPageHeaderSize + items));
}

// A slot's first image is its before-image; a later one (a crafted journal's) is not.
[[nodiscard]] Status ReplaySlot(FileSet fs, const JournalRecord& r, std::vector<int32_t>& restored_slots) {
  if (std::find(restored_slots.begin(), restored_slots.end(), r.slot) != restored_slots.end()) return kOk;
  restored_slots.push_back(r.slot);
  const int32_t length = Area(fs, 0).SlotSize;
  return WriteAt(fs->DataFile, SlotPosition(fs, 0, r.slot), r.items, static_cast<uint32_t>(length));
}

bool ReplayRecord(FileSet fs, const JournalRecord& r, std::vector<bool>& restored,
                  std::vector<int32_t>& restored_slots) {
  switch (r.kind) {
    case RecordKind::kHeader: return ReplayHeader(fs, r, restored).ok();
    case RecordKind::kPage: return ReplayPage(fs, r).ok();
    case RecordKind::kSlot: return ReplaySlot(fs, r, restored_slots).ok();
    case RecordKind::kEnd: break;
  }
  return false;
}

// The journal's records as the file holds them (everything after the filler byte).
bool ReadJournalRecords(FileSet fs, std::vector<uint8_t>& records) {
  constexpr int64_t kMostRecords = 64 << 20;  // far beyond any operation's images
  int64_t length = 0;
  if (!FileSize(fs->JournalFile, &length).ok()) return false;
  if (length > kMostRecords) return false;  // the replay refuses it
  records.assign(static_cast<size_t>(std::max<int64_t>(0, length - 1)), 0);
  return records.empty() || ReadAt(fs->JournalFile, 1, records.data(), static_cast<uint32_t>(records.size())).ok();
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
  if (k == 0) {
    EncodeDataHeader(DataHeaderOf(fs, false), image.Bytes);
  } else {
    EncodeIndexHeader(IndexHeaderOf(Area(fs, k)), image.Bytes);
  }
  if (JournalState* j = State(fs); j != nullptr && j->before[static_cast<size_t>(k)].KeyNumber < 0)
    j->before[static_cast<size_t>(k)] = image;
  return image;
}

void JournalHeader(FileSet fs, const HeaderImage& image, int32_t link) {
  JournalState* j = State(fs);
  if (j == nullptr) return;
  const auto k = static_cast<size_t>(image.KeyNumber);
  if (j->header_journaled[k]) return;
  j->header_journaled[k] = true;
  AppendHeaderRecord(*j, j->before[k].KeyNumber >= 0 ? j->before[k] : image, link);
}

namespace {

bool PageJournaled(const JournalState& j, int k, int32_t p) {
  for (const auto& done : j.pages)
    if (done.k == k && done.p == p) return true;
  return false;
}

// Slot or page n of area k was just handed out. The first time in the operation the
// header's first image goes into the journal with the link n held; every further one
// from the chain adds the header as it stood just before, with its link, so that a
// replay puts each back on the chain. One already restored by its own image (freed
// earlier in a unit, then taken again) needs nothing more: its image puts it back whole.
void JournalTaken(JournalState& j, FileSet fs, int k, const HeaderImage& before, bool reused, bool restored) {
  const int32_t link = reused ? Area(fs, k).FirstFree : kNoLinkToRestore;
  if (!j.header_journaled[static_cast<size_t>(k)]) {
    JournalHeader(fs, before, restored ? kNoLinkToRestore : link);
  } else if (reused && !restored) {
    AppendHeaderRecord(j, before, link);
  }
}

}  // namespace

void JournalAllocation(FileSet fs, int k, int32_t p, const HeaderImage& before_allocation, bool reused) {
  JournalState* j = State(fs);
  if (j == nullptr) return;
  const bool restored = PageJournaled(*j, k, p);
  // A new page is never imaged afterwards: its allocation record restores it.
  if (!restored) j->pages.push_back({static_cast<int16_t>(k), p});
  JournalTaken(*j, fs, k, before_allocation, reused, restored);
}

bool SlotRestored(FileSet fs, int32_t n) {
  const JournalState* j = State(fs);
  return j != nullptr && std::find(j->slots.begin(), j->slots.end(), n) != j->slots.end();
}

void JournalSlot(FileSet fs, int32_t n, const uint8_t* bytes) {
  JournalState* j = State(fs);
  if (j == nullptr || SlotRestored(fs, n)) return;
  j->slots.push_back(n);
  const int32_t length = Area(fs, 0).SlotSize;
  AppendInt16(j->pending, kJournalSlotTag);
  AppendInt32(j->pending, n);
  AppendInt32(j->pending, length);
  j->pending.insert(j->pending.end(), bytes, bytes + length);
}

void JournalSlotAllocation(FileSet fs, int32_t n, const HeaderImage& before, bool reused) {
  JournalState* j = State(fs);
  if (j == nullptr) return;
  const bool restored = SlotRestored(fs, n);
  if (!restored) j->slots.push_back(n);
  JournalTaken(*j, fs, 0, before, reused, restored);
}

void JournalPage(FileSet fs, int k, int32_t p, const Page* page) {
  JournalState* j = State(fs);
  if (j == nullptr) return;
  if (PageJournaled(*j, k, p)) return;
  j->pages.push_back({static_cast<int16_t>(k), p});
  const int key_length = Area(fs, k).KeyLength;
  const int count = ItemCount(page);
  AppendInt16(j->pending, static_cast<int16_t>(count));
  AppendInt16(j->pending, static_cast<int16_t>(k));
  const auto left_child = static_cast<uint32_t>(LeftChild(page));
  AppendInt16(j->pending, static_cast<int16_t>(left_child >> 16));
  for (int i = 1; i <= count; ++i)
    j->pending.insert(j->pending.end(), ItemBytes(page, i), ItemBytes(page, i) + StoredItemSize(key_length));
  AppendInt32(j->pending, p);
  AppendInt32(j->pending, LeftChild(page));
}

Status CommitJournal(FileSet fs) {
  JournalState* j = State(fs);
  if (j == nullptr) return kOk;
  if (!j->pending.empty()) {
    // One write for everything pending: a cut leaves a prefix of it, never a hole.
    const Status written =
        WriteAt(fs->JournalFile, j->length, j->pending.data(), static_cast<uint32_t>(j->pending.size()));
    if (!written.ok()) {
      j->committed = false;  // part of it may be in the file: a rollback cuts it off
      return written;
    }
    j->length += static_cast<int64_t>(j->pending.size());
    j->written.insert(j->written.end(), j->pending.begin(), j->pending.end());
    j->pending.clear();
    j->committed = false;
  }
  if (j->committed) return kOk;
  if (const Status committed = CommitFile(fs->JournalFile); !committed.ok()) return committed;
  j->committed = true;
  return kOk;
}

Status BeforeFileSetWrite(FileSet fs) {
  JournalState* j = State(fs);
  if (j == nullptr || (j->pending.empty() && j->committed)) return kOk;
  return CommitJournal(fs);
}

namespace {

// Invariants 4 and 5 over the operation's records, about to be cut: each page imaged
// once, each area's first header record its first image, and no page or slot restored
// by two records (an image, or the link of the header record that handed it out).
void CheckOperationRecords(FileSet fs, const JournalState& j) {
  if constexpr (!platform::kCheckInvariants) return;
  std::vector<uint8_t> bytes = j.written;
  bytes.insert(bytes.end(), j.pending.begin(), j.pending.end());
  std::vector<JournalRecord> records;
  bool ended_by_tag = false;
  platform::ExpectInvariant(ReadRecords(fs, bytes, records, &ended_by_tag) && !ended_by_tag,
                            "journal.h 4: the operation's records read back as the records they were made");
  struct Restored {
    int area;
    int32_t n;
    bool operator==(const Restored&) const = default;
  };
  std::vector<Restored> restored;
  std::vector<bool> header_seen(static_cast<size_t>(fs->KeyCount) + 1, false);
  const auto restore = [&](int area, int32_t n, const char* what) {
    platform::ExpectInvariant(std::find(restored.begin(), restored.end(), Restored{area, n}) == restored.end(), what);
    restored.push_back({area, n});
  };
  for (const JournalRecord& r : records) {
    switch (r.kind) {
      case RecordKind::kPage:
        restore(r.k, r.page_number, "journal.h 4: a page has one image in an operation");
        break;
      case RecordKind::kSlot:
        restore(0, r.slot, "journal.h 5: a data slot is restored by one record of an operation");
        break;
      case RecordKind::kHeader: {
        platform::ExpectInvariant(r.image.KeyNumber >= 0 && r.image.KeyNumber <= fs->KeyCount,
                                  "journal.h 4: a header record names an area of the set");
        const auto k = static_cast<size_t>(r.image.KeyNumber);
        if (!header_seen[k]) {
          header_seen[k] = true;
          platform::ExpectInvariant(std::memcmp(r.image.Bytes, j.before[k].Bytes, kIndexHeaderSize) == 0,
                                    "journal.h 4: an area's first header record is its first image");
        }
        if (r.link != kNoLinkToRestore)
          restore(r.image.KeyNumber, DecodeInt32(r.image.Bytes + kHeaderFirstFreeOffset),
                  "journal.h 5: a slot or page handed out is restored by one record of an operation");
        break;
      }
      case RecordKind::kEnd: break;
    }
  }
}

}  // namespace

Status TruncateJournal(FileSet fs) {
  JournalState* j = State(fs);
  if (j != nullptr) CheckOperationRecords(fs, *j);
  if (j != nullptr && j->length == kCleanJournalLength && j->committed && j->pending.empty()) return kOk;
  if (const Status cut = TruncateAt(fs->JournalFile, kCleanJournalLength); !cut.ok()) return cut;
  if (const Status committed = CommitFile(fs->JournalFile); !committed.ok()) return committed;
  if (j != nullptr) {
    j->length = kCleanJournalLength;
    j->committed = true;
    j->written.clear();
  }
  return kOk;
}

bool HasJournal(FileSet fs) { return State(fs) != nullptr; }

bool JournalReachedFile(FileSet fs) {
  const JournalState* j = State(fs);
  return j != nullptr && !(j->length == kCleanJournalLength && j->committed && j->written.empty());
}

bool IndexesImaged(FileSet fs) {
  const JournalState* j = State(fs);
  if (j == nullptr) return false;
  for (int k = 1; k <= fs->KeyCount; ++k)
    if (j->before[static_cast<size_t>(k)].KeyNumber >= 0) return true;
  return false;
}

void DropPendingRecords(FileSet fs) {
  if (JournalState* j = State(fs)) j->pending.clear();
}

// The areas are put back from the images taken at the start, also those whose image
// never reached the journal.
void RestoreFirstImages(FileSet fs) {
  const JournalState* j = State(fs);
  if (j == nullptr) return;
  for (const HeaderImage& image : j->before)
    if (image.KeyNumber >= 0) ApplyImage(fs, image);
  for (int a = 0; a <= fs->KeyCount; ++a) Area(fs, a).PathValid = false;
  RecountRows(fs);
}

void EndJournalOperation(FileSet fs) {
  if (JournalState* j = State(fs)) EndOfOperation(*j);
}

void CheckJournalInvariants(FileSet fs) {
  if constexpr (!platform::kCheckInvariants) return;
  const JournalState* j = State(fs);
  if (j == nullptr) return;
  platform::ExpectInvariant(j->length == kCleanJournalLength && j->committed && j->pending.empty() &&
                                j->written.empty(),
                            "journal.h 1: between operations the journal is 1 byte long and nothing is pending");
  platform::ExpectInvariant(j->pages.empty() && j->slots.empty(),
                            "journal.h 1: between operations no page or slot is journaled");
}

// The replay reads the records from memory when this process wrote them (they are
// what reached the file, even once the file was cut), and from the file otherwise.
Status Recover(FileSet fs, void (*before_writing)(FileSet)) {
  if (fs->ReadOnly) return Status(kReplayReadOnly);
  JournalState* j = State(fs);
  std::vector<uint8_t> from_file;
  const bool in_memory = j != nullptr && j->length != kUnknownLength;
  if (!in_memory && !ReadJournalRecords(fs, from_file)) return Status(kJournalReplayFailed);
  if (j != nullptr) j->pending.clear();  // never written: protects nothing
  const CallerMappingKept mapping;
  std::vector<JournalRecord> records;
  bool ended_by_tag = false;
  const std::vector<uint8_t>& bytes = in_memory ? j->written : from_file;
  if (!ReadRecords(fs, bytes, records, &ended_by_tag) || !RecordsFit(fs, records)) return Status(kJournalReplayFailed);
  before_writing(fs);
  std::vector<bool> restored(static_cast<size_t>(fs->KeyCount) + 1, false);
  std::vector<int32_t> restored_slots;
  const uint8_t filler = 0;
  bool replayed = WriteAt(fs->JournalFile, 0, &filler, 1).ok();
  for (size_t i = 0; replayed && i < records.size(); ++i)
    replayed = ReplayRecord(fs, records[i], restored, restored_slots);
  if (!replayed) return Status(kJournalReplayFailed);
  ClearDosNotes();
  RecountRows(fs);
  // The restored images reach the disk before the journal that holds them is cut.
  if (!CommitFile(fs->DataFile).ok() || (fs->IndexFile.Handle >= 0 && !CommitFile(fs->IndexFile).ok()) ||
      !TruncateAt(fs->JournalFile, kCleanJournalLength).ok() || !CommitFile(fs->JournalFile).ok())
    return Status(kJournalReplayFailed);
  if (j != nullptr) {
    j->length = kCleanJournalLength;
    j->committed = true;
    j->written.clear();
  }
  return kOk;
}

}  // namespace velmora::store
