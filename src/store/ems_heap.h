// EMSHeap: the expanded-memory page store under the page buffer. It claims the
// driver's free pages once at start-up, hands out blocks of 64-byte units from them,
// maps a block into the four-page frame when the buffer touches it, and saves and
// restores the caller's mapping around the store's operations (docs/expanded-memory.md).
// Without a driver, or when set-up fails, it stays inactive (EmsPresent false).
// An error goes to the error hook; without one the program halts with "EMSHeap: error "
// and exit code 1.
//
// Invariants while active:
//   1. Between calls the frame shows the caller's mapping; the directory mapping is
//      saved under the 3-page handle.
//   2. Every free unit of every heap page lies in at most one directory run; a run lies
//      inside one logical page.
//   3. The frame table names what each physical page shows as far as this store mapped
//      it; the LRU byte holds each physical page number once; no heap page is shown in
//      two physical pages at once.
//   4. A mapped block over 16 KB has its first page in an even physical page and its
//      second part's page in the next one.
// Debug builds check 2 over the pages of every block given out or freed, 3 after every
// mapping and restored context, and 4 after every large block's mapping. 1 is a promise
// about the driver's state, which the store does not read back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "store/filesets.h"

namespace velmora::store {

// Block reference, 0 = none:
//   BITS   FIELD
//   0..7   heap handle number 1..8
//   8..15  heap handle of the second part (blocks over 16 KB), 0 for a one-part block
//   16..23 start unit within the page (64 bytes each)
//   24..31 logical page within the handle
// A one-part block (at most 256 units) is its units from the start unit on. A block of
// 257..512 units is two parts: the whole of its logical page in the first handle (start
// unit 0), then its remaining units at units 0.. of the same logical page in the second
// handle, another one. Mapped, the second part's page follows the first in the frame, so
// that the units run on from the first page into the second.
using EmsBlock = uint32_t;
inline constexpr EmsBlock kNoEmsBlock = 0;
inline constexpr uint8_t kNoContextSlot = 255;
inline constexpr int kEmsUnitBytes = 64;
inline constexpr int kEmsPageUnits = 256;
inline constexpr int kEmsHeapHandles = 8;
inline constexpr int kEmsMostHeapPages = 2048;
inline constexpr int kEmsMostHandlePages = 256;
inline constexpr int kEmsMostRuns = 16383;
inline constexpr uint32_t kEmsLargestBlock = 32768;
inline constexpr uint8_t kEmsMinimumVersion = 0x32;  // BCD 3.2
inline constexpr uint8_t kEmsInitialLru = 27;        // physical pages 0, 1, 2, 3

enum EmsHeapError : int16_t {
  kEmsNotInUse = 50,
  kEmsMapWhileOutOfMemory = 60,
  kEmsToDirectorySave = 100,
  kEmsToDirectoryRestore = 101,
  kEmsFromDirectorySave = 102,
  kEmsFromDirectoryRestore = 103,
  kEmsContextSaveFailed = 110,
  kEmsNoContextSlot = 111,
  kEmsContextRestoreFailed = 112,
  kEmsBlockTooLarge = 120,
  kEmsOutOfMemory = 121,
  kEmsFreeNoBlock = 130,
  kEmsLargeSizeOnePart = 131,
  kEmsSmallSizeTwoParts = 132,
  kEmsMapFailed = 145,
  kEmsMapTwoPartsFailed = 146,
};

// Answers 0 (carry on) or anything else (halt, exit code 1).
using EmsErrorHook = std::function<int(int code)>;
// Answers 0 (error 121), 1 (give up: no block) or 2 (search again).
using EmsOutOfMemoryHook = std::function<int(uint32_t size)>;

// Set-up, detection and claiming; true when the store is active. On success the exit
// step is chained to the program's end. A store already active is shut down first.
bool EmsSetUp(int32_t reserve_pages);
// The machine's driver installed as `machine` names it, with `free_pages` free pages,
// then set up as by EmsSetUp(0): the store's start (StartStore, filesets.h). True when
// the store is active.
bool StartExpandedMemory(ExpandedMemory machine, uint16_t free_pages);
// The exit step: restores any mapping still saved, releases every handle, inactive.
void EmsShutDown();
bool EmsPresent();

EmsBlock EmsGetBlock(uint32_t size);
void EmsFreeBlock(EmsBlock block, uint32_t size);
// The block's address in the frame; valid until four other pages have been mapped (a
// large block's mapping counts as two, and may move one page that was in the frame to
// another physical page: docs/expanded-memory.md). nullptr when the mapping failed (after the error hook let the program carry on), or
// when the reference names no block of this store.
uint8_t* EmsMapBlock(EmsBlock block);
// The same, also giving where the second part of a block over 16 KB is seen (nullptr
// for a one-part block). On a frame that is one 64 KB area it is the block's address
// + 16 KB; the program's driver keeps each physical page apart, so a caller reaches a
// large block's second part through `tail` (docs/expanded-memory.md).
uint8_t* EmsMapBlock(EmsBlock block, uint8_t*& tail);
uint8_t EmsSaveContext();
void EmsRestoreContext(uint8_t slot);

// Keeps the caller's mapping across the store's own work that maps pages outside an
// operation (start, stop and the journal replay): saved when made, put back when it
// goes. Does nothing while the store is inactive.
class CallerMappingKept {
 public:
  CallerMappingKept();
  ~CallerMappingKept();
  CallerMappingKept(const CallerMappingKept&) = delete;
  CallerMappingKept& operator=(const CallerMappingKept&) = delete;

 private:
  uint8_t slot_;
};

// The hook previously installed is returned, so that a caller can put it back.
EmsErrorHook SetEmsErrorHook(EmsErrorHook hook);
EmsOutOfMemoryHook SetEmsOutOfMemoryHook(EmsOutOfMemoryHook hook);

// For tests: the directory's runs and the heap's handles as they stand.
struct EmsRun {
  uint8_t start_unit;
  uint8_t page;
  int units;  // 1..256
  uint8_t handle;
};
std::vector<EmsRun> EmsDirectoryRuns();
int EmsHeapPages(int handle);  // pages of heap handle 1..8

}  // namespace velmora::store
