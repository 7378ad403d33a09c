// Power cuts at every write and commit of random adds, changes and deletes of calls and
// pharmacies in save mode, and again at every write and commit of the replay that the
// next open makes: after each cut the next open recovers, the integrity check finds
// nothing, the database holds what it held before the operation or after it, and every
// record is reached by each of its keys and nothing else is indexed.
//
// Longer runs: VELMORA_RECORDS_POWERCUT_STEPS=N (and VELMORA_RECORDS_POWERCUT_SEED=S for
// another plan than the usual one) build/src/records/records_power_cut_test
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "platform/faults.h"
#include "records/records.h"
#include "records/testing_records.h"
#include "store/integrity.h"

namespace velmora::records {
namespace {

using store::testing::ReadWholeFile;
using store::testing::WriteWholeFile;
using testing::Contents;
using testing::ContentsOf;

struct Files {
  std::array<std::string, 3> bytes;
};

std::array<std::string, 3> PathsOf(const char* base) {
  return {store::ForceExtension(base, "DAT"), store::ForceExtension(base, "IX"), store::ForceExtension(base, "DIA")};
}

Files Save(const char* base) {
  Files f;
  const auto paths = PathsOf(base);
  for (size_t i = 0; i < 3; ++i) f.bytes[i] = ReadWholeFile(paths[i]);
  return f;
}

void Restore(const char* base, const Files& f) {
  const auto paths = PathsOf(base);
  for (size_t i = 0; i < 3; ++i) WriteWholeFile(paths[i], f.bytes[i]);
}

// One planned operation on one of the databases.
struct Step {
  enum Kind { kAddCall, kChangeCall, kDeleteCall, kAddPharmacy, kChangePharmacy, kDeletePharmacy } kind;
  RecordNumber n = 0;
  PatientRecord call{}, old_call{};
  PharmacyRecord pharmacy{}, old_pharmacy{};
  bool patients() const { return kind <= kDeleteCall; }
};

bool RunStep(const Step& s) {
  switch (s.kind) {
    case Step::kAddCall: return AddPatient(s.call);
    case Step::kChangeCall: return ChangePatient(s.call, s.old_call, s.n);
    case Step::kDeleteCall: return DeletePatient(s.old_call, s.n);
    case Step::kAddPharmacy: return AddPharmacy(s.pharmacy);
    case Step::kChangePharmacy: return ChangePharmacy(s.pharmacy, s.old_pharmacy, s.n);
    case Step::kDeletePharmacy: return DeletePharmacy(s.old_pharmacy, s.n);
  }
  return false;
}

// Every record in use is reached by each of its keys, and no entry leads elsewhere.
template <typename Record>
void ExpectEveryRecordReachable(const Contents& c, std::string (*key)(const Record&, KeyNumber), const char* where) {
  for (size_t k = 0; k < c.entries.size(); ++k) {
    EXPECT_EQ(c.entries[k].size(), c.records.size()) << where << ": index " << k + 1;
    for (const auto& [n, bytes] : c.records) {
      Record r;
      std::memcpy(&r, bytes.data(), sizeof r);
      const std::pair<std::string, RecordNumber> entry{key(r, static_cast<KeyNumber>(k + 1)), n};
      EXPECT_NE(std::find(c.entries[k].begin(), c.entries[k].end(), entry), c.entries[k].end())
          << where << ": record " << n << " not reached by key " << k + 1;
    }
  }
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0' ? fallback : std::strtoull(v, nullptr, 0);
}

class RecordsPowerCutTest : public testing::DatabasesTest {
 protected:
  // As though the machine stopped: nothing more is written, the cut decides what stays.
  void Cut(const platform::PowerCut& cut) {
    store::testing::CutThePower(cut);
    PatientFiles = PharmacyFiles = nullptr;
  }
  bool Reopen() {
    store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
    return OpenPatientFiles().opened && OpenPharmacyFiles().opened;
  }
  // What the database the step works on holds after a cut and a reopen, checked.
  Contents Check(const Step& step, const std::string& where) {
    EXPECT_TRUE(Reopen()) << where << ": open after the cut failed with " << store::StoreError;
    FileSet fs = step.patients() ? PatientFiles : PharmacyFiles;
    if (fs == nullptr) return {};
    const store::IntegrityReport report = store::CheckFileSet(fs);
    EXPECT_TRUE(report.Clean()) << where << ": " << (report.Clean() ? "" : report.problems.front());
    const Contents c = ContentsOf(fs);
    if (step.patients())
      ExpectEveryRecordReachable<PatientRecord>(c, &PatientKey, where.c_str());
    else
      ExpectEveryRecordReachable<PharmacyRecord>(c, &PharmacyKey, where.c_str());
    return c;
  }

