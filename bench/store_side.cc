// The store's side of a round: the program's own operations (AddPatient, SearchPatient,
// StepPatient, DeletePatient, the rebuild) on a patient database in the round's
// directory, with the page buffer the program makes for itself.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/store_timing.h"
#include "bench/workload.h"
#include "maintenance/rebuild.h"
#include "platform/platform.h"
#include "records/records.h"

namespace velmora::bench {
namespace {

namespace rec = velmora::records;
namespace st = velmora::store;

template <typename Body>
bool Timed(Measure& measure, int64_t operations, Body body) {
  return TimedWithStoreCounts(measure, operations, body);
}

class StoreRound {
 public:
  StoreRound(const Plan& plan, RoundFigures& figures) : plan_(plan), figures_(figures) {}

  void Run() {
    if (!PlainAdds() || !Lookups() || !Walk(rec::kPatientNameKey, figures_.work[kWalkByName]) ||
        !Walk(rec::kPatientDateKey, figures_.work[kWalkByDate]))
      return;
    figures_.file_pages_kib = ResidentFilePagesKib();
    if (!DurableAddsAndDeletes() || !PlainDeletes() || !Rebuild()) return;
  }

 private:
  // The records' operations answer true or false, their reason in the store's status.
  bool Fail(const char* doing) { return Fail(doing, st::LastStatus()); }
  bool Fail(const char* doing, st::Status status) {
    std::snprintf(figures_.error, sizeof figures_.error, "store: %s failed, status %d", doing, status.code());
    return false;
  }

  bool Open(bool save_mode) {
    const st::Status opened = st::OpenFileSet(rec::PatientFiles, rec::kPatientFileName, {.save_mode = save_mode});
    return opened.ok() || Fail("opening the patient database", opened);
  }

  bool Close() {
    const st::Status closed = st::CloseFileSet(rec::PatientFiles);
    return closed.ok() || Fail("closing the patient database", closed);
  }

  // Adds without save mode; closing, which writes what the buffer still holds, is part
  // of the work.
  bool PlainAdds() {
    if (!rec::MakePatientFiles()) return Fail("making the patient database");
    if (!Open(false)) return false;
    return Timed(figures_.work[kPlainAdd], plan_.calls, [&] {
      for (int64_t id = 0; id < plan_.calls; ++id) {
        MakeCall(id, plan_.calls, record_);
        if (!rec::AddPatient(record_)) return Fail("AddPatient");
      }
      return Close();
    });
  }

  bool Lookups() {
    const std::vector<std::string> prefixes = LookupPrefixes(plan_);
    if (!Open(false)) return false;
    std::string key;
    st::RecordNumber n = 0;
    int64_t found = 0;
    const bool ok = Timed(figures_.work[kLookup], plan_.lookups, [&] {
      for (const std::string& prefix : prefixes) {
        key = prefix;
        // A prefix beyond the last name finds nothing; that is an answer, not a failure.
        if (rec::SearchPatient(record_, n, rec::kPatientNameKey, key)) ++found;
        else if (st::LastStatus().code() != st::kNoKeyAtOrAbove) return Fail("SearchPatient");
      }
      return true;
    });
    if (ok && found == 0 && plan_.lookups > 0) return Fail("every lookup");
    return ok;
  }

  // Every call once, in the order of index k; the ids read must add up.
  bool Walk(st::KeyNumber k, Measure& measure) {
    std::string key;
    st::RecordNumber n = 0;
    int64_t sum = 0;
    const bool ok = Timed(measure, plan_.calls, [&] {
      if (!rec::SearchPatient(record_, n, k, key)) return Fail("SearchPatient for the first call");
      sum += record_.CallTime;
      for (int64_t i = 1; i < plan_.calls; ++i) {
        if (!rec::StepPatient(record_, n, k, key, true)) return Fail("StepPatient");
        sum += record_.CallTime;
      }
      return true;
    });
    if (ok && sum != IdSum(plan_.calls)) return Fail("a walk that missed calls,");
    return ok;
  }

