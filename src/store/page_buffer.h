// The page buffer: a fixed set of page slots, allocated once by InitStore and shared by
// every open file set, through which all index pages pass. It only caches: a page's slot
// is found by a hash of (file set, index, page) and slots are replaced least-recently-
// used first, the order of use kept in a doubly linked list over the entries; a dirty
// victim is written back (area_io.h) before its slot is reused, once the journal that
// can undo it is committed (journal.h, BeforeFileSetWrite). A slot never claims a page
// whose contents it does not hold, and no change is dropped unwritten except by
// DropPages. Pages are taken from and given back to their index here only through
// index_file.h, which also images them before they change.
//
// Invariants:
//   1. The entries form one circular doubly linked list; Head is the least recently
//      used, Head->Next the most recently used.
//   2. A page (Owner, KeyNumber, PageNumber) is held by at most one entry, and an entry
//      is in the hash table exactly while it has an Owner.
//   3. An entry with Owner nil is not Dirty.
//   4. A Page handed out stays valid until kMinBufferPages other slots have been taken;
//      an operation works on at most four pages at once.
//   5. A slot in expanded memory is mapped before every use; its address stays valid
//      until four other expanded-memory pages have been mapped. The caller's mapping is
//      saved at an operation's first mapping and put back by LeaveOperation.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/page.h"
#include "store/status.h"

namespace velmora::store {

struct BufferEntry {
  BufferEntry* Next = nullptr;
  BufferEntry* Prev = nullptr;
  FileSet Owner = nullptr;  // nil when the slot is empty
  int32_t PageNumber = 0;
  Page* Memory = nullptr;            // a slot in normal memory
  uint32_t ExpandedBlock = 0;        // a slot in expanded memory (ems_heap.h)
  BufferEntry* HashNext = nullptr;  // the next entry in the same hash bucket
  int16_t KeyNumber = 0;
  bool Dirty = false;
  bool InExpandedMemory = false;
};

// Builds the buffer. `slots` receives (expanded-memory slots << 16) + normal slots;
// fewer than 8 slots fail with 10000, leaving nothing allocated.
[[nodiscard]] Status AllocateBuffer(int32_t heap_reserve, uint16_t ems_pages, int32_t& slots);
void FreeBuffer();

// Page p of index k in *page (nullptr on failure), read into a slot unless one holds it.
[[nodiscard]] Status ReadPage(FileSet fs, int k, int32_t p, Page** page);
// The same for callers that only look at the page.
[[nodiscard]] inline Status ReadPage(FileSet fs, int k, int32_t p, const Page** page) {
  Page* held = nullptr;
  const Status read = ReadPage(fs, k, p, &held);
  *page = held;
  return read;
}
// For a page about to be made: the least recently used slot, emptied (its page written
// back first when dirty), in *memory. HoldNewPage then gives it the page's number.
[[nodiscard]] Status TakeSlotForNewPage(Page** memory);
// The slot taken for a new page holds page p of index k from now on, as the most
// recently used; its contents are the caller's to fill.
void HoldNewPage(Page* memory, FileSet fs, int k, int32_t p);
// Marks a page changed, to be written back before its slot is reused.
void MarkPageDirty(Page* page);
// Empties the page's slot without writing it (the page went back to its index).
void ForgetPage(Page* page);
[[nodiscard]] Status FlushPages(FileSet fs, bool release);
void DropPages(FileSet fs);

// Puts back the caller's expanded-memory mapping if the operation saved it.
void RestoreCallerMapping();

// Debug builds, between operations: ends the process, naming it, when invariant 1, 2, 3
// or the last part of 5 is broken.
void CheckBufferInvariants();

// For tests and the dump tool.
BufferEntry* BufferHead();
int BufferPageCount();
bool BufferUsesExpandedMemory();

// The normal memory the buffer may take from, modelled on the DOS heap it came from:
// 640 KiB, or less when the machine has less available.
int64_t FreeNormalMemory();

}  // namespace velmora::store
