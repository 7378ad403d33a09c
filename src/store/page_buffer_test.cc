#include "store/page_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "store/area_io.h"
#include "store/filesets.h"
#include "store/index_file.h"
#include "store/testing/store_fixture.h"
#include "store/testing/workload.h"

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
      Page* page = testing::NewPageOf(fs, 1, &p);
      EXPECT_NE(page, nullptr);
      SetItemCount(page, 0);
      SetLeftChild(page, p);  // tells the pages apart on disk
      MarkPageDirty(page);
    }
    EXPECT_TRUE(FlushIndexes(fs, true).ok());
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
    Page* page = testing::PageOf(fs, 1, p);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(LeftChild(page), p);
  }
  EXPECT_EQ(Held(), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2}));
  ASSERT_NE(testing::PageOf(fs, 1, 1), nullptr);
  EXPECT_EQ(Held(), (std::vector<int32_t>{1, 9, 8, 7, 6, 5, 4, 3}));
  ASSERT_NE(testing::PageOf(fs, 1, 5), nullptr);  // a hit only moves it to the front
  EXPECT_EQ(Held(), (std::vector<int32_t>{5, 1, 9, 8, 7, 6, 4, 3}));
  CloseFileSet(fs);
}

TEST_F(PageBufferTest, PagesOfOneNumberInOtherIndexesAndFileSetsAreToldApart) {
  Make("Two", 30, {{8, 0}, {8, 0}});
  FileSet sets[2] = {WithPages(1), Open("Two")};
  for (int k = 1; k <= 2; ++k) {
    int32_t p = 0;
    Page* page = testing::NewPageOf(sets[1], k, &p);
    ASSERT_EQ(p, 1);
    SetItemCount(page, 0);
    SetLeftChild(page, 10 * k);
    MarkPageDirty(page);
  }
  ASSERT_TRUE(FlushIndexes(sets[1], true).ok());
  struct Place {
    FileSet fs;
    int k;
    int32_t left_child;
  };
  const Place pages[] = {{sets[0], 1, 1}, {sets[1], 1, 10}, {sets[1], 2, 20}};
  Page* first[3] = {};
  for (int i = 0; i < 3; ++i) first[i] = testing::PageOf(pages[i].fs, pages[i].k, 1);
  for (int i = 0; i < 3; ++i) {
    Page* again = testing::PageOf(pages[i].fs, pages[i].k, 1);
    EXPECT_EQ(again, first[i]) << i;  // a hit: the same slot
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(LeftChild(again), pages[i].left_child) << i;
  }
  DropPages(sets[1]);  // emptied slots are no longer found
  EXPECT_EQ(Held(), (std::vector<int32_t>{1}));
  EXPECT_EQ(LeftChild(testing::PageOf(sets[1], 2, 1)), 20);
  EXPECT_EQ(Held(), (std::vector<int32_t>{1, 1}));
  CloseFileSet(sets[0]);
  CloseFileSet(sets[1]);
}

TEST_F(PageBufferTest, DirtyVictimIsWrittenBeforeItsSlotIsReused) {
  FileSet fs = WithPages(9);
  Page* page = testing::PageOf(fs, 1, 1);
  SetLeftChild(page, 4242);
  MarkPageDirty(page);
  const int64_t at = PagePosition(fs, 1, 1);
  for (int32_t p = 2; p <= 8; ++p) testing::PageOf(fs, 1, p);
  EXPECT_NE(ReadWholeFile("Buf.IX").substr(static_cast<size_t>(at) + 2, 2), std::string("\x92\x10", 2));
  testing::PageOf(fs, 1, 9);  // evicts page 1
  EXPECT_EQ(ReadWholeFile("Buf.IX").substr(static_cast<size_t>(at) + 2, 2), std::string("\x92\x10", 2));
  EXPECT_EQ(LeftChild(testing::PageOf(fs, 1, 1)), 4242);
  CloseFileSet(fs);
}

TEST_F(PageBufferTest, ReleasedPageSlotIsTakenNext) {
  FileSet fs = WithPages(9);
  for (int32_t p = 1; p <= 8; ++p) testing::PageOf(fs, 1, p);
  Page* released = testing::PageOf(fs, 1, 4);
  ASSERT_TRUE(ReleasePage(fs, 1, released).ok());
  EXPECT_EQ(Area(fs, 1).FirstFree, 4);
  EXPECT_EQ(Held(), (std::vector<int32_t>{8, 7, 6, 5, 3, 2, 1}));
  EXPECT_EQ(testing::PageOf(fs, 1, 9), released);  // the emptied slot, not page 1's
  EXPECT_EQ(Held(), (std::vector<int32_t>{9, 8, 7, 6, 5, 3, 2, 1}));
  CloseFileSet(fs);
}

