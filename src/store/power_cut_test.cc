// Power cuts at every write and commit of random store operations in save mode: after
// each cut the next open recovers, the integrity check finds nothing, and the file set
// holds exactly what it held before the interrupted operation or after it.
//
// Longer runs: VELMORA_POWERCUT_SEED=S VELMORA_POWERCUT_STEPS=N build/src/store/power_cut_test
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/faults.h"
#include "store/filesets.h"
#include "store/format.h"
#include "store/integrity.h"
#include "store/operation.h"
#include "store/testing/store_fixture.h"
#include "store/testing/workload.h"

namespace velmora::store {
namespace {

using testing::ReadWholeFile;
using testing::Snapshot;
using testing::StoreStep;
using testing::TakeSnapshot;
using testing::WriteWholeFile;

struct Files {
  std::array<std::string, 3> bytes;
};

const std::array<std::string, 3> kPaths = {"Work.DAT", "Work.IX", "Work.DIA"};

Files Save() {
  Files f;
  for (size_t i = 0; i < 3; ++i) f.bytes[i] = ReadWholeFile(kPaths[i]);
  return f;
}

void Restore(const Files& f) {
  for (size_t i = 0; i < 3; ++i) WriteWholeFile(kPaths[i], f.bytes[i]);
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0' ? fallback : std::strtoull(v, nullptr, 0);
}

// The run's workload climbs past what one page holds and falls back to a sixth of that,
// paced so that every seed has split the trees' roots and taken them below half a page
// within kStepsForOneCycle operations: with one call in twelve against the way it heads,
// the count reaches 64 within 78 calls of an empty set and falls to 30 within 44 more,
// three operations to a call (not counting rewrites), 365 operations in all.
constexpr int kHighCount = 64;
constexpr int kStepsForOneCycle = 400;

// Index 2's entry counts over a run: the most, and the fewest once it has held more than
// a page's worth.
struct TreeCycle {
  size_t most = 0, fewest_after_split = SIZE_MAX;
  void Saw(size_t entries) {
    most = std::max(most, entries);
    if (most > static_cast<size_t>(kPageItems)) fewest_after_split = std::min(fewest_after_split, entries);
  }
  // The trees went through a split of the root and back to a single page.
  void ExpectSplitAndShrank(const std::string& where) const {
    EXPECT_GT(most, static_cast<size_t>(kPageItems)) << where;
    EXPECT_LT(fewest_after_split, static_cast<size_t>(kMinPageItems)) << where;
  }
};

class PowerCutTest : public testing::StoreTest {
 protected:
  void Start() {
    InitStore(false, kProgramHeapReserve, kProgramEmsPages);
    ASSERT_TRUE(StoreOk);
  }
  FileSet OpenWork() {
    FileSet fs = nullptr;
    OpenFileSet(fs, testing::kWorkName, {.save_mode = true});
    return fs;
  }
  // Opens after a cut and checks what is there; returns the snapshot.
  Snapshot Reopen(const char* what) {
    Start();
    FileSet fs = OpenWork();
    EXPECT_TRUE(StoreOk) << what << ": open after the cut failed with " << StoreError;
    if (fs == nullptr) return {};
    const IntegrityReport report = CheckFileSet(fs);
    EXPECT_TRUE(report.Clean()) << what << ": " << (report.Clean() ? "" : report.problems.front());
    bool ok = false;
    Snapshot s = TakeSnapshot(fs, &ok);
    EXPECT_TRUE(ok) << what;
    CloseFileSet(fs);
    ExitStore();
    return s;
  }
  void Cut(platform::CutMode mode, uint64_t seed, bool tear) {
    AbandonStore();
    platform::CutPower({mode, seed, tear});
    platform::StopPowerCutRecording();
  }

