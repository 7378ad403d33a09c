#include "store/page_buffer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "platform/invariants.h"
#include "store/area_io.h"
#include "store/filesets.h"
#include "store/ems_heap.h"
#include "store/journal.h"
#include "store/status.h"

namespace velmora::store {

namespace {

// The buffer's state, owned here from AllocateBuffer to FreeBuffer.
BufferEntry* head = nullptr;  // least recently used; head->Next is the most recent
// The entries themselves, side by side: the walks over every slot (the flush, the
// dropping of a file set's pages) run down this array, and only the order of use
// follows the list.
BufferEntry* entries = nullptr;
int entry_capacity = 0;
int page_count = 0;
// The hash table of the entries that hold a page: a power of two of buckets, at least
// twice the entries, each the head of a chain through BufferEntry::HashNext.
BufferEntry** buckets = nullptr;
int bucket_bits = 0;
int ems_count = 0;
// The slot of the caller's mapping saved by the running operation's first mapping.
uint8_t caller_mapping = kNoContextSlot;
int64_t normal_memory_taken = 0;
int64_t normal_memory_size = 0;  // measured once per AllocateBuffer

constexpr int64_t kDosHeapBytes = 640 * 1024;
constexpr int64_t kEntryBytes = 32;                  // 25-byte entry, rounded up to 8
constexpr int64_t kSlotBytes = 2440 + kEntryBytes;   // page memory and entry, rounded
// A block of expanded memory holds a whole Page, back reference included, at a start
// that is a multiple of 64 bytes.
static_assert(sizeof(Page) <= (kPageMemorySize + kEmsUnitBytes - 1) / kEmsUnitBytes * kEmsUnitBytes &&
              alignof(Page) <= kEmsUnitBytes);

int64_t MachineAvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return kDosHeapBytes;
}

void LinkBeforeHead(BufferEntry* e) {
  if (head == nullptr) {
    head = e;
    e->Next = e->Prev = e;
    return;
  }
  e->Next = head;
  e->Prev = head->Prev;
  head->Prev->Next = e;
  head->Prev = e;
}

BufferEntry*& BucketOf(FileSet fs, int k, int32_t p) {
  uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fs));
  mixed ^= (static_cast<uint64_t>(static_cast<uint16_t>(k)) << 32) ^ static_cast<uint32_t>(p);
  mixed *= 0x9E3779B97F4A7C15u;  // the golden ratio spreads near numbers over the table
  return buckets[mixed >> (64 - bucket_bits)];
}

void Hash(BufferEntry* e) {
  BufferEntry*& bucket = BucketOf(e->Owner, e->KeyNumber, e->PageNumber);
  e->HashNext = bucket;
  bucket = e;
}

void Unhash(BufferEntry* e) {
  for (BufferEntry** link = &BucketOf(e->Owner, e->KeyNumber, e->PageNumber); *link != nullptr;
       link = &(*link)->HashNext) {
    if (*link == e) {
      *link = e->HashNext;
      break;
    }
  }
  e->HashNext = nullptr;
}

// Gives the entry its page and enters it in the table; it held none before.
void Claim(BufferEntry* e, FileSet fs, int k, int32_t p) {
  e->Owner = fs;
  e->PageNumber = p;
  e->KeyNumber = static_cast<int16_t>(k);
  e->Dirty = false;
  Hash(e);
}

void Unlink(BufferEntry* e) {
  e->Prev->Next = e->Next;
  e->Next->Prev = e->Prev;
}

BufferEntry* NewEntry() { return page_count < entry_capacity ? &entries[page_count] : nullptr; }

bool MakeNormalSlot() {
  BufferEntry* e = NewEntry();
  if (e == nullptr) return false;
  auto* page = new (std::nothrow) Page;
  if (page == nullptr) return false;
  std::memset(page->Bytes, 0, sizeof page->Bytes);
  page->Entry = e;
  e->Memory = page;
  LinkBeforeHead(e);
  ++page_count;
  normal_memory_taken += kSlotBytes;
  return true;
}

// Slots in expanded memory, as many as asked for and the store can give; each entry
// still takes its place in normal memory. The out-of-memory hook is off meanwhile, so
// that a full store simply has no block to give.
int MakeExpandedSlots(uint16_t ems_pages, int64_t heap_reserve) {
  const EmsOutOfMemoryHook hook = SetEmsOutOfMemoryHook(nullptr);
  int made = 0;
  while (made < ems_pages && FreeNormalMemory() > heap_reserve + kEntryBytes) {
    BufferEntry* e = NewEntry();
    if (e == nullptr) break;
    e->ExpandedBlock = EmsGetBlock(kPageMemorySize);
    uint8_t* memory = e->ExpandedBlock == kNoEmsBlock ? nullptr : EmsMapBlock(e->ExpandedBlock);
    if (memory == nullptr) {
      if (e->ExpandedBlock != kNoEmsBlock) EmsFreeBlock(e->ExpandedBlock, kPageMemorySize);
      *e = BufferEntry{};
      break;
    }
    e->InExpandedMemory = true;
    std::memset(memory, 0, kPageMemorySize);
    reinterpret_cast<Page*>(memory)->Entry = e;
    LinkBeforeHead(e);
    ++page_count;
    ++made;
    normal_memory_taken += kEntryBytes;
  }
  SetEmsOutOfMemoryHook(hook);
  return made;
}

