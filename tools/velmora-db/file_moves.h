// Whole files and folders for backup and restore. Every step is durable when it says
// it succeeded: file data is committed, and the folder is synced after a name in it
// appeared, moved or went, so that a power cut cannot take back a step once the next
// one has begun. Contents go through the DOS file services (and so through the test
// seam beneath them); names are moved with POSIX calls where DOS has no twin (a rename
// that replaces its target, a hard link). Failures come back as a reason, never a throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

// Called after every durable step of a backup or a restore; tests stop the process
// there to see that every step leaves the databases whole.
using StepHook = void (*)(const char* step);
void SetStepHook(StepHook hook);
void Step(const char* step);

enum class PathKind { kMissing, kFile, kDirectory, kOther };
PathKind KindOf(const std::string& path);  // the path itself, links not followed

std::string JoinPath(const std::string& dir, const std::string& name);

// Creates `to` (mode 0600; it must not exist) with the bytes of `from`, commits it and
// gives the SHA-256 of what was written.
bool CopyFileDurably(const std::string& from, const std::string& to, std::string& digest, std::string& reason);
// Creates `path` (it must not exist) holding `contents`, committed.
bool WriteFileDurably(const std::string& path, std::string_view contents, std::string& reason);
// The whole file, refused when it is longer than `limit` bytes or not a regular file.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& contents, std::string& reason);

bool SyncDirectory(const std::string& dir, std::string& reason);
bool MakeDirectory(const std::string& dir, std::string& reason);  // mode 0700
// Both replace nothing but a rename's target; the folder is not synced (callers sync
// once after a group of moves).
bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason);
bool LinkFile(const std::string& from, const std::string& to, std::string& reason);
// Removes a file or an empty folder; a path already gone is fine.
bool RemovePath(const std::string& path, std::string& reason);
// The names in a folder ("." and ".." left out), or false.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& reason);

// The reason text of a DOS error code.
std::string DosErrorText(uint16_t code);

}  // namespace velmora::db
