// Private to src/platform: the hooks through which dos_files.cc consults the fault plan
// of faults.h and feeds power-cut recording. Nothing outside this folder includes it.
// A file is known to the recording by its key (CanonicalKey of dos_files.cc: the real
// path of its directory plus its name), so every handle and duplicate of one file
// shares one durable image.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::platform::seam {

// True while a plan says the medium is gone; the caller fails with drive not ready.
bool MediumLost();
// True once the plan's power_off_at_event has been reached: nothing may change the disk.
bool PoweredOff();
// True while a plan set by SetFaultPlan is in force (until ClearFaults or a cut): reads
// then go through the system, where the tests' faults reach them.
bool FaultPlanSet();
// True while SetDosBefore330 (faults.h) has switched the commit function off.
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

// Power-cut recording. Each call does nothing while recording is off.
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