// The slot's page memory in *memory, mapped first when it lives in expanded memory; a
// failed mapping is a DOS failure.
[[nodiscard]] Status SlotMemory(BufferEntry* e, Page** memory) {
  if (!e->InExpandedMemory) {
    *memory = e->Memory;
    return kOk;
  }
  if (caller_mapping == kNoContextSlot) {
    caller_mapping = EmsSaveContext();
    if (caller_mapping == kNoContextSlot) return Status(kDosFailure);
  }
  *memory = reinterpret_cast<Page*>(EmsMapBlock(e->ExpandedBlock));
  return *memory != nullptr ? kOk : Status(kDosFailure);
}

void Empty(BufferEntry* e) {
  if (e->Owner != nullptr) Unhash(e);
  e->Owner = nullptr;
  e->PageNumber = 0;
  e->Dirty = false;
}

BufferEntry* Find(FileSet fs, int k, int32_t p) {
  if (head == nullptr) return nullptr;
  for (BufferEntry* e = BucketOf(fs, k, p); e != nullptr; e = e->HashNext)
    if (e->PageNumber == p && e->Owner == fs && e->KeyNumber == k) return e;
  return nullptr;
}

// Write-ahead: the journal that can undo a page (or the free-chain link a new page
// overwrites) reaches the disk before the page does. A failed write leaves the page
// dirty: the change is still only here.
[[nodiscard]] Status WriteBack(Page* memory, bool keep) {
  BufferEntry* e = memory->Entry;
  if (const Status committed = BeforeFileSetWrite(e->Owner); !committed.ok()) return committed;
  const Status written = WritePageToDisk(e->Owner, e->KeyNumber, e->PageNumber, memory, keep);
  e->Dirty = !written.ok();
  return written;
}

// Takes the least recently used slot into *victim, writing its page first when it is
// dirty. A failed write leaves the victim as it was: dirty, holding its page.
[[nodiscard]] Status TakeVictim(BufferEntry** victim, Page** memory) {
  BufferEntry* e = head;
  if (const Status mapped = SlotMemory(e, memory); !mapped.ok()) return mapped;
  if (e->Owner != nullptr && e->Dirty) {
    if (const Status written = WriteBack(*memory, false); !written.ok()) return written;
  }
  Empty(e);
  *victim = e;
  return kOk;
}

}  // namespace

int64_t FreeNormalMemory() {
  if (normal_memory_size == 0) normal_memory_size = std::min(kDosHeapBytes, MachineAvailableBytes());
  return normal_memory_size - normal_memory_taken;
}

Status AllocateBuffer(int32_t heap_reserve, uint16_t ems_pages, int32_t& slots) {
  slots = 0;
  page_count = 0;
  ems_count = 0;
  normal_memory_size = 0;
  const bool minimum_mode = heap_reserve >= kMinimumModeBit;
  int64_t reserve = minimum_mode ? heap_reserve - kMinimumModeBit : heap_reserve;
  if (reserve < 0) reserve = 0;
  const int64_t most_normal = std::max<int64_t>(0, (FreeNormalMemory() - reserve) / kSlotBytes);
  entry_capacity = static_cast<int>(minimum_mode ? kMinBufferPages : most_normal) + (EmsPresent() ? ems_pages : 0);
  entries = new (std::nothrow) BufferEntry[static_cast<size_t>(entry_capacity)];
  bucket_bits = 4;
  while ((int64_t{1} << bucket_bits) < 2 * int64_t{entry_capacity}) ++bucket_bits;
  buckets = new (std::nothrow) BufferEntry*[size_t{1} << bucket_bits]();
  if (entries == nullptr || buckets == nullptr) entry_capacity = 0;
  ems_count = ems_pages > 0 && EmsPresent() ? MakeExpandedSlots(ems_pages, reserve) : 0;
  const int limit = minimum_mode ? std::max(0, kMinBufferPages - ems_count) : 1 << 30;
  for (int made = 0; made < limit && FreeNormalMemory() >= reserve + kSlotBytes; ++made)
    if (!MakeNormalSlot()) break;
  if (page_count < kMinBufferPages) {
    FreeBuffer();
    return Status(kNoBufferPages);
  }
  slots = (ems_count << 16) + (page_count - ems_count);
  return kOk;
}

void FreeBuffer() {
  RestoreCallerMapping();
  for (int i = 0; i < page_count; ++i) {
    BufferEntry& e = entries[i];
    if (e.InExpandedMemory && EmsPresent()) EmsFreeBlock(e.ExpandedBlock, kPageMemorySize);
    delete e.Memory;
  }
  delete[] entries;
  entries = nullptr;
  delete[] buckets;
  buckets = nullptr;
  entry_capacity = 0;
  head = nullptr;
  page_count = 0;
  ems_count = 0;
  normal_memory_taken = 0;
}

