/*
 * Runs each test against both drivers through their shared interface, with a bool parameter
 * choosing which one is built. A test makes its own driver, allocates pages and maps them before
 * it touches memory through FramePage. The installed driver is left alone, so no state passes from
 * one test to the next.
 */
#include "platform/ems_driver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::platform {
namespace {

// Both drivers answer alike; only what a kept address shows differs.
class EmsDriverTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<EmsDriver> Make(EmsDriverSettings settings = {}) {
    return GetParam() ? MakeCheckingEmsDriver(settings) : MakeEmsDriver(settings);
  }
};

TEST_P(EmsDriverTest, EachMisuseGetsItsStatus) {
  EmsDriverSettings settings;
  settings.total_pages = 10;
  settings.handles = 3;
  auto d = Make(settings);
  uint16_t a = 0, b = 0, c = 0;
  EXPECT_EQ(d->AllocatePages(0, a), kEmsZeroPages);
  EXPECT_EQ(d->AllocatePages(11, a), kEmsTooFewPages);
  ASSERT_EQ(d->AllocatePages(6, a), kEmsOk);
  // Four pages are left of 10, so 5 is within the machine's total but over what is free.
  EXPECT_EQ(d->AllocatePages(5, b), kEmsTooFewFreePages);
  ASSERT_EQ(d->AllocatePages(1, b), kEmsOk);
  ASSERT_EQ(d->AllocatePages(1, c), kEmsOk);
  uint16_t d4 = 0;
  // Two pages are still free here; the three handles run out first.
  EXPECT_EQ(d->AllocatePages(1, d4), kEmsNoFreeHandles);
  uint16_t free_pages = 0, total = 0;
  ASSERT_EQ(d->GetUnallocatedPages(free_pages, total), kEmsOk);
  EXPECT_EQ(free_pages, 2);
  EXPECT_EQ(total, 10);

  EXPECT_EQ(d->MapPage(0, 0, 9), kEmsBadHandle);
  EXPECT_EQ(d->MapPage(0, 6, a), kEmsBadLogicalPage);
  EXPECT_EQ(d->MapPage(4, 0, a), kEmsBadPhysicalPage);
  EXPECT_EQ(d->RestorePageMap(a), kEmsNoSavedMap);
  ASSERT_EQ(d->SavePageMap(a), kEmsOk);
  EXPECT_EQ(d->SavePageMap(a), kEmsMapAlreadySaved);
  EXPECT_EQ(d->ReleaseHandle(a), kEmsMapContextSaved);
  // Restoring clears the saved map, which is what lets the release below succeed.
  ASSERT_EQ(d->RestorePageMap(a), kEmsOk);
  EXPECT_EQ(d->ReleaseHandle(a), kEmsOk);
  EXPECT_EQ(d->ReleaseHandle(a), kEmsBadHandle);
  // Handle 0 counts as in use, yet a release refuses it explicitly.
  EXPECT_EQ(d->ReleaseHandle(0), kEmsBadHandle);
  EXPECT_EQ(d->FreePages(), 8);

  // The countdown goes 2, 1, 0: the first call passes, the second fails, and the plan is then
  // dropped, so the third passes.
  d->FailCall(kEmsMapPage, 2, kEmsHardwareFailure);
  EXPECT_EQ(d->MapPage(0, 0, b), kEmsOk);
  EXPECT_EQ(d->MapPage(0, 0, b), kEmsHardwareFailure);
  EXPECT_EQ(d->MapPage(0, 0, b), kEmsOk);
}

TEST_P(EmsDriverTest, PagesKeepTheirContentsAcrossMappingsAndSavedMaps) {
  auto d = Make();
  uint16_t h = 0;
  ASSERT_EQ(d->AllocatePages(5, h), kEmsOk);
  for (uint16_t page = 0; page < 5; ++page) {
    // Page 4 wraps round to physical page 0 and displaces page 0, whose 'a' bytes must survive out
    // of the frame.
    ASSERT_EQ(d->MapPage(static_cast<uint8_t>(page % 4), page, h), kEmsOk);
    std::memset(d->FramePage(page % 4), 'a' + page, kEmsPageBytes);
  }
  // Frame now shows pages 4, 1, 2, 3.
  ASSERT_EQ(d->SavePageMap(h), kEmsOk);
  ASSERT_EQ(d->MapPage(1, 0, h), kEmsOk);
  EXPECT_EQ(d->FramePage(1)[kEmsPageBytes - 1], 'a');
  EXPECT_EQ(d->FramePage(0)[0], 'e');
  // Only physical page 1 differs from the saved map, so page 1 with its 'b' bytes replaces page 0
  // there.
  ASSERT_EQ(d->RestorePageMap(h), kEmsOk);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(d->FramePage(p)[100], "ebcd"[p]) << p;
}

TEST_P(EmsDriverTest, AnAddressKeptPastAMappingShowsWhatTheDriverPromises) {
  auto d = Make();
  uint16_t h = 0;
  ASSERT_EQ(d->AllocatePages(2, h), kEmsOk);
  ASSERT_EQ(d->MapPage(0, 0, h), kEmsOk);
  uint8_t* kept = d->FramePage(0);
  kept[0] = 'x';
  ASSERT_EQ(d->MapPage(0, 1, h), kEmsOk);
  d->FramePage(0)[0] = 'y';
  // The checking driver's frame shows the new page to the old address; the program's
  // switches a pointer, and the old address still reaches the old page.
  EXPECT_EQ(kept[0], GetParam() ? 'y' : 'x');
}

INSTANTIATE_TEST_SUITE_P(Drivers, EmsDriverTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Checking" : "Program"; });

}  // namespace
}  // namespace velmora::platform
