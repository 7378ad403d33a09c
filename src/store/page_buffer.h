// The page buffer: a fixed set of page slots, allocated once by InitStore and shared by
// every open file set, through which all index pages pass. A page's slot is found by a
// hash of (file set, index, page) and slots are replaced least-recently-used first, the
// order of use kept in a doubly linked list over the entries; a dirty victim is written
// (index_file.cc's WritePage) before its slot is reused. A slot never claims a page
// whose contents it does not hold, and no change is dropped unwritten except by
// DropPages. The write-ahead rule for pages lives here: a page is changed only after
// MakePageWritable, and written only once the journal that can undo it is committed.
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
Status AllocateBuffer(int32_t heap_reserve, uint16_t ems_pages, int32_t& slots);
void FreeBuffer();

// Page p of index k in *page (nullptr on failure), read into a slot unless one holds it.
Status ReadPage(FileSet fs, int k, int32_t p, Page** page);
// The same for callers that only look at the page.
inline Status ReadPage(FileSet fs, int k, int32_t p, const Page** page) {
  Page* held = nullptr;
  const Status read = ReadPage(fs, k, p, &held);
  *page = held;
  return read;
}
// A page newly allocated for index k in *page, its number in *p.
Status NewPage(FileSet fs, int k, int32_t* p, Page** page);
// Every change to a page's bytes comes after this call: in save mode the page's
// before-image goes into the journal the first time the operation changes it (a page
// the operation took itself is restored by its allocation instead), and the page is
// marked dirty. The image waits in memory for the journal's commit, where a failure
// shows (BeforeFileSetWrite), so this answers ok; callers still stop at a failure.
Status MakePageWritable(Page* page);
// Marks a page changed without imaging it: MakePageWritable's own step, and the tests'
// way to set up pages.
void MarkPageDirty(Page* page);
Status ReleasePage(FileSet fs, int k, Page* page);
Status FlushPages(FileSet fs, bool release);
// FlushPages, then every dirty index header, each after the journal that can undo it.
Status FlushIndexes(FileSet fs, bool release);
void DropPages(FileSet fs);

// Puts back the caller's expanded-memory mapping if the operation saved it.
void RestoreCallerMapping();

// Keeps the caller's expanded-memory mapping across the store's own work that maps
// pages outside an operation: start, stop and the journal replay.
class CallerMappingKept {
 public:
  CallerMappingKept();
  ~CallerMappingKept();
  CallerMappingKept(const CallerMappingKept&) = delete;
  CallerMappingKept& operator=(const CallerMappingKept&) = delete;

 private:
  uint8_t slot_;
};

// For tests and the dump tool.
BufferEntry* BufferHead();
int BufferPageCount();
bool BufferUsesExpandedMemory();

// The normal memory the buffer may take from, modelled on the DOS heap it came from:
// 640 KiB, or less when the machine has less available.
int64_t FreeNormalMemory();

}  // namespace velmora::store
