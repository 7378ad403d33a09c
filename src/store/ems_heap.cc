#include "store/ems_heap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ems_driver.h"
#include "platform/invariants.h"
#include "store/filesets.h"

namespace velmora::store {

namespace {

using platform::EmsDriver;
using platform::kEmsFramePages;
using platform::kEmsOk;
using platform::kEmsPageBytes;

// Directory, 64 KB over the 1-page handle (physical page 0) and the 3-page handle
// (physical pages 1..3) while the directory mapping is in place:
//   OFFSET  SIZE  FIELD
//      0      4   count of valid runs
//      4    4*n   runs: start unit, logical page, units - 1 (255 = the whole page), handle
constexpr int kRunsOffset = 4;
constexpr int kRunBytes = 4;

struct FrameEntry {
  uint8_t handle = 0;  // heap handle number 1..8, 0 when the store mapped nothing there
  uint8_t page = 0;
  bool operator==(const FrameEntry&) const = default;
};

// A block reference taken apart (see the table in ems_heap.h).
struct BlockPlace {
  uint8_t handle;
  uint8_t second;  // handle of the second part, 0 for a one-part block
  int start;
  uint8_t page;
};

BlockPlace PlaceOf(EmsBlock block) {
  return {static_cast<uint8_t>(block & 0xFF), static_cast<uint8_t>((block >> 8) & 0xFF),
          static_cast<int>((block >> 16) & 0xFF), static_cast<uint8_t>(block >> 24)};
}

struct Context {
  bool in_use = false;
  FrameEntry frame[kEmsFramePages];
  uint8_t lru = kEmsInitialLru;
};

// The store's state, owned here from set-up to the exit step.
struct HeapState {
  bool present = false;
  EmsDriver* driver = nullptr;
  uint16_t frame_segment = 0;
  uint16_t directory_one = 0;    // 1-page handle: the caller's mapping around directory work
  uint16_t directory_three = 0;  // 3-page handle: the directory mapping between uses
  uint16_t heap[kEmsHeapHandles + 1] = {};  // driver handle of heap handle 1..8
  int heap_pages[kEmsHeapHandles + 1] = {};
  FrameEntry frame[kEmsFramePages];
  uint8_t lru = kEmsInitialLru;
  Context contexts[kEmsHeapHandles + 1];  // slots 1..8
};

HeapState state;
// Where the directory's four pages are seen while its mapping is in place.
uint8_t* directory_pages[kEmsFramePages] = {};
EmsErrorHook error_hook;
EmsOutOfMemoryHook out_of_memory_hook;
bool out_of_memory_running = false;
bool exit_step_chained = false;
bool halting = false;

// Reports `code`; returns when the program is to carry on.
void EmsError(int code) {
  if (error_hook) {
    if (error_hook(code) == 0) return;
  } else {
    std::printf("\nEMSHeap: error %d\n", code);
  }
  std::fflush(stdout);
  // The program could not go on: its end is a failure's, exit code 1. An error met while
  // the program is already ending must not end it a second time.
  if (halting) std::_Exit(1);
  halting = true;
  std::exit(1);
}

void ExitStep() { EmsShutDown(); }

// ---- the LRU order of the physical pages: least recent in the top two bits ----

int LeastRecentPage() { return state.lru >> 6; }
int MostRecentPage() { return state.lru & 3; }

void MakeMostRecent(int physical) {
  uint8_t order = 0;
  for (int shift = 6; shift >= 0; shift -= 2) {
    const int p = (state.lru >> shift) & 3;
    if (p != physical) order = static_cast<uint8_t>((order << 2) | p);
  }
  state.lru = static_cast<uint8_t>((order << 2) | physical);
}

void MakeLeastRecent(int physical) {
  int order = physical;
  for (int shift = 6; shift >= 0; shift -= 2) {
    const int p = (state.lru >> shift) & 3;
    if (p != physical) order = (order << 2) | p;
  }
  state.lru = static_cast<uint8_t>(order);
}

// A page moved from one physical page to another keeps its place in the order of use.
void TradeLruPlaces(int a, int b) {
  int order = 0;
  for (int shift = 6; shift >= 0; shift -= 2) {
    int p = (state.lru >> shift) & 3;
    p = p == a ? b : p == b ? a : p;
    order |= p << shift;
  }
  state.lru = static_cast<uint8_t>(order);
}

// ---- the directory, while its mapping is in place ----

void FindDirectoryPages() {
  for (int p = 0; p < kEmsFramePages; ++p) directory_pages[p] = state.driver->FramePage(p);
}

uint8_t* DirectoryByte(int offset) {
  return directory_pages[offset / static_cast<int>(kEmsPageBytes)] + offset % kEmsPageBytes;
}

int RunCount() {
  uint32_t count = 0;
  std::memcpy(&count, DirectoryByte(0), 4);
  return static_cast<int>(count);
}

void SetRunCount(int count) {
  const auto c = static_cast<uint32_t>(count);
  std::memcpy(DirectoryByte(0), &c, 4);
}

EmsRun GetRun(int i) {
  const uint8_t* r = DirectoryByte(kRunsOffset + i * kRunBytes);
  return {r[0], r[1], r[2] + 1, r[3]};
}

void PutRun(int i, const EmsRun& run) {
  uint8_t* r = DirectoryByte(kRunsOffset + i * kRunBytes);
  r[0] = run.start_unit;
  r[1] = run.page;
  r[2] = static_cast<uint8_t>(run.units - 1);
  r[3] = run.handle;
}

void RemoveRun(int i) {
  const int last = RunCount() - 1;
  if (i != last) PutRun(i, GetRun(last));
  std::memset(DirectoryByte(kRunsOffset + last * kRunBytes), 0, kRunBytes);
  SetRunCount(last);
}

// Switches to the directory mapping and back, keeping the caller's. Skipped while the
// out-of-memory hook runs: its caller has the directory mapped already.
bool EnterDirectory() {
  if (out_of_memory_running) return true;
  if (state.driver->SavePageMap(state.directory_one) != kEmsOk) {
    EmsError(kEmsToDirectorySave);
    return false;
  }
  if (state.driver->RestorePageMap(state.directory_three) != kEmsOk) {
    EmsError(kEmsToDirectoryRestore);
    state.driver->RestorePageMap(state.directory_one);
    return false;
  }
  FindDirectoryPages();
  return true;
}

void LeaveDirectory() {
  if (out_of_memory_running) return;
  if (state.driver->SavePageMap(state.directory_three) != kEmsOk) EmsError(kEmsFromDirectorySave);
  if (state.driver->RestorePageMap(state.directory_one) != kEmsOk) EmsError(kEmsFromDirectoryRestore);
}

EmsBlock Reference(uint8_t handle, uint8_t page, int start_unit) {
  return EmsBlock{handle} | (static_cast<EmsBlock>(start_unit) << 16) | (EmsBlock{page} << 24);
}

// First fit; the block comes from the high end of the run.
EmsBlock TakeUnits(int units) {
  const int count = RunCount();
  for (int i = 0; i < count; ++i) {
    EmsRun run = GetRun(i);
    if (run.units < units) continue;
    const int start = run.start_unit + run.units - units;
    if (run.units == units) {
      RemoveRun(i);
    } else {
      run.units -= units;
      PutRun(i, run);
    }
    return Reference(run.handle, run.page, start);
  }
  return kNoEmsBlock;
}

// A block over one page: a whole free page, first fit, and for the rest of its units the
// start of the same logical page in another heap handle, taken from the low end of the
// run there, so that the second part begins its page and follows the first part directly
// once the two pages are mapped side by side.
EmsBlock TakeTwoParts(int units) {
  const int tail = units - kEmsPageUnits;
  const int count = RunCount();
  // The run that starts each handle's page, if any: the runs of a page never overlap.
  std::array<std::array<int, kEmsMostHandlePages>, kEmsHeapHandles + 1> first_run;
  for (auto& runs : first_run) runs.fill(-1);
  for (int i = 0; i < count; ++i) {
    const EmsRun run = GetRun(i);
    if (run.start_unit == 0 && run.handle >= 1 && run.handle <= kEmsHeapHandles) first_run[run.handle][run.page] = i;
  }
  for (int i = 0; i < count; ++i) {
    const EmsRun whole = GetRun(i);
    if (whole.start_unit != 0 || whole.units != kEmsPageUnits) continue;
    int partner = -1;
    for (int h = 1; h <= kEmsHeapHandles; ++h) {
      const int j = first_run[h][whole.page];
      if (h != whole.handle && j >= 0 && GetRun(j).units >= tail && (partner < 0 || j < partner)) partner = j;
    }
    if (partner < 0) continue;
    EmsRun second = GetRun(partner);
    const EmsBlock block = Reference(whole.handle, whole.page, 0) | (EmsBlock{second.handle} << 8);
    if (second.units == tail) {
      // The higher entry first: removing one moves the last entry into its place.
      RemoveRun(std::max(i, partner));
      RemoveRun(std::min(i, partner));
    } else {
      second.start_unit = static_cast<uint8_t>(second.start_unit + tail);
      second.units -= tail;
      PutRun(partner, second);
      RemoveRun(i);
    }
    return block;
  }
  return kNoEmsBlock;
}

void ReturnUnits(uint8_t handle, uint8_t page, int start, int units) {
  int before = -1, after = -1;
  const int count = RunCount();
  // The runs of one directory page at a time: this scan runs once per freed block.
  for (int i = 0; i < count && (before < 0 || after < 0);) {
    const int offset = kRunsOffset + i * kRunBytes;
    const uint8_t* r = DirectoryByte(offset);
    const int in_page = std::min(count - i, static_cast<int>((kEmsPageBytes - offset % kEmsPageBytes) / kRunBytes));
    for (int j = 0; j < in_page; ++j, r += kRunBytes) {
      if (r[3] != handle || r[1] != page) continue;
      if (r[0] + r[2] + 1 == start) before = i + j;
      if (r[0] == start + units) after = i + j;
    }
    i += in_page;
  }
  if (before >= 0 && after >= 0) {
    EmsRun merged = GetRun(before);
    merged.units += units + GetRun(after).units;
    PutRun(before, merged);
    RemoveRun(after);  // the last run, `before` perhaps, moves into `after`'s place
  } else if (before >= 0) {
    EmsRun run = GetRun(before);
    run.units += units;
    PutRun(before, run);
  } else if (after >= 0) {
    EmsRun run = GetRun(after);
    run.start_unit = static_cast<uint8_t>(start);
    run.units += units;
    PutRun(after, run);
  } else if (count < kEmsMostRuns) {
    PutRun(count, {static_cast<uint8_t>(start), page, units, handle});
    SetRunCount(count + 1);
  }
  // A full directory loses the units: the heap only shrinks, nothing is overwritten.
}

// Gives back every handle the set-up or the store took, first putting back any page
// map still saved under them (the driver refuses to release those).
void ReleaseEverything() {
  EmsDriver* d = state.driver;
  if (state.directory_three != 0) d->RestorePageMap(state.directory_three);
  for (int slot = kEmsHeapHandles; slot >= 1; --slot)
    if (state.heap[slot] != 0) d->RestorePageMap(state.heap[slot]);
  if (state.directory_one != 0) d->RestorePageMap(state.directory_one);
  for (int h = 1; h <= kEmsHeapHandles; ++h)
    if (state.heap[h] != 0) d->ReleaseHandle(state.heap[h]);
  if (state.directory_three != 0) d->ReleaseHandle(state.directory_three);
  if (state.directory_one != 0) d->ReleaseHandle(state.directory_one);
  state = HeapState{};
}

bool Detected(EmsDriver* d) {
  if (d == nullptr) return false;
  if (d->DeviceName() != "EMMXXXX0" && !d->OpensAsDevice("EMMXXXX0")) return false;
  uint8_t version = 0;
  return d->GetVersion(version) == kEmsOk && version >= kEmsMinimumVersion;
}

// Heap handle i (1..8) gets n div 8 pages, the last n mod 8 handles one more.
int PagesOfHandle(int i, int n) { return n / kEmsHeapHandles + (i > kEmsHeapHandles - n % kEmsHeapHandles ? 1 : 0); }

bool ClaimHandles(int heap_pages) {
  EmsDriver* d = state.driver;
  if (d->AllocatePages(1, state.directory_one) != kEmsOk) return false;
  if (d->AllocatePages(3, state.directory_three) != kEmsOk) return false;
  for (int i = 1; i <= kEmsHeapHandles; ++i) {
    state.heap_pages[i] = PagesOfHandle(i, heap_pages);
    if (d->AllocatePages(static_cast<uint16_t>(state.heap_pages[i]), state.heap[i]) != kEmsOk) return false;
  }
  return true;
}

bool WriteFirstDirectory() {
  EmsDriver* d = state.driver;
  if (d->SavePageMap(state.directory_one) != kEmsOk) return false;
  if (d->MapPage(0, 0, state.directory_one) != kEmsOk) return false;
  for (uint8_t p = 1; p < kEmsFramePages; ++p)
    if (d->MapPage(p, static_cast<uint16_t>(p - 1), state.directory_three) != kEmsOk) return false;
  FindDirectoryPages();
  for (uint8_t* page : directory_pages) std::memset(page, 0, kEmsPageBytes);
  int count = 0;
  for (int h = 1; h <= kEmsHeapHandles; ++h)
    for (int page = 0; page < state.heap_pages[h]; ++page)
      PutRun(count++, {0, static_cast<uint8_t>(page), kEmsPageUnits, static_cast<uint8_t>(h)});
  SetRunCount(count);
  if (d->SavePageMap(state.directory_three) != kEmsOk) return false;
  return d->RestorePageMap(state.directory_one) == kEmsOk;
}

bool IsHeapPage(uint8_t handle, uint8_t page) {
  return handle >= 1 && handle <= kEmsHeapHandles && page < state.heap_pages[handle];
}

// A two-part reference as TakeTwoParts makes them: the first part a whole page, the
// second in another handle's page of the same number.
bool IsTwoPartPlace(const BlockPlace& place) {
  return place.start == 0 && place.second != place.handle && IsHeapPage(place.handle, place.page) &&
         IsHeapPage(place.second, place.page);
}

// Invariant 2 over the runs of one heap page, while the directory mapping is in place:
// each run lies inside the page, and no two runs share a unit.
void CheckRunsOf(uint8_t handle, uint8_t page) {
  if constexpr (!platform::kCheckInvariants) return;
  std::array<bool, kEmsPageUnits> free{};
  for (int i = 0; i < RunCount(); ++i) {
    const EmsRun run = GetRun(i);
    if (run.handle != handle || run.page != page) continue;
    platform::ExpectInvariant(run.start_unit + run.units <= kEmsPageUnits,
                              "ems_heap.h 2: a run lies inside one logical page");
    for (int u = run.start_unit; u < run.start_unit + run.units; ++u) {
      platform::ExpectInvariant(!free[static_cast<size_t>(u)],
                                "ems_heap.h 2: a free unit lies in at most one directory run");
      free[static_cast<size_t>(u)] = true;
    }
  }
}

void CheckBlockRuns(EmsBlock block) {
  const BlockPlace place = PlaceOf(block);
  CheckRunsOf(place.handle, place.page);
  if (place.second != 0) CheckRunsOf(place.second, place.page);
}

// ---- the frame ----

// Invariant 3: the order of use holds each physical page once, and no heap page is
// shown in two physical pages.
void CheckFrame() {
  if constexpr (!platform::kCheckInvariants) return;
  std::array<bool, kEmsFramePages> listed{};
  for (int shift = 6; shift >= 0; shift -= 2) {
    const int p = (state.lru >> shift) & 3;
    platform::ExpectInvariant(!listed[static_cast<size_t>(p)],
                              "ems_heap.h 3: the LRU byte holds each physical page once");
    listed[static_cast<size_t>(p)] = true;
  }
  for (int p = 0; p < kEmsFramePages; ++p)
    for (int q = p + 1; q < kEmsFramePages; ++q)
      platform::ExpectInvariant(state.frame[p].handle == 0 || !(state.frame[p] == state.frame[q]),
                                "ems_heap.h 3: no heap page is shown in two physical pages at once");
}

int PhysicalShowing(const FrameEntry& page) {
  for (int p = 0; p < kEmsFramePages; ++p)
    if (state.frame[p] == page) return p;
  return -1;
}

// Until the driver confirms the mapping, the frame table claims nothing for that page:
// after a failed call the store does not know what the driver shows there.
bool ShowPage(int physical, const FrameEntry& page, int error_code) {
  state.frame[physical] = {};
  if (state.driver->MapPage(static_cast<uint8_t>(physical), page.page, state.heap[page.handle]) != kEmsOk) {
    EmsError(error_code);
    return false;
  }
  state.frame[physical] = page;
  return true;
}

// The even physical page that is to show a large block's first page: where a part of the
// block already sits in its place, else the pair that holds a part of it, so that as
// little as possible moves; else the pair that does not hold the page used last.
int PairFor(int first_at, int second_at) {
  if (first_at >= 0 && first_at % 2 == 0) return first_at;
  if (second_at >= 0 && second_at % 2 == 1) return second_at - 1;
  if (first_at >= 0) return first_at - 1;
  if (second_at >= 0) return second_at;
  return MostRecentPage() < 2 ? 2 : 0;
}

// A heap page the frame table does not show, for a physical page that must give up a
// part of a large block and has nothing else to show: there are at least eight heap
// pages and four physical pages.
FrameEntry PageNotShown() {
  for (int h = 1; h <= kEmsHeapHandles; ++h)
    for (int p = 0; p < state.heap_pages[h]; ++p) {
      const FrameEntry page{static_cast<uint8_t>(h), static_cast<uint8_t>(p)};
      if (PhysicalShowing(page) < 0) return page;
    }
  return {};
}

// Shows a large block's first page in an even physical page and its second part's page
// in the next one. A part already in the frame elsewhere would be shown twice, which
// the driver does not keep apart: that physical page takes a page the pair gave up, so
// that it stays in the frame, at the age it had. Answers the even physical page, or -1
// when a mapping call failed.
int MapTwoParts(const BlockPlace& place) {
  const FrameEntry wanted[2] = {{place.handle, place.page}, {place.second, place.page}};
  const int even = PairFor(PhysicalShowing(wanted[0]), PhysicalShowing(wanted[1]));
  int given_up_at[2];
  FrameEntry given_up[2];
  int given_up_count = 0;
  int strays[2];
  int stray_count = 0;
  for (int p = 0; p < kEmsFramePages; ++p) {
    const FrameEntry& shown = state.frame[p];
    const bool part = shown == wanted[0] || shown == wanted[1];
    const bool in_pair = p / 2 == even / 2;
    if (in_pair && !part && shown.handle != 0) {
      given_up_at[given_up_count] = p;
      given_up[given_up_count++] = shown;
    }
    if (!in_pair && part) strays[stray_count++] = p;
  }
  for (int k = 0; k < 2; ++k)
    if (!(state.frame[even + k] == wanted[k]) && !ShowPage(even + k, wanted[k], kEmsMapTwoPartsFailed)) return -1;
  for (int i = 0; i < stray_count; ++i) {
    if (i < given_up_count) {
      if (!ShowPage(strays[i], given_up[i], kEmsMapTwoPartsFailed)) return -1;
      TradeLruPlaces(strays[i], given_up_at[i]);
    } else {
      if (!ShowPage(strays[i], PageNotShown(), kEmsMapTwoPartsFailed)) return -1;
      MakeLeastRecent(strays[i]);
    }
  }
  MakeMostRecent(even);
  MakeMostRecent(even + 1);
  if constexpr (platform::kCheckInvariants) {
    platform::ExpectInvariant(even % 2 == 0 && state.frame[even] == wanted[0] && state.frame[even + 1] == wanted[1],
                              "ems_heap.h 4: a large block's first page is in an even physical page, "
                              "its second part's page in the next");
  }
  return even;
}

}  // namespace

bool EmsSetUp(int32_t reserve_pages) {
  if (state.present) EmsShutDown();
  if (reserve_pages < 0) reserve_pages = 0;
  EmsDriver* d = platform::InstalledEmsDriver();
  if (!Detected(d)) return false;
  state.driver = d;
  uint16_t free_pages = 0, total = 0;
  if (d->GetPageFrame(state.frame_segment) != kEmsOk || d->GetUnallocatedPages(free_pages, total) != kEmsOk) {
    state = HeapState{};
    return false;
  }
  int heap_pages = free_pages - reserve_pages - 4;
  if (heap_pages < kEmsHeapHandles) {
    state = HeapState{};
    return false;
  }
  if (heap_pages > kEmsMostHeapPages) heap_pages = kEmsMostHeapPages;
  // The largest handle must fit the block reference's one-byte page number.
  if (PagesOfHandle(kEmsHeapHandles, heap_pages) > kEmsMostHandlePages || !ClaimHandles(heap_pages) ||
      !WriteFirstDirectory()) {
    ReleaseEverything();
    return false;
  }
  state.lru = kEmsInitialLru;
  state.present = true;
  if (!exit_step_chained) {
    std::atexit(ExitStep);
    exit_step_chained = true;
  }
  return true;
}

void EmsShutDown() {
  if (!state.present) return;
  ReleaseEverything();
}

bool EmsPresent() { return state.present; }

CallerMappingKept::CallerMappingKept() : slot_(EmsPresent() ? EmsSaveContext() : kNoContextSlot) {}

CallerMappingKept::~CallerMappingKept() {
  if (slot_ != kNoContextSlot && EmsPresent()) EmsRestoreContext(slot_);
}

ExpandedMemory ExpandedMemoryNamed(const char* setting) {
  const std::string_view name = setting == nullptr ? "" : setting;
  if (name == "0") return ExpandedMemory::kNone;
  if (name == "check") return ExpandedMemory::kCheckingDriver;
  return ExpandedMemory::kDriver;
}

bool StartExpandedMemory(ExpandedMemory machine, uint16_t free_pages) {
  EmsShutDown();  // nothing may stay claimed from a driver about to be replaced
  platform::EmsDriverSettings settings;
  settings.total_pages = free_pages;
  switch (machine) {
    case ExpandedMemory::kNone: platform::RemoveEmsDriver(); break;
    case ExpandedMemory::kCheckingDriver: platform::InstallEmsDriver(platform::MakeCheckingEmsDriver(settings)); break;
    case ExpandedMemory::kDriver: platform::InstallEmsDriver(platform::MakeEmsDriver(settings)); break;
  }
  return EmsSetUp(0);
}

EmsBlock EmsGetBlock(uint32_t size) {
  if (!state.present) {
    EmsError(kEmsNotInUse);
    return kNoEmsBlock;
  }
  if (size > kEmsLargestBlock) {
    EmsError(kEmsBlockTooLarge);
    return kNoEmsBlock;
  }
  const int units = static_cast<int>((size + kEmsUnitBytes - 1) / kEmsUnitBytes);
  if (units == 0) return kNoEmsBlock;
  if (!EnterDirectory()) return kNoEmsBlock;
  EmsBlock block = kNoEmsBlock;
  for (;;) {
    block = units > kEmsPageUnits ? TakeTwoParts(units) : TakeUnits(units);
    if (block != kNoEmsBlock || !out_of_memory_hook) break;
    out_of_memory_running = true;
    const int answer = out_of_memory_hook(size);
    out_of_memory_running = false;
    if (answer == 0) EmsError(kEmsOutOfMemory);
    if (answer != 2) break;
  }
  if (block != kNoEmsBlock) CheckBlockRuns(block);
  LeaveDirectory();
  return block;
}

void EmsFreeBlock(EmsBlock block, uint32_t size) {
  if (!state.present) {
    EmsError(kEmsNotInUse);
    return;
  }
  const BlockPlace place = PlaceOf(block);
  if (block == kNoEmsBlock || !IsHeapPage(place.handle, place.page)) {
    EmsError(kEmsFreeNoBlock);
    return;
  }
  if (size > kEmsLargestBlock) {
    EmsError(kEmsBlockTooLarge);
    return;
  }
  if (size == 0) return;
  const int units = static_cast<int>((size + kEmsUnitBytes - 1) / kEmsUnitBytes);
  if (units > kEmsPageUnits && place.second == 0) {
    EmsError(kEmsLargeSizeOnePart);
    return;
  }
  if (units <= kEmsPageUnits && (place.second != 0 || place.start + units > kEmsPageUnits)) {
    EmsError(kEmsSmallSizeTwoParts);
    return;
  }
  if (place.second != 0 && !IsTwoPartPlace(place)) {
    EmsError(kEmsFreeNoBlock);
    return;
  }
  if (!EnterDirectory()) return;
  if (place.second != 0) {
    ReturnUnits(place.handle, place.page, 0, kEmsPageUnits);
    ReturnUnits(place.second, place.page, 0, units - kEmsPageUnits);
  } else {
    ReturnUnits(place.handle, place.page, place.start, units);
  }
  CheckBlockRuns(block);
  LeaveDirectory();
}

uint8_t* EmsMapBlock(EmsBlock block) {
  uint8_t* tail = nullptr;
  return EmsMapBlock(block, tail);
}

uint8_t* EmsMapBlock(EmsBlock block, uint8_t*& tail) {
  tail = nullptr;
  if (!state.present) {
    EmsError(kEmsNotInUse);
    return nullptr;
  }
  if (out_of_memory_running) {
    EmsError(kEmsMapWhileOutOfMemory);
    return nullptr;
  }
  const BlockPlace place = PlaceOf(block);
  if (place.handle < 1 || place.handle > kEmsHeapHandles) return nullptr;
  if (place.second != 0) {
    const int even = IsTwoPartPlace(place) ? MapTwoParts(place) : -1;
    if (even < 0) return nullptr;
    CheckFrame();
    tail = state.driver->FramePage(even + 1);
    return state.driver->FramePage(even);
  }
  const FrameEntry page{place.handle, place.page};
  int physical = PhysicalShowing(page);
  if (physical < 0) {
    physical = LeastRecentPage();
    if (!ShowPage(physical, page, kEmsMapFailed)) return nullptr;
  }
  MakeMostRecent(physical);
  CheckFrame();
  return state.driver->FramePage(physical) + place.start * kEmsUnitBytes;
}

uint8_t EmsSaveContext() {
  if (!state.present) {
    EmsError(kEmsNotInUse);
    return kNoContextSlot;
  }
  int slot = 1;
  while (slot <= kEmsHeapHandles && state.contexts[slot].in_use) ++slot;
  if (slot > kEmsHeapHandles) {
    EmsError(kEmsNoContextSlot);
    return kNoContextSlot;
  }
  if (state.driver->SavePageMap(state.heap[slot]) != kEmsOk) {
    EmsError(kEmsContextSaveFailed);
    return kNoContextSlot;
  }
  Context& c = state.contexts[slot];
  c.in_use = true;
  std::memcpy(c.frame, state.frame, sizeof state.frame);
  c.lru = state.lru;
  return static_cast<uint8_t>(slot);
}

void EmsRestoreContext(uint8_t slot) {
  if (!state.present) {
    EmsError(kEmsNotInUse);
    return;
  }
  if (slot < 1 || slot > kEmsHeapHandles || !state.contexts[slot].in_use ||
      state.driver->RestorePageMap(state.heap[slot]) != kEmsOk) {
    EmsError(kEmsContextRestoreFailed);
    return;
  }
  Context& c = state.contexts[slot];
  std::memcpy(state.frame, c.frame, sizeof state.frame);
  state.lru = c.lru;
  c.in_use = false;
  CheckFrame();
}

EmsErrorHook SetEmsErrorHook(EmsErrorHook hook) {
  std::swap(error_hook, hook);
  return hook;
}

EmsOutOfMemoryHook SetEmsOutOfMemoryHook(EmsOutOfMemoryHook hook) {
  std::swap(out_of_memory_hook, hook);
  return hook;
}

std::vector<EmsRun> EmsDirectoryRuns() {
  std::vector<EmsRun> runs;
  if (!state.present || !EnterDirectory()) return runs;
  for (int i = 0; i < RunCount(); ++i) runs.push_back(GetRun(i));
  LeaveDirectory();
  return runs;
}

int EmsHeapPages(int handle) {
  return state.present && handle >= 1 && handle <= kEmsHeapHandles ? state.heap_pages[handle] : 0;
}

}  // namespace velmora::store
