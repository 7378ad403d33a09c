#include <gtest/gtest.h>

#include <string>

#include "platform/ems_driver.h"
#include "store/ems_heap.h"
#include "store/filesets.h"
#include "store/integrity.h"
#include "store/page_buffer.h"
#include "store/testing/store_fixture.h"
#include "store/testing/workload.h"

namespace velmora::store {
namespace {

using testing::ReadWholeFile;

// The store started by the program's InitStore on the machine a test describes.
class ExpandedBufferTest : public testing::StoreTest {
 protected:
  int32_t StartOn(platform::EmsDriverSettings settings, bool checking = true) {
    ExitStore();
    testing::StopExpandedMemory();
    platform::InstallEmsDriver(checking ? platform::MakeCheckingEmsDriver(settings)
                                        : platform::MakeEmsDriver(settings));
    EmsSetUp(0);
    return InitStore(false, kProgramHeapReserve, kProgramEmsPages);
  }
  static platform::EmsDriverSettings Pages(uint16_t total) {
    platform::EmsDriverSettings s;
    s.total_pages = total;
    return s;
  }
  void RunWorkload(int steps) {
    testing::MakeWorkFileSet();
    FileSet fs = nullptr;
    OpenFileSet(fs, testing::kWorkName, {.save_mode = true});
    ASSERT_TRUE(StoreOk) << StoreError;
    testing::Workload workload(17, 3000);
    for (int i = 0; i < steps; ++i) {
      testing::StoreStep step = workload.Next();
      ASSERT_TRUE(testing::RunStep(fs, step)) << "step " << i << ": " << StoreError;
      workload.Ran(step);
    }
    const IntegrityReport report = CheckFileSet(fs);
    EXPECT_TRUE(report.Clean()) << report.problems.front();
    CloseFileSet(fs);
    ASSERT_TRUE(StoreOk);
  }
};

TEST_F(ExpandedBufferTest, ProgramStartTakesWhatExpandedMemoryOffersUpToThreeHundredSlots) {
  struct Case {
    const char* what;
    uint16_t pages;
    uint8_t version;
    int32_t result;
  };
  for (const Case& c : {
           Case{"the program's driver", 2060, 0x40, 300 << 16},
           Case{"nine heap pages hold 54 slots", 13, 0x40, 54 << 16},
           Case{"version 3.1: normal memory only", 2060, 0x31, 8},
           Case{"too few free pages: normal memory only", 11, 0x40, 8},
       }) {
    platform::EmsDriverSettings s = Pages(c.pages);
    s.version = c.version;
    EXPECT_EQ(StartOn(s, false), c.result) << c.what;
    EXPECT_EQ(BufferPageCount(), (c.result >> 16) + (c.result & 0xFFFF)) << c.what;
    EXPECT_EQ(BufferUsesExpandedMemory(), c.result > 8) << c.what;
    int in_expanded = 0;
    BufferEntry* e = BufferHead();
    for (int i = 0; i < BufferPageCount(); ++i, e = e->Next) in_expanded += e->InExpandedMemory ? 1 : 0;
    EXPECT_EQ(in_expanded, c.result >> 16) << c.what;
  }
  // Fewer than 8 slots in expanded memory: normal memory makes up the 8.
  StartOn(Pages(100));
  ExitStore();
  EXPECT_EQ(InitStore(false, kProgramHeapReserve, 5), (5 << 16) + 3);
}

TEST_F(ExpandedBufferTest, StopGivesEverySlotBackToExpandedMemory) {
  ASSERT_EQ(StartOn(Pages(100)), 300 << 16);
  const size_t runs_in_use = EmsDirectoryRuns().size();
  ExitStore();
  EXPECT_EQ(EmsDirectoryRuns().size(), 96u) << "one whole run per heap page, from " << runs_in_use;
  EXPECT_EQ(InitStore(false, kProgramHeapReserve, kProgramEmsPages), 300 << 16);
}

TEST_F(ExpandedBufferTest, FilesAreTheSameBytesWithAndWithoutTheDriver) {
  ASSERT_EQ(StartOn(Pages(2060)), 300 << 16);
  RunWorkload(6000);
  std::string with[3];
  const char* kFiles[] = {"Work.DAT", "Work.IX", "Work.DIA"};
  for (int i = 0; i < 3; ++i) with[i] = ReadWholeFile(kFiles[i]);
  ExitStore();
  testing::StopExpandedMemory();
  for (const char* f : kFiles) std::remove(f);
  ASSERT_EQ(InitStore(false, kProgramHeapReserve, kProgramEmsPages), 8);
  RunWorkload(6000);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadWholeFile(kFiles[i]) == with[i]) << kFiles[i];
  EXPECT_GT(with[1].size(), 20u * 2244) << "more pages than 8 slots hold (rows of 2,244 bytes)";
}

// An operation started from inside another one (here from the driver, as an interrupt
// would) is refused, and the refusal leaves the running operation its busy flag.
TEST_F(ExpandedBufferTest, AnOperationStartedWhileAnotherRunsFailsWith10446) {
  FileSet fs = nullptr;
  bool armed = false;
  std::vector<int> nested;
  platform::EmsDriverSettings s = Pages(100);
  s.on_call = [&](uint8_t function) {
    if (!armed || function != platform::kEmsMapPage) return;
    armed = false;
    for (int i = 0; i < 2; ++i) {
      RecordNumber n = 0;
      FindKey(fs, 1, n, "K");
      nested.push_back(StoreError);
    }
  };
  ASSERT_EQ(StartOn(s), 300 << 16);
  Make("Busy", 30, {{8, 1}});
  fs = Open("Busy", true);
  armed = true;
  AddKey(fs, 1, 1, "K");
  EXPECT_TRUE(StoreOk) << StoreError;
  EXPECT_EQ(nested, (std::vector<int>{kBusy, kBusy}));
  RecordNumber n = 0;
  FindKey(fs, 1, n, "K");
  EXPECT_TRUE(StoreOk) << "the flag is down once the operation ends";
  EXPECT_EQ(n, 1);
  CloseFileSet(fs);
  ExitStore();
  testing::StopExpandedMemory();  // the driver calls back into this test's locals
}

// A key operation holds a page, its parent, a sibling and a new page at once; over the
// checking driver a page kept past its mapping would read another page and the tree
// would not come out whole.
TEST_F(ExpandedBufferTest, SplitsShiftsAndMergesKeepTheirPagesOverTheCheckingDriver) {
  ASSERT_EQ(StartOn(Pages(100)), 300 << 16);
  RunWorkload(3000);
}

}  // namespace
}  // namespace velmora::store