  int64_t RunSeed(uint32_t seed, int steps) {
    ExitStore();
    Start();
    testing::MakeWorkFileSet();
    ExitStore();
    testing::Workload workload(seed, kHighCount, testing::Pace::kSteady);
    int64_t cut_points = 0;
    TreeCycle cycle;
    // Rewrites in place come on top of the steps, which keep the trees' growth and
    // shrinking as they were.
    int rewrites = 0;
    for (int i = 0; i < steps + rewrites && !HasFailure(); ++i) {
      StoreStep step = workload.Next();
      if (step.kind == StoreStep::kPutRecord) ++rewrites;
      const Files before_files = Save();
      // The operation without a cut: what it leaves, how many events it makes, and
      // that everything it did is committed once it has returned.
      Start();
      FileSet fs = OpenWork();
      EXPECT_TRUE(StoreOk);
      const Snapshot before = TakeSnapshot(fs);
      platform::ClearFaults();
      platform::StartPowerCutRecording();
      const StoreStep planned = step;
      EXPECT_TRUE(testing::RunStep(fs, step)) << "step " << i << " failed with " << StoreError;
      const int64_t events = platform::Counters().events;
      const Snapshot after = TakeSnapshot(fs);
      Cut(platform::CutMode::kLoseAll, 0, false);
      EXPECT_EQ(Reopen("after success"), after) << "step " << i << ": a successful operation was not durable";
      const Files after_files = Save();
      workload.Ran(step);
      if (after.entries.size() == 2) cycle.Saw(after.entries[1].size());

      for (int64_t event = 1; event <= events && !HasFailure(); ++event) {
        struct Mode {
          platform::CutMode mode;
          bool tear;
        };
        for (const Mode m : {Mode{platform::CutMode::kLoseAll, false}, Mode{platform::CutMode::kKeepAll, false},
                             Mode{platform::CutMode::kKeepAll, true}, Mode{platform::CutMode::kRandomSubset, false},
                             Mode{platform::CutMode::kRandomSubset, true}}) {
          Restore(before_files);
          Start();
          FileSet trial = OpenWork();
          platform::StartPowerCutRecording();
          platform::FaultPlan plan;
          plan.power_off_at_event = event;
          platform::SetFaultPlan(plan);
          StoreStep again = planned;
          testing::RunStep(trial, again);
          Cut(m.mode, seed * 1000003ull + static_cast<uint64_t>(event), m.tear);
          const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(i) + " event " +
                                    std::to_string(event) + " mode " + std::to_string(static_cast<int>(m.mode)) +
                                    (m.tear ? " torn" : "");
          const Snapshot s = Reopen(where.c_str());
          ++cut_points;
          EXPECT_TRUE(s == before || s == after)
              << "seed " << seed << " step " << i << " event " << event << "/" << events << " mode "
              << static_cast<int>(m.mode) << (m.tear ? " torn" : "") << "\n got    " << testing::Describe(s)
              << "\n before " << testing::Describe(before) << "\n after  " << testing::Describe(after);
        }
      }
      Restore(after_files);
    }
    Start();
    if (steps >= kStepsForOneCycle) cycle.ExpectSplitAndShrank("seed " + std::to_string(seed));
    return cut_points;
  }
};

TEST_F(PowerCutTest, EveryCutPointRecoversToBeforeOrAfter) {
  const uint64_t one_seed = EnvNumber("VELMORA_POWERCUT_SEED", 0);
  const int steps = static_cast<int>(EnvNumber("VELMORA_POWERCUT_STEPS", 480));
  int64_t total = 0;
  std::vector<uint32_t> seeds = {11, 23};
  if (one_seed != 0) seeds = {static_cast<uint32_t>(one_seed)};
  for (uint32_t seed : seeds) {
    const int64_t tried = RunSeed(seed, steps);
    total += tried;
    std::cout << "power cuts: seed " << seed << ", " << steps << " operations, " << tried << " cut points tried\n";
  }
  std::cout << "power cuts: " << total << " cut points tried in all\n";
  EXPECT_GT(total, 1000);
}

// What the run above relies on for any seed it is given, checked over many seeds without
// the store: index 2 gains an entry with each add of its key and loses one with each
// delete, whatever record numbers the adds get.
TEST(PowerCutWorkloadTest, EverySeedSplitsTheRootsAndShrinksThemBackInOneCycle) {
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    testing::Workload workload(seed, kHighCount, testing::Pace::kSteady);
    TreeCycle cycle;
    size_t entries = 0;
    RecordNumber next_record = 1;
    for (int i = 0, rewrites = 0; i < kStepsForOneCycle + rewrites; ++i) {
      StoreStep step = workload.Next();
      if (step.kind == StoreStep::kPutRecord) ++rewrites;
      if (step.kind == StoreStep::kAddRecord) step.n = next_record++;
      if (step.kind == StoreStep::kAddKey && step.k == 2) ++entries;
      if (step.kind == StoreStep::kDeleteKey && step.k == 2) --entries;
      workload.Ran(step);
      cycle.Saw(entries);
    }
    cycle.ExpectSplitAndShrank("seed " + std::to_string(seed));
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmora::store
