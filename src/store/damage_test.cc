// Damaged files answered with a status, never a crash or a hang: a file set is spoiled
// by flipped bytes, cut short or lengthened, and then opened, walked, checked and
// changed. Under the sanitizers this also proves that no damage reads or writes memory
// it should not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>

#include "store/filesets.h"
#include "store/integrity.h"
#include "store/operation.h"
#include "store/testing/store_fixture.h"
#include "store/testing/workload.h"

namespace velmora::store {
namespace {

using testing::ReadWholeFile;
using testing::WriteWholeFile;

class DamageTest : public testing::StoreTest {};

TEST_F(DamageTest, DamagedFilesGiveAStatusNotACrash) {
  testing::MakeWorkFileSet();
  FileSet fs = Open(testing::kWorkName, true);
  testing::Workload workload(8, 90);
  for (int i = 0; i < 420; ++i) {
    testing::StoreStep step = workload.Next();
    ASSERT_TRUE(testing::RunStep(fs, step));
    workload.Ran(step);
  }
  CloseFileSet(fs);
  const std::array<std::string, 3> paths = {"Work.DAT", "Work.IX", "Work.DIA"};
  std::array<std::string, 3> good;
  for (size_t i = 0; i < 3; ++i) good[i] = ReadWholeFile(paths[i]);

  // VELMORA_LONG_TESTS=N runs N times as many rounds, each run with other damage.
  const char* factor_text = std::getenv("VELMORA_LONG_TESTS");
  const int factor = factor_text == nullptr ? 1 : std::max(1, std::atoi(factor_text));
  std::mt19937 rng(factor == 1 ? 77u : static_cast<uint32_t>(std::random_device{}()));
  int opened = 0;
  for (int round = 0; round < 1500 * factor; ++round) {
    std::array<std::string, 3> bad = good;
    const size_t which = rng() % 3;
    std::string& f = bad[which];
    switch (rng() % 4) {
      case 0:  // a few flipped bytes anywhere
      case 1:
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0 && !f.empty(); --n)
          f[rng() % f.size()] = static_cast<char>(rng());
        break;
      case 2:  // cut short
        f.resize(f.empty() ? 0 : rng() % f.size());
        break;
      case 3:  // a journal left behind with garbage in it, or a file grown by garbage
        for (int n = static_cast<int>(rng() % 64); n > 0; --n) f += static_cast<char>(rng());
        break;
    }
    for (size_t i = 0; i < 3; ++i) WriteWholeFile(paths[i], bad[i]);
    fs = nullptr;
    OpenFileSet(fs, testing::kWorkName, {.save_mode = round % 2 == 0});
    if (!StoreOk) continue;
    ++opened;
    CheckFileSet(fs);
    for (KeyNumber k = 1; k <= 2; ++k) {
      std::string key;
      RecordNumber n = 0;
      SearchKey(fs, k, n, key);
      for (int steps = 0; StoreOk && steps < 200; ++steps) NextKey(fs, k, n, key);
      PrevKey(fs, k, n, key);
      AddKey(fs, k, 1, "NEW");
      DeleteKey(fs, k, 1, "NEW");
      DeleteKey(fs, k, 2, "A");
      uint16_t position = 0;
      KeyToFraction(fs, k, position, 100, "B", 3);
      FractionToKey(fs, k, 50, 100, key, n);
    }
    RecordNumber n = 0;
    std::string record = Record(fs, "after");
    AddRecord(fs, n, record.data());
    GetRecord(fs, 5, record.data());
    DeleteRecord(fs, 7);
    CheckFileSet(fs);
    CloseFileSet(fs);
    if (fs != nullptr) {  // a close that failed on the damage: drop it as a dead process would
      AbandonStore();
      InitStore(false, kProgramHeapReserve, kProgramEmsPages);
    }
  }
  EXPECT_GT(opened, 400);  // most damage is met after the open, not refused by it
}

}  // namespace
}  // namespace velmora::store