  // The calls added in save mode get the record numbers after the first ones: the free
  // chain is empty until the plain deletes.
  bool DurableAddsAndDeletes() {
    if (!Close()) return false;
    if (!CommitFilesIn(".")) return Fail("committing the files before the durable adds,");  // the round's directory
    if (!Open(true)) return false;
    const int64_t first = plan_.calls;
    std::vector<platform::DosHandle> committed(static_cast<size_t>(plan_.durable) * 16);
    platform::DosCommitTrace trace{committed.data(), committed.size(), 0};
    OperationTimes add_times(plan_.durable), delete_times(plan_.durable);
    platform::SetCommitTrace(&trace);
    const bool added = Timed(figures_.work[kDurableAdd], plan_.durable, [&] {
      add_times.Start();
      for (int64_t id = first; id < first + plan_.durable; ++id) {
        MakeCall(id, plan_.calls, record_);
        if (!rec::AddPatient(record_)) return Fail("AddPatient in save mode");
        add_times.Lap();
      }
      return true;
    });
    platform::SetCommitTrace(nullptr);
    add_times.Summarize(figures_.work[kDurableAdd]);
    Measure& in_calls = figures_.work[kCommitsInCalls];
    in_calls.operations = plan_.durable;
    in_calls.microseconds = static_cast<double>(trace.nanoseconds) / 1000;
    in_calls.commits = static_cast<double>(trace.count);
    if (!added || !BareCommits(trace)) return false;
    if (plan_.durable > 0) {
      const st::Status read = st::GetRecord(rec::PatientFiles, static_cast<st::RecordNumber>(first + 1), &record_);
      if (!read.ok() || record_.CallTime != first) return Fail("finding the calls added in save mode", read);
    }
    const bool deleted = Timed(figures_.work[kDurableDelete], plan_.durable, [&] {
      delete_times.Start();
      for (int64_t id = first; id < first + plan_.durable; ++id) {
        MakeCall(id, plan_.calls, record_);
        if (!rec::DeletePatient(record_, static_cast<st::RecordNumber>(id + 1))) return Fail("DeletePatient in save mode");
        delete_times.Lap();
      }
      return Close();
    });
    delete_times.Summarize(figures_.work[kDurableDelete]);
    return deleted;
  }

  // The durable adds' commits again, on the same files in the same order, with nothing
  // else around them: what the adds would cost if they were only their commits.
  bool BareCommits(const platform::DosCommitTrace& trace) {
    if (trace.count > trace.capacity) return Fail("tracing the commits of the durable adds,");
    return Timed(figures_.work[kBareCommits], plan_.durable, [&] {
      for (size_t i = 0; i < trace.count; ++i)
        if (platform::DosCommit(trace.handles[i]) != platform::kDosOk) return Fail("a bare commit");
      return true;
    });
  }

  bool PlainDeletes() {
    const std::vector<int32_t> ids = DeletedIds(plan_);
    if (!Open(false)) return false;
    return Timed(figures_.work[kPlainDelete], static_cast<int64_t>(ids.size()), [&] {
      for (int32_t id : ids) {
        MakeCall(id, plan_.calls, record_);
        if (!rec::DeletePatient(record_, id + 1)) return Fail("DeletePatient");
      }
      return Close();
    });
  }

  bool Rebuild() {
    return Timed(figures_.work[kRebuild], plan_.calls - std::min(plan_.deletes, plan_.calls), [&] {
      const st::Status rebuilt = maintenance::RebuildPatientFileSet(rec::kPatientFileName);
      return rebuilt.ok() || Fail("the rebuild", rebuilt);
    });
  }

  const Plan& plan_;
  RoundFigures& figures_;
  rec::PatientRecord record_{};
};

}  // namespace

void RunStoreSide(const Plan& plan, bool expanded_memory, RoundFigures& figures) {
  if (chdir(plan.directory.c_str()) != 0) {
    std::snprintf(figures.error, sizeof figures.error, "store: cannot enter %s", plan.directory.c_str());
    return;
  }
  // The program's start-up, with the driver or without it as the command line says.
  st::StoreSettings settings;
  settings.expanded_memory = expanded_memory ? st::ExpandedMemory::kDriver : st::ExpandedMemory::kNone;
  int32_t slots = 0;
  if (const st::Status started = st::StartStore(settings, slots); !started.ok()) {
    std::snprintf(figures.error, sizeof figures.error, "store: the start failed, status %d", started.code());
    return;
  }
  figures.expanded_slots = slots >> 16;
  figures.buffer_slots = (slots >> 16) + (slots & 0xFFFF);
  StoreRound(plan, figures).Run();
  st::ExitStore();
}

}  // namespace velmora::bench
