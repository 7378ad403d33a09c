// EMSHeap: the expanded-memory page store under the page buffer. It claims the
// driver's free pages once at start-up, hands out blocks of 64-byte units from them,
// maps a block into the four-page frame when the buffer touches it, and saves and
// restores the caller's mapping around the store's operations (docs/expanded-memory.md).
// Without a driver, or when set-up fails, it stays inactive (EmsPresent false).
// An error goes to the error hook; without one the program halts with "EMSHeap: error ".
//
// Invariants while active:
//   1. Between calls the frame shows the caller's mapping; the directory mapping is
//      saved under the 3-page handle.
//   2. Every free unit of every heap page lies in at most one directory run; a run lies
//      inside one logical page.
//   3. The frame table names what each physical page shows as far as this store mapped
//      it; the LRU byte holds each physical page number once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::store {

// Block reference, 0 = none:
//   BITS   FIELD
//   0..7   heap handle number 1..8
//   8..15  handle of a second part (blocks over 16 KB; 0 here)
//   16..23 start unit within the page (64 bytes each)
//   24..31 logical page within the handle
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
};

// Answers 0 (carry on) or anything else (halt, exit code 0).
using EmsErrorHook = std::function<int(int code)>;
// Answers 0 (error 121), 1 (give up: no block) or 2 (search again).
using EmsOutOfMemoryHook = std::function<int(uint32_t size)>;

// Set-up, detection and claiming; true when the store is active. On success the exit
// step is chained to the program's end. A store already active is shut down first.
bool EmsSetUp(int32_t reserve_pages);
// The exit step: restores any mapping still saved, releases every handle, inactive.
void EmsShutDown();
bool EmsPresent();

EmsBlock EmsGetBlock(uint32_t size);
void EmsFreeBlock(EmsBlock block, uint32_t size);
// The block's address in the frame; valid until four other pages have been mapped.
// nullptr when the mapping failed (after the error hook let the program carry on).
uint8_t* EmsMapBlock(EmsBlock block);
uint8_t EmsSaveContext();
void EmsRestoreContext(uint8_t slot);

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
