// What a test can make the disk do: the plan of failures in force, the counters it
// goes by, and the ways a power cut leaves the files. Plain descriptions: faults.h sets
// them, the fault seam beneath the DOS file services (fault_seam.h) acts on them.
#pragma once

#include <cstdint>

namespace velmora::platform {

struct FaultPlan {
  // Counters start at 1 with the first call after SetFaultPlan. -1 = never.
  int64_t fail_write_at = -1;       // the n-th write fails with fail_write_error
  uint16_t fail_write_error = 5;    // DOS code given by that failure
  int64_t short_write_at = -1;      // the n-th write writes only half its bytes
  int64_t fail_commit_at = -1;      // the n-th commit fails with fail_commit_error
  uint16_t fail_commit_error = 31;
  int64_t disk_full_after = -1;     // bytes by which files may still grow; a write past that is short
                                    // (overwriting a file's existing bytes needs no room)
  bool medium_lost = false;         // every call fails with drive not ready
  // From the n-th event (a write or a commit, counted together) on, the machine is off:
  // that call and every later write and commit does nothing and fails with
  // kDosGeneralFailure. Used to stop an operation at an exact point for a power cut.
  int64_t power_off_at_event = -1;
};

struct FaultCounters {
  int64_t writes = 0;   // DosWrite calls with a non-zero count, and truncations
  int64_t commits = 0;  // DosCommit calls
  int64_t events = 0;   // writes + commits
  int64_t bytes_written = 0;  // bytes by which writes grew their files
};

enum class CutMode {
  kLoseAll,       // every write since each file's last commit is lost
  kKeepAll,       // every write reached the disk
  kRandomSubset,  // a random subset reached the disk, applied in a random order
};

struct PowerCut {
  CutMode mode = CutMode::kLoseAll;
  uint64_t seed = 0;  // for kRandomSubset and the tear
  bool tear = false;  // one kept write is torn: only a random prefix of it arrives
};

}  // namespace velmora::platform
