/*
 * Exercises the expanded-memory block heap against an installed driver whose page count, version
 * and failures the tests choose. A test installs a driver and starts the store on it, then takes,
 * maps and frees blocks, checking the packed block values, the directory's free runs and the
 * driver's free page count. Error codes reach the fixture through a hook and are compared as a
 * list, so the order of calls within a test matters. The driver must be in place before the store
 * starts, and the store shuts down before the driver goes.
 */
#include "store/ems_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

TEST_F(EmsHeapTest, WithoutAnErrorHookTheProgramHaltsWithTheMessage) {
  ASSERT_TRUE(SetUpWith(Pages(100)));
  SetEmsErrorHook(nullptr);
  // The block runs in a child process, so the store here stays intact for TearDown. The death test
  // matches only standard error, hence the dup2 that sends standard output there; the halt exits
  // with code 0.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        EmsFreeBlock(kNoEmsBlock, 64);
      },
      ::testing::ExitedWithCode(0), "\nEMSHeap: error 130\n");
}

}  // namespace
}  // namespace velmora::store
