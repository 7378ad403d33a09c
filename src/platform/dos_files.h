// File services in DOS terms over POSIX files. Every call answers with a DOS error
// code (0 = success) and never throws; the store turns those codes into its statuses.
// A short write (the disk is full) is a success that wrote fewer bytes. "Drive not
// ready" is what DOS's critical-error handler would have seen: the call fails and the
// flag read by TakeDriveNotReady() is set. Tests reach every failure through the fault
// seam (fault_seam.h, set by the controls of faults.h), which sits beneath these calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_errors.h"

namespace velmora::platform {

using DosHandle = int16_t;

// DOS function numbers (function x 256 + sub-function), for status reports.
inline constexpr uint16_t kFnCreate = 0x3C00;
inline constexpr uint16_t kFnOpen = 0x3D00;  // + access mode
inline constexpr uint16_t kFnClose = 0x3E00;
inline constexpr uint16_t kFnRead = 0x3F00;
inline constexpr uint16_t kFnWrite = 0x4000;
inline constexpr uint16_t kFnDelete = 0x4100;
inline constexpr uint16_t kFnSeek = 0x4200;  // + origin
inline constexpr uint16_t kFnGetAttributes = 0x4300;
inline constexpr uint16_t kFnSetAttributes = 0x4301;
inline constexpr uint16_t kFnMakeDirectory = 0x3900;
inline constexpr uint16_t kFnDuplicate = 0x4500;
inline constexpr uint16_t kFnRename = 0x5600;
inline constexpr uint16_t kFnCommit = 0x6800;

inline constexpr uint8_t kAccessRead = 0;
inline constexpr uint8_t kAccessReadWrite = 2;

enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// Maps an errno value to its DOS error code (the table in docs/platform.md).
uint16_t DosErrorFromErrno(int err);

// Advisory whole-file locks (flock), held for as long as the handle (and its duplicates)
// stay open. A shared lock admits other shared locks; an exclusive one admits no other
// lock, from this process or another (each open is a lock holder of its own).
enum class FileLock : uint8_t { kNone, kShared, kExclusive };

// Every service that opens a file by name opens only a regular file: a symbolic link (never
// followed), FIFO (never waited on), device or directory in its place is refused with
// kDosNotRegularFile before anything is read or written.

// Creates or truncates `path` (mode 0600), opens it read/write and holds an exclusive
// lock on it. A file that another open holds locked is refused with
// kDosSharingViolation and left untouched.
uint16_t DosCreate(const char* path, DosHandle* handle);

// Opens `path` with access kAccessRead or kAccessReadWrite, taking `lock` at once. An
// open whose lock conflicts with another open's, in this or another process, is refused
// with kDosSharingViolation. Any other access value gives kDosInvalidAccess.
uint16_t DosOpen(const char* path, uint8_t access, FileLock lock, DosHandle* handle);
// With `exclusive`, an exclusive lock; without, none.
inline uint16_t DosOpen(const char* path, uint8_t access, bool exclusive, DosHandle* handle) {
  return DosOpen(path, access, exclusive ? FileLock::kExclusive : FileLock::kNone, handle);
}

uint16_t DosClose(DosHandle handle);

// Reads up to `count` bytes at the file position; `*done` receives the count read
// (fewer at the end of the file).
uint16_t DosRead(DosHandle handle, void* buffer, uint32_t count, uint32_t* done);

// Writes `count` bytes at the file position; `*done` receives the count written, which
// is fewer when the disk is full. A count of 0 cuts the file at the position.
uint16_t DosWrite(DosHandle handle, const void* buffer, uint32_t count, uint32_t* done);

// Moves the file position; `*position` receives the new position from the start.
uint16_t DosSeek(DosHandle handle, int64_t offset, SeekOrigin origin, int64_t* position);

// Erases `path`; a file that another open holds locked gives kDosSharingViolation. A
// symbolic link in its place is erased itself, never what it points to.
uint16_t DosDelete(const char* path);
// Erases the name under which `handle` was opened, the handle staying open (and its lock
// held) until it is closed. Refused with kDosSharingViolation when the name no longer
// leads to that file.
uint16_t DosDeleteOpen(DosHandle handle);
uint16_t DosRename(const char* from, const char* to);
// Succeeds when `path` exists; `*attributes` receives 0x10 for a directory, else 0.
uint16_t DosGetAttributes(const char* path, uint16_t* attributes);
uint16_t DosDuplicate(DosHandle handle, DosHandle* duplicate);
// True when both handles are open on one and the same file (whatever names led to it).
bool DosSameFile(DosHandle a, DosHandle b);
// Commits the file's written data to the medium (fdatasync).
uint16_t DosCommit(DosHandle handle);
// Commits the directory that holds `path` (fsync of the directory): the files created,
// renamed or erased in it since stay so after a power cut. A file's own commit does not
// do this; a name change that must outlive a power cut needs it (docs/platform.md).
uint16_t DosCommitDirectory(const char* path);

// Who may use a file: its owner, its group and its permission bits (mode & 07777). DOS
// had no such thing; files that replace others (a rebuild's, a restore's) take the
// access of the ones they replace, so that the practice's own user can still open them
// when somebody else (the administrator, as root) did the replacing.
struct FileAccess {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0;
  bool operator==(const FileAccess&) const = default;
};

// The access of the regular file or directory `path` (a symbolic link is not followed).
uint16_t DosGetAccess(const char* path, FileAccess* access);
// Gives the regular file or directory `path` (which this process can open for reading,
// as it can every file it made) the owner, group and permission bits of `access`. On
// the way it is never more open than both what it was and what it becomes: the bits are
// first narrowed to those the two share, then the owner and group change, then the bits
// are set. A change the system refuses (another user's owner or a group this user is not
// in, without being root) fails with kDosAccessDenied, the file left narrowed.
uint16_t DosSetAccess(const char* path, const FileAccess& access);
// True when this process may give a file it made the owner and group of `access`: it
// runs as root, or as that owner and in that group. Asks the system about nothing on disk.
bool DosMayGiveAccess(const FileAccess& access);

// Makes the directory `path` with permission bits `mode` (less the process's umask). An
// existing name gives kDosAccessDenied, as DOS's make-directory did.
uint16_t DosMakeDirectory(const char* path, uint32_t mode);

// True when DOS version 3.30 or later is being emulated: the commit function exists.
// Always true here; kept so that the store's fallback path can be exercised.
bool DosHasCommit();

// Reads and clears the drive-not-ready flag that a failing call set.
bool TakeDriveNotReady();

// Closes every handle still open (used when a simulated power cut ends the "machine").
void DosCloseAll();

// What these services have asked of the kernel since the last reset, for the
// benchmarks: every system call they make (a path resolution counts as one), and of
// those the data transfers, the commits (fdatasync) and the calls that make, grow or
// drop a file's map. A read served from a map (docs/platform.md) asks the kernel
// nothing: it counts only as a mapped read. Plain counters, not synchronised: the store
// runs on one thread.
struct DosCallCounts {
  uint64_t system_calls = 0;
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t commits = 0;
  uint64_t mapped_reads = 0;
  uint64_t maps = 0;
};
DosCallCounts DosCounts();
void ResetDosCounts();

// For the benchmarks, which set an operation's time beside its commits': while a trace
// is set, every commit that reaches the disk puts its handle into `handles`, up to
// `capacity` (`count` goes on counting past it), and adds the time it took to
// `nanoseconds`. SetCommitTrace(nullptr) stops.
struct DosCommitTrace {
  DosHandle* handles = nullptr;
  size_t capacity = 0;
  size_t count = 0;
  int64_t nanoseconds = 0;
};
void SetCommitTrace(DosCommitTrace* trace);

}  // namespace velmora::platform
