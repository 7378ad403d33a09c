// Private to src/platform: the fault seam beneath the DOS file services. It holds the
// fault plan in force and the power-cut recording (fault_plan.h describes both); the
// hooks below are how dos_files.cc consults the plan and feeds the recording on every
// call, and the controls of faults.h set them. Nothing outside this folder includes it.
// A file is known to the recording by its key (CanonicalKey of dos_files.cc: the real
// path of its directory plus its name), so every handle and duplicate of one file
// shares one durable image.
//
// Invariants of power-cut recording:
//   1. Only tracked files are rewritten by a cut; the real files always hold durable +
//      pending, applied in order (the writes the services really made).
//   2. A tracked file's pending list holds its writes and truncations since its last
//      commit (or since tracking began), in the order they were made.
//   3. After a commit, a cut or a create of a file, its pending list is empty.
//   4. The list of name changes holds, in the order made, the creations, erasures and
//      renames of tracked files whose directory has not been committed since.
// Debug builds check 1 as each cut finds the files. 2 to 4 hold by how the hooks record:
// each appends in the order called, a commit or create empties a list, a directory's
// commit drops its changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fault_plan.h"

namespace velmora::platform::seam {

// ---- the plan, as the controls of faults.h set it ----

// Puts `plan` in force with fresh counters.
void InstallPlan(const FaultPlan& plan);
// No plan in force: a healthy disk, fresh counters.
void RemovePlan();
const FaultCounters& PlanCounters();
void GiveMediumBack();
void EmulateDosBefore330(bool on);

// ---- the plan, as the DOS file services consult it ----

// True while a plan says the medium is gone; the caller fails with drive not ready.
bool MediumLost();
// True once the plan's power_off_at_event has been reached: nothing may change the disk.
bool PoweredOff();
// True while a plan set by InstallPlan is in force (until RemovePlan): reads then go
// through the system, where the tests' faults reach them.
bool FaultPlanSet();
// True while EmulateDosBefore330 has switched the commit function off.
bool EmulatingDosBefore330();

// What a DosWrite on a valid handle may do. `error` != 0: fail with it, write nothing.
// Otherwise write at most `allowed` bytes (ignored for a truncation, count 0).
struct WriteGate {
  uint16_t error = 0;
  uint32_t allowed = 0;
};
// Counts the write (count 0 = a truncation) and applies the plan to it.
// `in_place`: how many of the bytes overwrite the file's existing length (a full disk
// still lets those through; only growth needs free space).
WriteGate BeforeWrite(uint32_t count, uint32_t in_place);
void AfterWrite(uint32_t written, uint32_t in_place);
// Counts the commit; gives the DOS error the plan makes it fail with, else 0.
uint16_t BeforeCommit();

// ---- power-cut recording ----

// Starting or stopping forgets every file tracked so far.
void StartRecording();
void StopRecording();
bool Recording();
// Rewrites every tracked file as `cut` leaves it, after the lost name changes are
// undone; the recording goes on from there. The handles of the files must be closed.
void CutRecordedFiles(const PowerCut& cut);
// Writes recorded since the last commit, over all tracked files.
int64_t PendingRecordedWrites();

// The hooks below do nothing while recording is off.
// Starts tracking `key` (durable image = the file as `fd` reads it now) if not yet
// tracked; called before the file is changed.
void TrackFile(const std::string& key, int fd);
void RecordWrite(const std::string& key, int64_t offset, const void* data, uint32_t count);
void RecordTruncate(const std::string& key, int64_t length);
void RecordCommit(const std::string& key, int fd);
// Creating (`existed`: the name was there before, so only its contents went), erasing
// and renaming a file change its directory, which holds the change only once it is
// committed (RecordDirectoryCommit of the directory's real path). RecordDelete expects
// the file tracked (TrackFile) just before; RecordRename reads an untracked file's
// contents from `now_at`, the path it has after the rename.
void RecordCreate(const std::string& key, bool existed);
void RecordDelete(const std::string& key);
void RecordRename(const std::string& from, const std::string& to, const std::string& now_at);
void RecordDirectoryCommit(const std::string& directory);

}  // namespace velmora::platform::seam
