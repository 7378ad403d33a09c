// The screen walk, seed after seed, each seed in a directory of its own with both
// databases made afresh. Its length comes from the environment:
//   VELMORA_WALK_SEED     the first seed (1)
//   VELMORA_WALK_SEEDS    how many seeds, one after another (40)
//   VELMORA_WALK_STEPS    the steps of each seed (2500)
//   VELMORA_WALK_SECONDS  no seed is started after this many seconds (60)
// A failure names its seed and step and the command that replays it (docs/screen-walk.md).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "records/records.h"
#include "shell/testing/screen_walk.h"
#include "shell/testing/walk_model.h"
#include "store/testing/store_fixture.h"

namespace velmora::shell::testing {
namespace {

int64_t Knob(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  return end != value && n >= 0 ? n : fallback;
}

class ScreenWalkTest : public store::testing::StoreTest {
 protected:
  void TearDown() override {
    CloseDatabases();
    StoreTest::TearDown();
  }
  // New databases in directory `name` below the test's own, which becomes current.
  bool OpenDatabasesIn(const std::string& name) {
    EXPECT_EQ(mkdir(name.c_str(), 0700), 0);
    EXPECT_EQ(chdir(name.c_str()), 0);
    // Making a database waits 2000 ms: on the fake clock that costs nothing.
    platform::UseFakeClock({1993, 1, 5, 2}, {14, 30, 15, 0});
    std::ostringstream creating;
    records::ConsoleOutput = &creating;
    const bool opened = records::OpenPatientFiles().opened && records::OpenPharmacyFiles().opened;
    records::ConsoleOutput = &std::cout;
    platform::UseRealClock();
    return opened;
  }
  void CloseDatabases() {
    if (records::PatientFiles != nullptr) records::ClosePatientFiles();
    if (records::PharmacyFiles != nullptr) records::ClosePharmacyFiles();
    EXPECT_EQ(chdir(dir_.c_str()), 0);
  }
  // One seed's walk on new databases of its own.
  WalkResult WalkIn(const std::string& name, const WalkSettings& settings) {
    WalkResult result;
    if (OpenDatabasesIn(name)) {
      result = RunScreenWalk(settings);
    } else {
      result.passed = false;
      result.failure = "the databases could not be made";
    }
    CloseDatabases();
    return result;
  }
};

// The walk is only as good as its check of the databases: it must see a call written
// over another (as a save through the wrong record number does), an index that lost a
// key, and a record that no screen stored, and nothing when the databases hold the model.
TEST_F(ScreenWalkTest, TheDatabaseCheckSeesWhatTheScreensDidNotSay) {
  const auto call = [](const std::string& last, const std::string& first) {
    Call c;
    c[kLastName] = last;
    c[kFirstName] = first;
    c[kCallDate] = "01/05/93";
    return c;
  };
  const struct {
    const char* harm;
    std::function<void()> done;
    std::vector<std::string> reported;  // a line containing each
  } cases[] = {
      {"nothing", [] {}, {}},
      {"one call written over the other",
       [&] {
         const records::PatientRecord over = RecordOf(call("Adams", "Amy #1"));
         store::PutRecord(records::PatientFiles, 2, &over);
       },
       {"patient database index 1: record 2's key \"ADAMS", "holds what no screen stored: {01/05/93 0:0|Adams|Amy #1",
        "has lost what a screen said it stored: {01/05/93 0:0|Clark|Cy #2"}},
      {"a key taken out of an index",
       [] { store::DeleteKey(records::PatientFiles, records::kPatientDateKey, 1, "01/05/93"); },
       {"patient database index 2: record 1's key \"01/05/93\" is missing"}},
      {"a pharmacy no screen stored",
       [] { records::AddPharmacy(RecordOf(Pharmacy{"Osco", "", "", "", "", ""})); },
       {"the pharmacy database holds what no screen stored: {Osco|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harm);
    ASSERT_TRUE(OpenDatabasesIn(std::string("harm-") + std::to_string(&c - cases)));
    DatabaseModel model;
    model.calls = {call("Adams", "Amy #1"), call("Clark", "Cy #2")};
    for (const Call& stored : model.calls) ASSERT_TRUE(records::AddPatient(RecordOf(stored)));
    c.done();
    const std::vector<std::string> problems = CheckDatabases(model);
    EXPECT_EQ(problems.empty(), c.reported.empty()) << ::testing::PrintToString(problems);
    for (const std::string& wanted : c.reported)
      EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                              [&](const std::string& line) { return line.find(wanted) != std::string::npos; }))
          << wanted << " in " << ::testing::PrintToString(problems);
    CloseDatabases();
  }
}

TEST_F(ScreenWalkTest, EverySaveDeleteAndExitLeavesTheDatabasesAsTheScreensSaid) {
  const auto first_seed = static_cast<uint32_t>(Knob("VELMORA_WALK_SEED", 1));
  const int64_t seeds = Knob("VELMORA_WALK_SEEDS", 40);
  const int steps = static_cast<int>(Knob("VELMORA_WALK_STEPS", 2500));
  const int64_t seconds = Knob("VELMORA_WALK_SECONDS", 60);
  const auto start = std::chrono::steady_clock::now();
  int64_t walked = 0, total_steps = 0, total_keys = 0, total_checks = 0;
  for (int64_t i = 0; i < seeds; ++i) {
    if (i > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
    const uint32_t seed = first_seed + static_cast<uint32_t>(i);
    const WalkResult result = WalkIn("seed-" + std::to_string(seed), WalkSettings{seed, steps});
    ++walked;
    total_steps += result.steps;
    total_keys += result.keys;
    total_checks += result.checks;
    if (!result.passed) {
      ADD_FAILURE() << result.failure;
      break;
    }
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("screen walk: %lld seeds from %u, %lld steps, %lld keys, %lld database checks in %.1f s\n",
              static_cast<long long>(walked), first_seed, static_cast<long long>(total_steps),
              static_cast<long long>(total_keys), static_cast<long long>(total_checks), spent);
}

}  // namespace
}  // namespace velmora::shell::testing