TEST_F(PageBufferTest, FailedVictimWriteKeepsThePageAndItsChange) {
  FileSet fs = WithPages(9);
  Page* page = testing::PageOf(fs, 1, 1);
  SetLeftChild(page, 4242);
  MarkPageDirty(page);
  for (int32_t p = 2; p <= 8; ++p) testing::PageOf(fs, 1, p);
  platform::FaultPlan plan;
  plan.fail_write_at = 1;
  platform::SetFaultPlan(plan);
  EXPECT_EQ(testing::PageOf(fs, 1, 9), nullptr);
  EXPECT_EQ(StoreError, kDosFailure);
  platform::ClearFaults();
  ASSERT_EQ(BufferHead()->PageNumber, 1);
  EXPECT_TRUE(BufferHead()->Dirty);
  CloseFileSet(fs);  // the close writes it
  ASSERT_TRUE(StoreOk);
  fs = Open("Buf");
  EXPECT_EQ(LeftChild(testing::PageOf(fs, 1, 1)), 4242);
  CloseFileSet(fs);
}

// Fixed workloads, with and without save mode, over buffers of several shapes: the
// files they leave must be these bytes. What the buffer does inside (how it finds a
// page, how it keeps its order of use) decides which victim is written when, and so,
// without save mode, which stale bytes stay behind a page's items on disk; another
// choice of victim shows here as another checksum, even where every record and key
// reads back the same.
uint64_t Checksum(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
  return h;
}

class FileBytesTest : public testing::StoreTest {};

TEST_F(FileBytesTest, FixedWorkloadsLeaveTheSameFiles) {
  constexpr int64_t kNormalSlotBytes = 2472;  // a page and its entry, as the buffer counts them
  ExitStore();
  const auto fifty_normal_slots = static_cast<int32_t>(FreeNormalMemory() - 50 * kNormalSlotBytes);
  struct Case {
    const char* what;
    int32_t heap_reserve;
    uint16_t ems_pages;
    bool save_mode;
    // The buffer's slots as the machine gives them, and the index file they leave.
    std::vector<std::pair<int, uint64_t>> index_by_slots;
  };
  for (const Case& c : {
           Case{"the program's buffer, save mode", kProgramHeapReserve, kProgramEmsPages, true,
                {{8, 0x43a9cb51a504e402}, {300, 0x43a9cb51a504e402}}},
           Case{"the program's buffer, no save mode", kProgramHeapReserve, kProgramEmsPages, false,
                {{8, 0x68ba04cfb3d0059c}, {300, 0xa590bf584fbf6460}}},
           Case{"forty slots in expanded memory, no save mode", kProgramHeapReserve, 40, false,
                {{8, 0x68ba04cfb3d0059c}, {40, 0x08a7fbe4974ed868}}},
           Case{"fifty normal slots, no save mode", fifty_normal_slots, 0, false, {{50, 0x29a73005d38f09d5}}},
       }) {
    SCOPED_TRACE(c.what);
    ExitStore();
    InitStore(false, c.heap_reserve, c.ems_pages);
    ASSERT_TRUE(StoreOk);
    testing::MakeWorkFileSet();
    FileSet fs = Open(testing::kWorkName, c.save_mode);
    testing::Workload workload(29, 4000);
    for (int i = 0; i < 20000; ++i) {
      testing::StoreStep step = workload.Next();
      ASSERT_TRUE(testing::RunStep(fs, step)) << "step " << i << ": " << StoreError;
      workload.Ran(step);
      if (!c.save_mode && i % 7000 == 6999) {
        FlushFileSet(fs);
        ASSERT_TRUE(StoreOk);
      }
    }
    CloseFileSet(fs);
    ASSERT_TRUE(StoreOk);
    EXPECT_EQ(Checksum(ReadWholeFile("Work.DAT")), 0x72cc79973f72626fu);
    const auto expected = std::find_if(c.index_by_slots.begin(), c.index_by_slots.end(),
                                       [](const auto& known) { return known.first == BufferPageCount(); });
    ASSERT_NE(expected, c.index_by_slots.end()) << "no files recorded for " << BufferPageCount() << " slots";
    EXPECT_EQ(Checksum(ReadWholeFile("Work.IX")), expected->second) << BufferPageCount() << " slots";
  }
}

}  // namespace
}  // namespace velmora::store
