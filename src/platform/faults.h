// The controls through which tests make the disk fail: a FaultPlan makes chosen calls
// fail the way a real disk fails; power-cut mode keeps, for every file touched, what is
// durably on the medium (as of its last commit) and what was written since, so that a
// test can "cut the power" and leave each file as a real disk might after a crash: all
// uncommitted writes lost, all kept, a random subset kept, one torn. Nothing here is
// active unless a test turns it on. The plan and the recording live in the fault seam
// beneath the DOS file services (fault_seam.h); a cut also ends every handle of those
// services, so these controls stand above both.
//
// Choices the seam makes, kept consistent by dos_files.cc:
// - Counters count only calls that reach the disk: a call refused for a lost medium or
//   an invalid handle is not counted.
// - Once the power is off (power_off_at_event), writes, commits, creates, deletes and
//   renames do nothing and fail with kDosGeneralFailure; opens, reads, seeks, closes and
//   attribute queries still work, so a test can look at what the "disk" holds.
// - Power-cut recording tracks a file from its first write, truncation or commit while
//   recording (its durable image is then its contents at that moment), or from its
//   creation (durable image empty). A create empties the durable image, an erase forgets
//   the file, a rename moves its record to the new name; but each of these changes the
//   directory, which holds the change only once it is committed (DosCommitDirectory).
//   A cut loses the directory changes not committed: kLoseAll all of them, kKeepAll
//   none, kRandomSubset all after a random point (a directory keeps its changes in
//   order). A file made since vanishes, an erased one comes back, a renamed one goes
//   back to its old name. Files are keyed by the real path of their directory plus
//   their name, so duplicates and other handles of a file share it.
// - The real files are always written normally; only CutPower rewrites them. While
//   recording, a commit makes the recording durable and skips the real fdatasync.
#pragma once

#include <cstdint>

#include "platform/fault_plan.h"

namespace velmora::platform {

// Installs a plan and resets the counters.
void SetFaultPlan(const FaultPlan& plan);
// Back to a healthy disk: no faults, counters reset. Power-cut recording is kept.
void ClearFaults();
const FaultCounters& Counters();
// Lets a plan's medium come back (medium_lost off) without resetting the counters.
void RestoreMedium();

// Emulates a DOS older than 3.30 (on = true): DosHasCommit() answers false, so that the
// store's commit fallback (duplicate and close) runs. DosCommit itself still works.
// Not touched by SetFaultPlan, ClearFaults or CutPower. (Added to the agreed header.)
void SetDosBefore330(bool on);

// Power-cut mode. While recording, every file written, truncated or committed through
// the DOS services has its durable contents tracked.
void StartPowerCutRecording();
void StopPowerCutRecording();
bool PowerCutRecording();

// Ends the "machine": closes every handle and rewrites every tracked file as the cut
// leaves it. Recording goes on from the new durable state; the fault plan is cleared.
void CutPower(const PowerCut& cut);

// Writes recorded since the last commit, over all tracked files (for tests' reports).
int64_t PendingWrites();

}  // namespace velmora::platform