void RestoreCallerMapping() {
  if (caller_mapping == kNoContextSlot) return;
  if (EmsPresent()) EmsRestoreContext(caller_mapping);
  caller_mapping = kNoContextSlot;
}

namespace {

void MoveToFront(BufferEntry* e) {
  if (e == head) {
    head = head->Prev;
    return;
  }
  Unlink(e);
  e->Prev = head;
  e->Next = head->Next;
  head->Next->Prev = e;
  head->Next = e;
}

void GatherEmpty() {
  if (head == nullptr) return;
  // Visit each entry once, from the least recently used towards the most recent; the
  // occupied ones move to the front in turn and so keep their relative order.
  BufferEntry* e = head;
  for (int i = 0; i < page_count; ++i) {
    BufferEntry* prev = e->Prev;
    if (e->Owner != nullptr) MoveToFront(e);
    e = prev;
  }
}

}  // namespace

Status ReadPage(FileSet fs, int k, int32_t p, Page** page) {
  *page = nullptr;
  if (p < 1 || p > Area(fs, k).SlotCount) return Status(kDamagedStructure);
  BufferEntry* e = Find(fs, k, p);
  Page* memory = nullptr;
  if (e != nullptr) {
    if (const Status mapped = SlotMemory(e, &memory); !mapped.ok()) return mapped;
  } else {
    if (const Status taken = TakeVictim(&e, &memory); !taken.ok()) return taken;
    // A failed read leaves the slot empty.
    if (const Status read = ReadPageFromDisk(fs, k, p, memory); !read.ok()) return read;
    Claim(e, fs, k, p);
  }
  MoveToFront(e);
  *page = memory;
  return kOk;
}

Status TakeSlotForNewPage(Page** memory) {
  *memory = nullptr;
  BufferEntry* e = nullptr;
  return TakeVictim(&e, memory);
}

void HoldNewPage(Page* memory, FileSet fs, int k, int32_t p) {
  BufferEntry* e = memory->Entry;
  Claim(e, fs, k, p);
  MoveToFront(e);
}

void MarkPageDirty(Page* page) { page->Entry->Dirty = true; }

void ForgetPage(Page* page) {
  Empty(page->Entry);
  GatherEmpty();
}

Status FlushPages(FileSet fs, bool release) {
  for (int i = 0; i < page_count; ++i) {
    BufferEntry* e = &entries[i];
    if (e->Owner != fs) continue;
    if (e->Dirty) {
      Page* memory = nullptr;
      if (const Status mapped = SlotMemory(e, &memory); !mapped.ok()) return mapped;
      if (const Status written = WriteBack(memory, !release); !written.ok()) return written;
    }
    if (release) Empty(e);
  }
  if (release) GatherEmpty();
  return kOk;
}

void DropPages(FileSet fs) {
  for (int i = 0; i < page_count; ++i)
    if (entries[i].Owner == fs) Empty(&entries[i]);
}

void CheckBufferInvariants() {
  if constexpr (!platform::kCheckInvariants) return;
  using platform::ExpectInvariant;
  if (head == nullptr) {
    ExpectInvariant(page_count == 0, "page_buffer.h 1: a buffer with slots has a head");
    return;
  }
  int listed = 0;
  int owned = 0;
  const BufferEntry* e = head;
  do {
    ExpectInvariant(e->Next->Prev == e && e->Prev->Next == e,
                    "page_buffer.h 1: the entries form one circular doubly linked list");
    ExpectInvariant(e >= entries && e < entries + page_count, "page_buffer.h 1: the list runs over the entries");
    ExpectInvariant(e->Owner != nullptr || !e->Dirty, "page_buffer.h 3: an entry with Owner nil is not Dirty");
    if (e->Owner != nullptr) {
      ++owned;
      int holders = 0;
      bool hashed = false;
      for (const BufferEntry* h = BucketOf(e->Owner, e->KeyNumber, e->PageNumber); h != nullptr; h = h->HashNext) {
        hashed = hashed || h == e;
        if (h->Owner == e->Owner && h->KeyNumber == e->KeyNumber && h->PageNumber == e->PageNumber) ++holders;
      }
      ExpectInvariant(hashed, "page_buffer.h 2: an entry with an Owner is in the hash table");
      ExpectInvariant(holders == 1, "page_buffer.h 2: a page is held by at most one entry");
    }
    ++listed;
    e = e->Next;
  } while (e != head && listed <= page_count);
  ExpectInvariant(listed == page_count, "page_buffer.h 1: every entry is on the list once");
  int hashed = 0;
  for (size_t b = 0; b < (size_t{1} << bucket_bits); ++b)
    for (const BufferEntry* h = buckets[b]; h != nullptr && hashed <= page_count; h = h->HashNext) ++hashed;
  ExpectInvariant(hashed == owned, "page_buffer.h 2: only entries with an Owner are in the hash table");
  ExpectInvariant(caller_mapping == kNoContextSlot,
                  "page_buffer.h 5: the caller's mapping is put back when an operation ends");
}

BufferEntry* BufferHead() { return head; }
int BufferPageCount() { return page_count; }
bool BufferUsesExpandedMemory() { return ems_count > 0; }

}  // namespace velmora::store
