#include "store/page_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/faults.h"
#include "store/filesets.h"
#include "store/index_file.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

using testing::ReadWholeFile;

class PageBufferTest : public testing::StoreTest {
 protected:
  // A buffer of the minimum size, in expanded memory when the machine has it.
  void SetUp() override {
    testing::StoreTest::SetUp();
    ExitStore();
    InitStore(false, kProgramHeapReserve, kMinBufferPages);
    ASSERT_TRUE(StoreOk);
  }
  // An index of `pages` empty pages on disk, none of them buffered.
  FileSet WithPages(int pages) {
    Make("Buf", 30, {{8, 0}});
    FileSet fs = Open("Buf");
    for (int i = 0; i < pages; ++i) {
      int32_t p = 0;
      Page* page = NewPage(fs, 1, &p);
      EXPECT_NE(page, nullptr);
      SetItemCount(page, 0);
      SetLeftChild(page, p);  // tells the pages apart on disk
      MarkPageDirty(page);
    }
    EXPECT_TRUE(FlushIndexes(fs, true));
    return fs;
  }
  // The page numbers held, most recently used first.
  std::vector<int32_t> Held() {
    std::vector<int32_t> held;
    BufferEntry* e = BufferHead()->Next;
    for (int i = 0; i < BufferPageCount(); ++i, e = e->Next)
      if (e->Owner != nullptr) held.push_back(e->PageNumber);
    return held;
  }
};

TEST_F(PageBufferTest, ProgramStartGivesExactlyEightNormalSlots) {
  ExitStore();
  testing::StopExpandedMemory();
  EXPECT_EQ(InitStore(false, kProgramHeapReserve, kProgramEmsPages), 8);
  EXPECT_EQ(BufferPageCount(), 8);
  EXPECT_EQ(InitStore(false, kProgramHeapReserve, kProgramEmsPages), 0);
  EXPECT_EQ(StoreError, kAlreadyInitialised);
}

TEST_F(PageBufferTest, AReserveAboveFreeMemoryFails) {
  ExitStore();
  EXPECT_EQ(InitStore(false, kMinimumModeBit + 0x200000, 0), 0);
  EXPECT_EQ(StoreError, kNoBufferPages);
  EXPECT_FALSE(StoreInitialised());
  EXPECT_EQ(BufferPageCount(), 0);
  // Without minimum mode the buffer takes what the reserve leaves.
  const int32_t slots = InitStore(false, 0, 0);
  EXPECT_TRUE(StoreOk);
  EXPECT_GT(slots, 8);
  EXPECT_EQ(slots, BufferPageCount());
}

TEST_F(PageBufferTest, LeastRecentlyUsedPageIsEvictedFirst) {
  FileSet fs = WithPages(9);
  for (int32_t p = 1; p <= 9; ++p) {
    Page* page = ReadPage(fs, 1, p);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(LeftChild(page), p);
  }
  EXPECT_EQ(Held(), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2}));
  ASSERT_NE(ReadPage(fs, 1, 1), nullptr);
  EXPECT_EQ(Held(), (std::vector<int32_t>{1, 9, 8, 7, 6, 5, 4, 3}));
  ASSERT_NE(ReadPage(fs, 1, 5), nullptr);  // a hit only moves it to the front
  EXPECT_EQ(Held(), (std::vector<int32_t>{5, 1, 9, 8, 7, 6, 4, 3}));
  CloseFileSet(fs);
}

TEST_F(PageBufferTest, DirtyVictimIsWrittenBeforeItsSlotIsReused) {
  FileSet fs = WithPages(9);
  Page* page = ReadPage(fs, 1, 1);
  SetLeftChild(page, 4242);
  MarkPageDirty(page);
  const int64_t at = PagePosition(fs, 1, 1);
  for (int32_t p = 2; p <= 8; ++p) ReadPage(fs, 1, p);
  EXPECT_NE(ReadWholeFile("Buf.IX").substr(static_cast<size_t>(at) + 2, 2), std::string("\x92\x10", 2));
  ReadPage(fs, 1, 9);  // evicts page 1
  EXPECT_EQ(ReadWholeFile("Buf.IX").substr(static_cast<size_t>(at) + 2, 2), std::string("\x92\x10", 2));
  EXPECT_EQ(LeftChild(ReadPage(fs, 1, 1)), 4242);
  CloseFileSet(fs);
}

TEST_F(PageBufferTest, ReleasedPageSlotIsTakenNext) {
  FileSet fs = WithPages(9);
  for (int32_t p = 1; p <= 8; ++p) ReadPage(fs, 1, p);
  Page* released = ReadPage(fs, 1, 4);
  ASSERT_TRUE(ReleasePage(fs, 1, released));
  EXPECT_EQ(Area(fs, 1).FirstFree, 4);
  EXPECT_EQ(Held(), (std::vector<int32_t>{8, 7, 6, 5, 3, 2, 1}));
  EXPECT_EQ(ReadPage(fs, 1, 9), released);  // the emptied slot, not page 1's
  EXPECT_EQ(Held(), (std::vector<int32_t>{9, 8, 7, 6, 5, 3, 2, 1}));
  CloseFileSet(fs);
}

TEST_F(PageBufferTest, FailedVictimWriteKeepsThePageAndItsChange) {
  FileSet fs = WithPages(9);
  Page* page = ReadPage(fs, 1, 1);
  SetLeftChild(page, 4242);
  MarkPageDirty(page);
  for (int32_t p = 2; p <= 8; ++p) ReadPage(fs, 1, p);
  platform::FaultPlan plan;
  plan.fail_write_at = 1;
  platform::SetFaultPlan(plan);
  EXPECT_EQ(ReadPage(fs, 1, 9), nullptr);
  EXPECT_EQ(StoreError, kDosFailure);
  platform::ClearFaults();
  ASSERT_EQ(BufferHead()->PageNumber, 1);
  EXPECT_TRUE(BufferHead()->Dirty);
  CloseFileSet(fs);  // the close writes it
  ASSERT_TRUE(StoreOk);
  fs = Open("Buf");
  EXPECT_EQ(LeftChild(ReadPage(fs, 1, 1)), 4242);
  CloseFileSet(fs);
}

}  // namespace
}  // namespace velmora::store