  // Runs the step in a child process that the power cut ends. A rollback that cannot
  // write (the power is off) ends the program as a failed undo does; the cut is made on
  // that way out too, before the store's own exit handler could touch the files.
  void CutInChild(const Step& step, int64_t event, const platform::PowerCut& cut) {
    std::cout.flush();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The failed undo's line is expected here; a child that cannot quiet it stops.
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
      pending_cut = cut;
      std::atexit([] { CutOnce(); });
      if (!Reopen()) _exit(2);
      platform::StartPowerCutRecording();
      platform::SetFaultPlan({.power_off_at_event = event});
      RunStep(step);
      CutOnce();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not open the databases";
  }
  static void CutOnce() {
    if (cut_made) return;
    cut_made = true;
    store::testing::CutThePower(pending_cut);
    PatientFiles = PharmacyFiles = nullptr;
  }
  static inline platform::PowerCut pending_cut{};
  static inline bool cut_made = false;

  Step Plan(std::mt19937& rng) {
    static const char* const kNames[] = {"Adams", "adams", "Baker", "Clark", "Dawson", "Evans", "A very long last name"};
    static const char* const kDates[] = {"03/14/95", "03/15/95", "12/01/94", ""};
    Step s{};
    const bool patients = rng() % 3 != 0;
    const size_t live = patients ? calls_.size() : pharmacies_.size();
    const auto choice = static_cast<unsigned>(rng() % 10);
    const bool add = live < 3 || (live < 100 && choice < 6);
    const size_t i = live == 0 ? 0 : rng() % live;
    if (patients) {
      PatientRecord r = testing::Patient(kNames[rng() % 7], kDates[rng() % 4], "Rx " + std::to_string(rng() % 1000));
      if (add) return {Step::kAddCall, 0, r};
      s.n = calls_[i].first;
      s.old_call = calls_[i].second;
      if (choice < 8) {
        s.kind = Step::kChangeCall;
        s.call = s.old_call;
        if (rng() % 2) s.call = r;  // new keys too
        s.call.Rx2[1].Set("changed " + std::to_string(rng() % 1000));
      } else {
        s.kind = Step::kDeleteCall;
      }
    } else {
      const auto some_pharmacy = [&] {
        return testing::Pharmacy(std::string(kNames[rng() % 7]) + " Drug", "(555) 01" + std::to_string(rng() % 100));
      };
      PharmacyRecord r = some_pharmacy();
      if (add) {
        s.kind = Step::kAddPharmacy;
        s.pharmacy = r;
        return s;
      }
      s.n = pharmacies_[i].first;
      s.old_pharmacy = pharmacies_[i].second;
      s.kind = choice < 8 ? Step::kChangePharmacy : Step::kDeletePharmacy;
      // A change to what the pharmacy already holds is refused and writes nothing, so it
      // has no cut points: the plan asks only for changes that are written.
      while (s.kind == Step::kChangePharmacy && !PharmacyChanged(r, s.old_pharmacy)) r = some_pharmacy();
      s.pharmacy = r;
    }
    return s;
  }
  // Keeps the lists of live records as the step left them; `added` is the new record's.
  void Ran(const Step& s, RecordNumber added) {
    switch (s.kind) {
      case Step::kAddCall: calls_.emplace_back(added, s.call); break;
      case Step::kChangeCall: Replace(calls_, s.n, std::optional(s.call)); break;
      case Step::kDeleteCall: Replace(calls_, s.n, std::optional<PatientRecord>()); break;
      case Step::kAddPharmacy: pharmacies_.emplace_back(added, s.pharmacy); break;
      case Step::kChangePharmacy: Replace(pharmacies_, s.n, std::optional(s.pharmacy)); break;
      case Step::kDeletePharmacy: Replace(pharmacies_, s.n, std::optional<PharmacyRecord>()); break;
    }
  }
  // Record n of `live` becomes `now`, or goes when there is none.
  template <typename Record>
  static void Replace(std::vector<std::pair<RecordNumber, Record>>& live, RecordNumber n, std::optional<Record> now) {
    for (auto& [m, r] : live)
      if (m == n && now) r = *now;
    if (!now) std::erase_if(live, [&](const auto& e) { return e.first == n; });
  }
  std::vector<std::pair<RecordNumber, PatientRecord>> calls_;
  std::vector<std::pair<RecordNumber, PharmacyRecord>> pharmacies_;
};


TEST_F(RecordsPowerCutTest, EveryCutPointLeavesTheDatabaseBeforeOrAfterTheOperation) {
  const int steps = static_cast<int>(EnvNumber("VELMORA_RECORDS_POWERCUT_STEPS", 60));
  const auto plan_seed = static_cast<uint32_t>(EnvNumber("VELMORA_RECORDS_POWERCUT_SEED", 7));
  std::ostringstream ignored;
  ConsoleOutput = &ignored;
  std::istringstream enters(std::string(100000, '\n'));
  ConsoleInput = &enters;
  std::mt19937 rng(plan_seed);
  int64_t cut_points = 0, replay_cut_points = 0;
  struct Mode {
    platform::CutMode mode;
    bool tear;
  };
  const Mode kModes[] = {{platform::CutMode::kLoseAll, false}, {platform::CutMode::kKeepAll, true},
                         {platform::CutMode::kRandomSubset, true}};
  for (int i = 0; i < steps && !HasFailure(); ++i) {
    const Step step = Plan(rng);
    const char* base = step.patients() ? kPatientFileName : kPharmacyFileName;
    FileSet& files = step.patients() ? PatientFiles : PharmacyFiles;
    const Contents before = ContentsOf(files);
    const Files before_files = Save(base);
    platform::ClearFaults();
    platform::StartPowerCutRecording();
    ASSERT_TRUE(RunStep(step)) << "step " << i << " failed with " << store::StoreError;
    const int64_t events = platform::Counters().events;
    const Contents after = ContentsOf(files);
    Cut({platform::CutMode::kLoseAll, 0, false});
    ASSERT_TRUE(Check(step, "after success") == after) << "step " << i << ": a success was not durable";
    const Files after_files = Save(base);
    RecordNumber added = 0;
    for (const auto& [n, bytes] : after.records)
      if (std::none_of(before.records.begin(), before.records.end(), [&](const auto& r) { return r.first == n; }))
        added = n;
    Ran(step, added);

    for (int64_t event = 1; event <= events && !HasFailure(); ++event) {
      for (const Mode m : kModes) {
        const std::string where = "step " + std::to_string(i) + " event " + std::to_string(event) + "/" +
                                  std::to_string(events) + " mode " + std::to_string(static_cast<int>(m.mode)) +
                                  (m.tear ? " torn" : "");
        const uint64_t seed = static_cast<uint64_t>(i) * 1000003ull + static_cast<uint64_t>(event);
        Restore(base, before_files);
        store::ExitStore();
        PatientFiles = PharmacyFiles = nullptr;
        CutInChild(step, event, {m.mode, seed, m.tear});
        const Files cut_files = Save(base);
        const bool unfinished = cut_files.bytes[2].size() > 1;
        const Contents got = Check(step, where);
        ++cut_points;
        EXPECT_TRUE(got == before || got == after) << where << "\n got    " << testing::Describe(got)
                                                   << "\n before " << testing::Describe(before)
                                                   << "\n after  " << testing::Describe(after);
        // The replay that open made, cut in its turn at each of its writes and commits.
        if (!unfinished || m.mode != platform::CutMode::kKeepAll) continue;
        for (int64_t replay_event = 1; !HasFailure(); ++replay_event) {
          store::ExitStore();
          PatientFiles = PharmacyFiles = nullptr;
          Restore(base, cut_files);
          store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
          platform::StartPowerCutRecording();
          platform::SetFaultPlan({.power_off_at_event = replay_event});
          const bool opened = Reopen();
          const bool reached = platform::Counters().events >= replay_event;
          Cut({platform::CutMode::kRandomSubset, seed + static_cast<uint64_t>(replay_event), true});
          const Contents again = Check(step, where + " replay event " + std::to_string(replay_event));
          ++replay_cut_points;
          EXPECT_TRUE(again == before || again == after) << where << " replay event " << replay_event;
          if (opened || !reached) break;
        }
      }
    }
    store::ExitStore();
    PatientFiles = PharmacyFiles = nullptr;
    Restore(base, after_files);
    ASSERT_TRUE(Reopen());
  }
  std::cout << "power cuts: seed " << plan_seed << ", " << steps << " operations on calls and pharmacies, " << cut_points
            << " cut points tried, " << replay_cut_points << " more during the replay at the next open\n";
  EXPECT_GT(cut_points, 50);
  EXPECT_GT(replay_cut_points, 0);
}

}  // namespace
}  // namespace velmora::records
