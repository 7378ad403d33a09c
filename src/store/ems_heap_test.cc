#include "store/ems_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ems_driver.h"

namespace velmora::store {
namespace {

using platform::EmsDriverSettings;

// A page of 16,384 bytes has 256 units of 64 bytes, so this size needs 38.06 units and takes 39.
constexpr uint32_t kSlotBytes = 2436;

// The page is counted from 0 within its handle, and start is the block's first unit within that
// page.
struct BlockPlace {
  int handle, page, start;
};
// Bits 8 to 15 are left out here; the error test sets one of them to make a two-part block. For
// example, 0x01000001 gives handle 1, page 1, start 0.
BlockPlace PlaceOf(EmsBlock b) {
  return {static_cast<int>(b & 0xFF), static_cast<int>(b >> 24), static_cast<int>((b >> 16) & 0xFF)};
}

// A machine with the driver the test describes, the store set up on it, and an error
// hook that notes each code and lets the program carry on.
class EmsHeapTest : public ::testing::Test {
 protected:
  // The driver goes in first because EmsSetUp looks for it. The result is EmsSetUp's own answer,
  // false when the store stays inactive.
  bool SetUpWith(EmsDriverSettings settings, bool checking = true, int32_t reserve = 0) {
    platform::InstallEmsDriver(checking ? platform::MakeCheckingEmsDriver(settings)
                                        : platform::MakeEmsDriver(settings));
    return EmsSetUp(reserve);
  }
  void SetUp() override {
    // Returning 0 is what lets the failing call return to the test instead of halting the program.
    SetEmsErrorHook([this](int code) {
      errors_.push_back(code);
      return 0;
    });
  }
  // The store gives its pages back while the driver is still installed. Both hooks are then
  // cleared, since their lambdas refer to this fixture or to a test's locals, which the next test
  // no longer has.
  void TearDown() override {
    EmsShutDown();
    SetEmsErrorHook(nullptr);
    SetEmsOutOfMemoryHook(nullptr);
    platform::RemoveEmsDriver();
  }
  // Valid only while a driver is installed. Call it afresh after each SetUpWith, which installs a
  // new one.
  platform::EmsDriver& Driver() { return *platform::InstalledEmsDriver(); }
  static EmsDriverSettings Pages(uint16_t total) {
    EmsDriverSettings s;
    s.total_pages = total;
    return s;
  }
  std::vector<int> errors_;
};

// Twelve pages are the least that work: one for each of the eight heap handles and four more. A
// reserve is subtracted first, so 20 pages less 9 leave 11 and the store stays inactive, while a
// reserve of -5 counts as 0.
TEST_F(EmsHeapTest, DetectionVersionAndFreePagesDecideWhetherTheStoreIsActive) {
  struct Case {
    const char* what;
    bool installed;
    const char* name;
    bool opens;
    uint8_t version;
    uint16_t pages;
    int32_t reserve;
    bool active;
  };
  for (const Case& c : {
           Case{"no driver", false, "EMMXXXX0", true, 0x40, 100, 0, false},
           Case{"version 3.1", true, "EMMXXXX0", true, 0x31, 100, 0, false},
           Case{"version 3.2", true, "EMMXXXX0", true, 0x32, 100, 0, true},
           Case{"header name wrong, device opens", true, "EMMQXXX0", true, 0x40, 100, 0, true},
           Case{"header name wrong, no device", true, "EMMQXXX0", false, 0x40, 100, 0, false},
           Case{"11 free pages", true, "EMMXXXX0", true, 0x40, 11, 0, false},
           Case{"12 free pages", true, "EMMXXXX0", true, 0x40, 12, 0, true},
           Case{"reserve leaves 11", true, "EMMXXXX0", true, 0x40, 20, 9, false},
           Case{"negative reserve is none", true, "EMMXXXX0", true, 0x40, 12, -5, true},
           Case{"the program's 2,060 pages", true, "EMMXXXX0", true, 0x40, 2060, 0, true},
       }) {
    EmsDriverSettings s = Pages(c.pages);
    s.device_name = c.name;
    s.answers_device_open = c.opens;
    s.version = c.version;
    // The case without a driver calls EmsSetUp directly, because SetUpWith would install one.
    const bool active = c.installed ? SetUpWith(s, false, c.reserve) : EmsSetUp(c.reserve);
    EXPECT_EQ(active, c.active) << c.what;
    EXPECT_EQ(EmsPresent(), c.active) << c.what;
    if (c.installed && !c.active) {
      EXPECT_EQ(Driver().FreePages(), c.pages) << c.what << ": nothing kept";
    }
    // Both steps run for inactive cases too, so that the next case starts on a bare machine.
    EmsShutDown();
    platform::RemoveEmsDriver();
  }
  // An inactive store is told by the return value alone; setting up raises no error code.
  EXPECT_TRUE(errors_.empty());
}

// Four pages are set aside before the division. With 23 free, 19 remain: two for each handle and
// three left over, which go to handles 6 to 8. A handle stops at 256 pages, so that a page number
// fits the block value's top byte.
TEST_F(EmsHeapTest, HeapPagesAreSharedOverEightHandlesTheLastOnesTakingTheRest) {
  struct Case {
    uint16_t free_pages;
    std::vector<int> pages;
  };
  for (const Case& c : {
           Case{12, {1, 1, 1, 1, 1, 1, 1, 1}},
           Case{23, {2, 2, 2, 2, 2, 3, 3, 3}},
           Case{100, {12, 12, 12, 12, 12, 12, 12, 12}},
           Case{2060, {256, 256, 256, 256, 256, 256, 256, 256}},  // capped at 2,048
           Case{4000, {256, 256, 256, 256, 256, 256, 256, 256}},
       }) {
    ASSERT_TRUE(SetUpWith(Pages(c.free_pages), false)) << c.free_pages;
    std::vector<int> pages;
    for (int h = 1; h <= kEmsHeapHandles; ++h) pages.push_back(EmsHeapPages(h));
    EXPECT_EQ(pages, c.pages) << c.free_pages;
    int total = 0;
    for (int p : pages) total += p;
    EXPECT_EQ(Driver().FreePages(), c.free_pages - total - 4) << c.free_pages;
    // A fresh heap has one free run for each page, so the directory's length equals the page
    // total.
    EXPECT_EQ(EmsDirectoryRuns().size(), static_cast<size_t>(total));
    EmsShutDown();
    EXPECT_EQ(Driver().FreePages(), c.free_pages) << "the exit step gives every page back";
    platform::RemoveEmsDriver();
  }
}

TEST_F(EmsHeapTest, SlotBlocksTakeThirtyNineUnitsSixToAPageFromItsHighEnd) {
  ASSERT_TRUE(SetUpWith(Pages(100)));
  std::vector<BlockPlace> places;
  for (int i = 0; i < 7; ++i) places.push_back(PlaceOf(EmsGetBlock(kSlotBytes)));
  // Each block is cut from the top of the free run: 256 - 39 = 217, then 217 - 39 = 178, and so on
  // down to 22. The 22 units left cannot hold another 39.
  const int starts[] = {217, 178, 139, 100, 61, 22};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(places[static_cast<size_t>(i)].handle, 1);
    EXPECT_EQ(places[static_cast<size_t>(i)].page, 0);
    EXPECT_EQ(places[static_cast<size_t>(i)].start, starts[i]);
  }
  EXPECT_EQ(places[6].page, 1) << "the seventh goes to the next page";
  EXPECT_EQ(places[6].start, 217);
  const EmsRun first = EmsDirectoryRuns()[0];
  EXPECT_EQ(first.page, 0);
  EXPECT_EQ(first.start_unit, 0);
  EXPECT_EQ(first.units, 22) << "234 of the page's 256 units are taken";
  EXPECT_TRUE(errors_.empty());
}

TEST_F(EmsHeapTest, FiveDifferentPagesMappedInTurnLeaveTheFirstAddressShowingAnother) {
  ASSERT_TRUE(SetUpWith(Pages(100)));
  std::vector<EmsBlock> blocks;  // one block in each of five pages
  // Six blocks fill a page, so every sixth one, starting with the first, opens a new page.
  for (int i = 0; i < 5 * 6; ++i) {
    const EmsBlock b = EmsGetBlock(kSlotBytes);
    if (i % 6 == 0) blocks.push_back(b);
  }
  std::vector<uint8_t*> addresses;
  for (size_t i = 0; i < blocks.size(); ++i) {
    addresses.push_back(EmsMapBlock(blocks[i]));
    // The fifth fill goes through the same address as the first, yet must land in the fifth
    // block's own page.
    std::memset(addresses.back(), static_cast<int>('A' + i), kSlotBytes);
  }
  EXPECT_EQ(addresses[4], addresses[0]) << "the fifth takes the least recently used physical page";
  EXPECT_EQ(addresses[0][0], 'E');
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(addresses[i][10], 'A' + i) << "the other four stay valid";
  // This mapping pushes out the second block's page, by now the least recently used, so the third
  // block's page stays where the next check expects it.
  EXPECT_EQ(EmsMapBlock(blocks[0])[0], 'A') << "mapped again, the first page is whole";
  // A page already in the frame only becomes the most recently used.
  EXPECT_EQ(EmsMapBlock(blocks[2]), addresses[2]);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(EmsHeapTest, FreedNeighboursMergeIntoOneRun) {
  ASSERT_TRUE(SetUpWith(Pages(100)));
  EmsBlock b[6];
  for (EmsBlock& block : b) block = EmsGetBlock(kSlotBytes);  // units 217, 178, 139, 100, 61, 22 of page 0
  // Sorted by start, so that the expected lists do not depend on the directory's own order.
  const auto page_zero_runs = [] {
    std::vector<std::pair<int, int>> runs;  // start, units
    for (const EmsRun& r : EmsDirectoryRuns())
      if (r.handle == 1 && r.page == 0) runs.emplace_back(r.start_unit, r.units);
    std::sort(runs.begin(), runs.end());
    return runs;
  };
  // Units 178 to 216 and then 139 to 177 come free, making one run of 78 from 139. Unit 217 is
  // still taken, so the run ends there.
  EmsFreeBlock(b[1], kSlotBytes);
  EmsFreeBlock(b[2], kSlotBytes);
  EXPECT_EQ(page_zero_runs(), (std::vector<std::pair<int, int>>{{0, 22}, {139, 78}}));
  EmsFreeBlock(b[5], kSlotBytes);  // joins the run below it
  EXPECT_EQ(page_zero_runs(), (std::vector<std::pair<int, int>>{{0, 61}, {139, 78}}));
  EmsFreeBlock(b[3], kSlotBytes);  // joins the run above it
  // The free runs are now 0 to 60 and 100 to 216; this block's units 61 to 99 join them into 217
  // units from 0.
  EmsFreeBlock(b[4], kSlotBytes);  // closes the gap: runs on both sides become one
  EXPECT_EQ(page_zero_runs(), (std::vector<std::pair<int, int>>{{0, 217}}));
  EmsFreeBlock(b[0], kSlotBytes);
  EXPECT_EQ(page_zero_runs(), (std::vector<std::pair<int, int>>{{0, 256}}));
  EXPECT_EQ(EmsDirectoryRuns().size(), 96u) << "one run per heap page again";
  EXPECT_EQ(PlaceOf(EmsGetBlock(kSlotBytes)).start, 217);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(EmsHeapTest, SavedContextsPutBackTheFrameAndTheirOwnLruOrder) {
  ASSERT_TRUE(SetUpWith(Pages(100)));
  std::vector<EmsBlock> blocks;
  for (int i = 0; i < 8 * 6; ++i) {
    const EmsBlock b = EmsGetBlock(kSlotBytes);
    if (i % 6 == 0) blocks.push_back(b);
  }
  for (int i = 0; i < 4; ++i) std::memset(EmsMapBlock(blocks[static_cast<size_t>(i)]), 'a' + i, 16);
  // The page is already in the frame, so this returns its address and makes it the most recently
  // used before the save.
  uint8_t* first = EmsMapBlock(blocks[0]);
  const uint8_t slot = EmsSaveContext();
  ASSERT_NE(slot, kNoContextSlot);
  // Four other pages take over all four physical pages, so nothing the caller had mapped remains
  // visible.
  for (int i = 4; i < 8; ++i) EmsMapBlock(blocks[static_cast<size_t>(i)]);
  EXPECT_NE(first[0], 'a');
  EmsRestoreContext(slot);
  EXPECT_EQ(first[0], 'a') << "the caller's page is back where it was";
  // Restoring the driver's map alone would not do: the store's own record of what is mapped must
  // return with it, or this call could choose another physical page.
  EXPECT_EQ(EmsMapBlock(blocks[0]), first) << "and the frame table knows it";
  EXPECT_TRUE(errors_.empty());
}

// Each error where it arises; the hook lets the program carry on, and the call answers
// that it did nothing.
TEST_F(EmsHeapTest, EachErrorCodeWhereItArises) {
  ASSERT_FALSE(EmsSetUp(0));
  EXPECT_EQ(EmsGetBlock(64), kNoEmsBlock);
  // A well-formed block value, so the refusal comes from the inactive store and not from the
  // argument.
  EXPECT_EQ(EmsMapBlock(0x01000001), nullptr);
  EXPECT_EQ(EmsSaveContext(), kNoContextSlot);
  EXPECT_EQ(errors_, (std::vector<int>{50, 50, 50}));
  errors_.clear();

  ASSERT_TRUE(SetUpWith(Pages(100)));
  const EmsBlock block = EmsGetBlock(kSlotBytes);
  EXPECT_EQ(EmsGetBlock(kEmsLargestBlock + 1), kNoEmsBlock);
  EmsFreeBlock(kNoEmsBlock, 64);
  EmsFreeBlock(block, kEmsLargestBlock + 1);
  EmsFreeBlock(block, 20000);               // a one-part block freed as a large one
  EmsFreeBlock(block | 0x0200, kSlotBytes);  // a two-part block freed as a small one
  // The size limit gives 120 for getting and freeing alike, a missing block 130, and a size that
  // disagrees with the block's number of parts 131 or 132.
  EXPECT_EQ(errors_, (std::vector<int>{120, 130, 120, 131, 132}));
  errors_.clear();

  // The nth call of the function, counted from FailCall on, is the one that fails. One EmsGetBlock
  // makes at least two saves and two restores, and each of these four has its own code.
  struct DriverFailure {
    uint8_t function;
    int nth;
    int code;
  };
  // The directory's switches, each on a fresh machine: a failed switch back leaves the
  // directory work unusable, as the halt that normally follows assumes.
  for (const DriverFailure& f : {
           DriverFailure{platform::kEmsSavePageMap, 1, 100},
           DriverFailure{platform::kEmsRestorePageMap, 1, 101},
           DriverFailure{platform::kEmsSavePageMap, 2, 102},
           DriverFailure{platform::kEmsRestorePageMap, 2, 103},
       }) {
    EmsShutDown();
    ASSERT_TRUE(SetUpWith(Pages(100)));
    // Armed after the set-up, so that calls made while starting the store are not counted.
    Driver().FailCall(f.function, f.nth, platform::kEmsSoftwareFailure);
    EmsGetBlock(64);
    EXPECT_EQ(errors_, std::vector<int>{f.code});
    errors_.clear();
  }
  EmsShutDown();
  ASSERT_TRUE(SetUpWith(Pages(100)));
  const EmsBlock block_again = EmsGetBlock(kSlotBytes);
  // A fresh heap hands out the same first place, which lets the old block value be used below.
  ASSERT_EQ(block_again, block);
  Driver().FailCall(platform::kEmsMapPage, 1, platform::kEmsHardwareFailure);
  EXPECT_EQ(EmsMapBlock(block), nullptr);
  EXPECT_NE(EmsMapBlock(block), nullptr) << "the next mapping works";
  Driver().FailCall(platform::kEmsSavePageMap, 1, platform::kEmsSoftwareFailure);
  EXPECT_EQ(EmsSaveContext(), kNoContextSlot);
  EmsRestoreContext(3);  // a slot not in use
  std::vector<uint8_t> slots;
  // There are eight context slots: the ninth save fails with 111 without any driver failure.
  for (int i = 0; i < 9; ++i) slots.push_back(EmsSaveContext());
  EXPECT_EQ(slots.back(), kNoContextSlot);
  Driver().FailCall(platform::kEmsRestorePageMap, 1, platform::kEmsSoftwareFailure);
  EmsRestoreContext(slots[0]);
  // In order: the failed mapping, the failed save, the unused slot, the ninth save and the failed
  // restore. The last shares 112 with the unused slot.
  EXPECT_EQ(errors_, (std::vector<int>{145, 110, 112, 111, 112}));
}

TEST_F(EmsHeapTest, OutOfMemoryHookAnswersGiveUpSearchAgainOrError) {
  ASSERT_TRUE(SetUpWith(Pages(12)));  // 8 heap pages of 256 units
  std::vector<EmsBlock> pages;
  // Each block takes all 256 units of a page, so eight of them leave no free run at all.
  for (int i = 0; i < 8; ++i) pages.push_back(EmsGetBlock(16384));
  EXPECT_EQ(EmsGetBlock(64), kNoEmsBlock) << "no hook: simply none";
  int answer = 1;
  SetEmsOutOfMemoryHook([&](uint32_t size) {
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(EmsMapBlock(pages[0]), nullptr);  // mapping is refused meanwhile
    // Freeing is allowed inside the hook although mapping is not. Answer 2 asks for another
    // search, which would find the same full heap unless something was freed first.
    if (answer == 2) EmsFreeBlock(pages[7], 16384);
    return answer;
  });
  EXPECT_EQ(EmsGetBlock(64), kNoEmsBlock);
  answer = 0;
  EXPECT_EQ(EmsGetBlock(64), kNoEmsBlock);
  answer = 2;
  EXPECT_NE(EmsGetBlock(64), kNoEmsBlock) << "the hook made room";
  // Each hook call adds a 60 for its refused mapping. Answer 1 gives up silently, answer 0 adds
  // 121, and answer 2 succeeds.
  EXPECT_EQ(errors_, (std::vector<int>{60, 60, 121, 60}));
}

// The program cannot go on: it ends as a failure does, with exit code 1 (0 would tell
// whoever runs it that it ended normally).
TEST_F(EmsHeapTest, WithoutAnErrorHookTheProgramHaltsWithTheMessage) {
  ASSERT_TRUE(SetUpWith(Pages(100)));
  SetEmsErrorHook(nullptr);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        EmsFreeBlock(kNoEmsBlock, 64);
      },
      ::testing::ExitedWithCode(1), "\nEMSHeap: error 130\n");
}


// ---- blocks over 16 KB ----

constexpr uint32_t kPageBytes = 16384;

// A byte for each place of a block: a part written or read at the wrong offset, or a
// page seen where another should be, shows as wrong bytes.
uint8_t PatternByte(uint32_t at, int seed) { return static_cast<uint8_t>(at * 31 + at / 251 + seed * 7); }

// Writes or checks a block whole through EmsMapBlock's two addresses.
bool FillBlock(EmsBlock block, uint32_t size, int seed, bool check) {
  uint8_t* tail = nullptr;
  uint8_t* first = EmsMapBlock(block, tail);
  if (first == nullptr || (size > kPageBytes) != (tail != nullptr)) return false;
  bool same = true;
  for (uint32_t at = 0; at < size; ++at) {
    uint8_t& byte = at < kPageBytes ? first[at] : tail[at - kPageBytes];
    if (check) {
      same = same && byte == PatternByte(at, seed);
    } else {
      byte = PatternByte(at, seed);
    }
  }
  return same;
}
bool WriteBlock(EmsBlock block, uint32_t size, int seed) { return FillBlock(block, size, seed, false); }
bool ReadsBack(EmsBlock block, uint32_t size, int seed) { return FillBlock(block, size, seed, true); }

std::vector<std::pair<int, int>> RunsOf(int handle, int page) {  // start, units
  std::vector<std::pair<int, int>> runs;
  for (const EmsRun& r : EmsDirectoryRuns())
    if (r.handle == handle && r.page == page) runs.emplace_back(r.start_unit, r.units);
  std::sort(runs.begin(), runs.end());
  return runs;
}

TEST_F(EmsHeapTest, LargeBlocksAreAWholePageThenTheStartOfThatPageInAnotherHandle) {
  ASSERT_TRUE(SetUpWith(Pages(12)));  // eight handles of one page each
  std::vector<EmsBlock> slots;
  for (int i = 0; i < 6; ++i) slots.push_back(EmsGetBlock(kSlotBytes));  // handle 1 keeps units 0..21
  const EmsBlock big = EmsGetBlock(17000);                                // 266 units: a page and 10
  const BlockPlace place = PlaceOf(big);
  EXPECT_EQ(place.handle, 2) << "the first whole page";
  EXPECT_EQ(place.page, 0);
  EXPECT_EQ(place.start, 0);
  EXPECT_EQ((big >> 8) & 0xFF, 1u) << "the second part shares the slots' page";
  EXPECT_EQ(RunsOf(1, 0), (std::vector<std::pair<int, int>>{{10, 12}})) << "taken from the low end";
  EXPECT_TRUE(RunsOf(2, 0).empty());

  const EmsBlock largest = EmsGetBlock(kEmsLargestBlock);  // two whole pages
  const int first = PlaceOf(largest).handle, second = static_cast<int>((largest >> 8) & 0xFF);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(RunsOf(first, 0).empty());
  EXPECT_TRUE(RunsOf(second, 0).empty());

  // Three whole pages left for one-part blocks, then one: its page has no partner,
  // since handle 1's free run no longer begins its page.
  std::vector<EmsBlock> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(EmsGetBlock(kPageBytes));
  EXPECT_EQ(EmsGetBlock(16385), kNoEmsBlock);
  SetEmsOutOfMemoryHook([&](uint32_t size) {
    EXPECT_EQ(size, 20000u);
    EmsFreeBlock(pages.back(), kPageBytes);
    pages.pop_back();
    return 2;
  });
  const EmsBlock after_hook = EmsGetBlock(20000);
  EXPECT_NE(after_hook, kNoEmsBlock) << "two whole pages after the hook made room";
  SetEmsOutOfMemoryHook(nullptr);

  // Everything back, in no particular order: one whole run per page again.
  EmsFreeBlock(big, 17000);
  EmsFreeBlock(after_hook, 20000);
  for (EmsBlock b : slots) EmsFreeBlock(b, kSlotBytes);
  EmsFreeBlock(largest, kEmsLargestBlock);
  for (EmsBlock b : pages) EmsFreeBlock(b, kPageBytes);
  for (int h = 1; h <= kEmsHeapHandles; ++h)
    EXPECT_EQ(RunsOf(h, 0), (std::vector<std::pair<int, int>>{{0, 256}})) << "handle " << h;
  EXPECT_EQ(EmsDirectoryRuns().size(), 8u);
  EXPECT_TRUE(errors_.empty());
}

// Over both drivers: the checking one shows any page seen where another should be.
TEST_F(EmsHeapTest, LargeBlocksReadBackWholeWhileOtherBlocksAreMappedFreedAndMerged) {
  for (const bool checking : {true, false}) {
    SCOPED_TRACE(checking ? "checking driver" : "program's driver");
    ASSERT_TRUE(SetUpWith(Pages(12), checking));
    std::vector<EmsBlock> slots;  // six in handle 1's page, the seventh in handle 2's
    for (int i = 0; i < 7; ++i) slots.push_back(EmsGetBlock(kSlotBytes));
    const EmsBlock kb20 = EmsGetBlock(20480);  // its second part shares the seventh slot's page
    const EmsBlock kb32 = EmsGetBlock(kEmsLargestBlock);
    ASSERT_EQ((kb20 >> 8) & 0xFF, 2u);
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_TRUE(WriteBlock(slots[i], kSlotBytes, static_cast<int>(i)));
    ASSERT_TRUE(WriteBlock(kb20, 20480, 100));
    uint8_t* kb20_tail = nullptr;
    EmsMapBlock(kb20, kb20_tail);
    EXPECT_EQ(EmsMapBlock(slots[6]), kb20_tail + 217 * kEmsUnitBytes) << "the second part is its page's start";
    for (size_t i = 0; i < slots.size(); i += 2) ASSERT_TRUE(ReadsBack(slots[i], kSlotBytes, static_cast<int>(i)));
    ASSERT_TRUE(WriteBlock(kb32, kEmsLargestBlock, 200));
    uint8_t* tail = nullptr;
    uint8_t* at = EmsMapBlock(kb32, tail);
    EXPECT_TRUE(at == Driver().FramePage(0) || at == Driver().FramePage(2)) << "an even physical page";
    if (checking) {
      EXPECT_EQ(tail, at + kPageBytes) << "one run of 32 KB in the frame";
    }

    // Two neighbours freed and merged, their units taken again by two new slots.
    EmsFreeBlock(slots[1], kSlotBytes);
    EmsFreeBlock(slots[2], kSlotBytes);
    ASSERT_EQ(RunsOf(1, 0), (std::vector<std::pair<int, int>>{{0, 22}, {139, 78}}));
    slots[1] = EmsGetBlock(kSlotBytes);
    slots[2] = EmsGetBlock(kSlotBytes);
    ASSERT_TRUE(WriteBlock(slots[1], kSlotBytes, 1));
    ASSERT_TRUE(WriteBlock(slots[2], kSlotBytes, 2));

    EXPECT_TRUE(ReadsBack(kb20, 20480, 100));
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_TRUE(ReadsBack(slots[i], kSlotBytes, static_cast<int>(i))) << i;
    EXPECT_TRUE(ReadsBack(kb32, kEmsLargestBlock, 200));
    EXPECT_TRUE(ReadsBack(kb20, 20480, 100));
    EXPECT_TRUE(errors_.empty());
    EmsShutDown();
    platform::RemoveEmsDriver();
  }
}

// Wherever the frame holds the block's pages, its first page lands in an even physical
// page, every page mapped before keeps its contents, and a page moved to make room keeps
// its age: the next page mapped takes the page used longest ago.
TEST_F(EmsHeapTest, ALargeBlockLandsInAnEvenPhysicalPageWhereverItsPagesWere) {
  // Blocks: 's' a slot in the large block's second page, 'X' a one-part page freed just
  // before the large block takes it as its first page, '1'..'3' pages of their own.
  struct Case {
    const char* mapped_before;  // in this order, from a fresh frame
    int even;                   // where the large block's first page is then shown
    int next;                   // the physical page the next new page takes
  };
  for (const Case& c : {
           Case{"", 0, 2},
           Case{"1", 2, 1},     // the pair without the page used last
           Case{"s", 0, 2},     // its second page moves from 0 to 1
           Case{"1s", 0, 2},    // its second page is at 1 already
           Case{"1X", 0, 2},    // its first page was left at the odd page 1
           Case{"X1s", 0, 3},   // 1 is given up at 1 and shown where s's page was, at 2
           Case{"1Xs", 0, 3},   // both pages move; 1 goes to 2
           Case{"123s", 2, 0},  // its second page stays at 3
           Case{"1X2s", 2, 0},  // its second page stays at 3; 2 goes to 1
           Case{"s21X", 2, 1},  // 1 goes to 0, still newer than 2
       }) {
    SCOPED_TRACE(std::string("mapped before: ") + c.mapped_before);
    ASSERT_TRUE(SetUpWith(Pages(12)));
    const EmsBlock slot = EmsGetBlock(kSlotBytes);      // handle 1, units 217..
    const EmsBlock freed_page = EmsGetBlock(kPageBytes);  // handle 2
    std::vector<EmsBlock> own;
    for (int i = 0; i < 6; ++i) own.push_back(EmsGetBlock(kPageBytes));
    struct Written {
      EmsBlock block;
      uint32_t size;
      char seed;
    };
    std::vector<Written> written;
    for (const char* step = c.mapped_before; *step != '\0'; ++step) {
      const EmsBlock b = *step == 's' ? slot : *step == 'X' ? freed_page : own[static_cast<size_t>(*step - '1')];
      const uint32_t size = *step == 's' ? kSlotBytes : kPageBytes;
      ASSERT_TRUE(WriteBlock(b, size, *step));
      if (*step != 'X') written.push_back({b, size, *step});
    }
    EmsFreeBlock(freed_page, kPageBytes);
    const EmsBlock large = EmsGetBlock(20480);
    ASSERT_EQ(PlaceOf(large).handle, 2);
    ASSERT_EQ((large >> 8) & 0xFF, 1u);
    uint8_t* tail = nullptr;
    uint8_t* at = EmsMapBlock(large, tail);
    EXPECT_EQ(at, Driver().FramePage(c.even));
    EXPECT_EQ(tail, Driver().FramePage(c.even + 1));
    ASSERT_TRUE(WriteBlock(large, 20480, 99));
    EXPECT_EQ(EmsMapBlock(own[5]), Driver().FramePage(c.next));
    for (const Written& w : written) EXPECT_TRUE(ReadsBack(w.block, w.size, w.seed)) << w.seed;
    EXPECT_TRUE(ReadsBack(large, 20480, 99));
    EXPECT_TRUE(errors_.empty());
    EmsShutDown();
    platform::RemoveEmsDriver();
  }
}

// Failed mappings leave physical pages that show nothing the store knows of. A page of
// the block shown outside its pair then has no page given up to take its place, and
// takes a heap page the frame does not show, so that no page is seen twice.
TEST_F(EmsHeapTest, ALargeBlockLandsSoundlyAfterFailedMappingsLeftGapsInTheFrame) {
  ASSERT_TRUE(SetUpWith(Pages(12)));
  const EmsBlock slot = EmsGetBlock(kSlotBytes);
  const EmsBlock freed_page = EmsGetBlock(kPageBytes);
  std::vector<EmsBlock> own;
  for (int i = 0; i < 6; ++i) own.push_back(EmsGetBlock(kPageBytes));
  ASSERT_TRUE(WriteBlock(own[0], kPageBytes, 1));      // physical page 0
  ASSERT_TRUE(WriteBlock(freed_page, kPageBytes, 0));  // 1
  ASSERT_TRUE(WriteBlock(slot, kSlotBytes, 2));        // 2
  ASSERT_TRUE(WriteBlock(own[1], kPageBytes, 3));      // 3
  for (const EmsBlock b : {own[0], freed_page, slot}) EmsMapBlock(b);  // 3 is now the oldest
  Driver().FailCall(platform::kEmsMapPage, 1, platform::kEmsHardwareFailure);
  EXPECT_EQ(EmsMapBlock(own[2]), nullptr);  // physical page 3 shows nothing known
  EmsFreeBlock(own[4], kPageBytes);
  EmsFreeBlock(own[5], kPageBytes);
  const EmsBlock other_large = EmsGetBlock(kEmsLargestBlock);
  Driver().FailCall(platform::kEmsMapPage, 1, platform::kEmsHardwareFailure);
  EXPECT_EQ(EmsMapBlock(other_large), nullptr);  // nor does 0
  EXPECT_EQ(errors_, (std::vector<int>{145, 146}));
  errors_.clear();

  EmsFreeBlock(freed_page, kPageBytes);
  const EmsBlock large = EmsGetBlock(20480);  // its pages at 1 and 2
  ASSERT_EQ(large & 0xFFFF, 0x0102u);
  uint8_t* tail = nullptr;
  EXPECT_EQ(EmsMapBlock(large, tail), Driver().FramePage(0));
  ASSERT_TRUE(WriteBlock(large, 20480, 9));
  for (int i = 2; i < 4; ++i) ASSERT_TRUE(WriteBlock(own[static_cast<size_t>(i)], kPageBytes, 10 + i));
  EXPECT_TRUE(ReadsBack(own[0], kPageBytes, 1));
  EXPECT_TRUE(ReadsBack(slot, kSlotBytes, 2));
  EXPECT_TRUE(ReadsBack(own[1], kPageBytes, 3));
  EXPECT_TRUE(ReadsBack(large, 20480, 9));
  EXPECT_NE(EmsMapBlock(other_large), nullptr);
  EXPECT_TRUE(ReadsBack(large, 20480, 9));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(EmsHeapTest, BothPagesOfAMappedLargeBlockAreTheMostRecentlyUsed) {
  EmsDriverSettings settings = Pages(12);
  int map_calls = 0;
  settings.on_call = [&](uint8_t function) { map_calls += function == platform::kEmsMapPage ? 1 : 0; };
  ASSERT_TRUE(SetUpWith(settings));
  const EmsBlock large = EmsGetBlock(20480);
  std::vector<EmsBlock> own;
  for (int i = 0; i < 3; ++i) own.push_back(EmsGetBlock(kPageBytes));
  ASSERT_TRUE(WriteBlock(large, 20480, 1));
  ASSERT_TRUE(WriteBlock(own[0], kPageBytes, 2));
  ASSERT_TRUE(WriteBlock(own[1], kPageBytes, 3));  // the two go to the other pair
  map_calls = 0;
  EXPECT_TRUE(ReadsBack(large, 20480, 1));
  EXPECT_EQ(map_calls, 0) << "still in place: nothing to map";
  ASSERT_TRUE(WriteBlock(own[2], kPageBytes, 4));  // takes the page used longest ago
  EXPECT_TRUE(ReadsBack(own[1], kPageBytes, 3));
  EXPECT_EQ(map_calls, 1);
  EXPECT_TRUE(ReadsBack(large, 20480, 1));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(EmsHeapTest, LargeBlockErrorsWhereTheyArise) {
  ASSERT_TRUE(SetUpWith(Pages(12)));
  const EmsBlock large = EmsGetBlock(20480);  // handle 1's page, then handle 2's
  ASSERT_EQ(large, 0x00000201u);
  // References no two-part block has: freeing reports 130; mapping gives nothing.
  for (const EmsBlock bad : {EmsBlock{0x00000901}, EmsBlock{0x00000101}, EmsBlock{0x00100201}, EmsBlock{0x01000201}}) {
    EmsFreeBlock(bad, 20480);
    EXPECT_EQ(EmsMapBlock(bad), nullptr) << std::hex << bad;
  }
  EXPECT_EQ(errors_, (std::vector<int>{130, 130, 130, 130}));
  errors_.clear();
  EmsFreeBlock(large, kPageBytes);  // a large block freed with a one-part size
  EmsFreeBlock(large & 0xFFFF00FF, 20480);
  EXPECT_EQ(errors_, (std::vector<int>{132, 131}));
  errors_.clear();

  // A failed mapping call while the two pages are put in place: the first page moving
  // from physical page 1 to 0, the second page from 2 to 1, or the page given up at 0
  // moving to 2.
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    EmsShutDown();
    ASSERT_TRUE(SetUpWith(Pages(12)));
    const EmsBlock slot = EmsGetBlock(kSlotBytes);
    const EmsBlock freed_page = EmsGetBlock(kPageBytes);
    std::vector<EmsBlock> own;  // every other page, so that the freed one is the only whole page
    for (int i = 0; i < 6; ++i) own.push_back(EmsGetBlock(kPageBytes));
    ASSERT_TRUE(WriteBlock(own[0], kPageBytes, 1));      // physical page 0
    ASSERT_TRUE(WriteBlock(freed_page, kPageBytes, 0));  // 1
    ASSERT_TRUE(WriteBlock(slot, kSlotBytes, 2));        // 2
    EmsFreeBlock(freed_page, kPageBytes);
    const EmsBlock two_parts = EmsGetBlock(20480);
    ASSERT_EQ(two_parts & 0xFFFF, 0x0102u);
    Driver().FailCall(platform::kEmsMapPage, nth, platform::kEmsHardwareFailure);
    EXPECT_EQ(EmsMapBlock(two_parts), nullptr);
    EXPECT_EQ(errors_, std::vector<int>{146});
    errors_.clear();
    EXPECT_TRUE(WriteBlock(two_parts, 20480, 3)) << "the next mapping works";
    EXPECT_TRUE(ReadsBack(two_parts, 20480, 3));
    EXPECT_TRUE(errors_.empty());
  }
}

}  // namespace
}  // namespace velmora::store
