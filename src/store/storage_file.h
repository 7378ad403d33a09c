// The storage-file layer: one StoreFile over the DOS file services. Each call notes
// the DOS function it uses, maps a DOS failure to the store's status (the first DOS
// error of an operation is kept in StoreDosError) and answers false on failure. After
// every DOS call a drive-not-ready condition turns the result into 10110.
#pragma once

#include <cstdint>

#include "store/file_set.h"

namespace velmora::store {

void AssignFile(StoreFile& file, const char* name);
// `lock`: held for as long as the file stays open (docs/platform.md). A lock that another
// open holds against it is 10140 with DOS error 32; anything but a regular file at the
// name is 10141. CreateFile always holds an exclusive lock.
bool OpenFile(StoreFile& file, bool read_only, platform::FileLock lock = platform::FileLock::kNone);
bool CreateFile(StoreFile& file);
bool CloseFile(StoreFile& file);
// Erases the open file's name while the file stays open and locked, so that nobody can
// take it between the check and the erasure.
bool EraseOpenFile(StoreFile& file);
bool FileExists(const StoreFile& file);
bool SeekFile(StoreFile& file, int64_t position);
bool FileSize(StoreFile& file, int64_t* size);
bool ReadFile(StoreFile& file, void* buffer, uint32_t count, uint32_t* done);
bool ReadExact(StoreFile& file, void* buffer, uint32_t count);
bool WriteFile(StoreFile& file, const void* buffer, uint32_t count);
bool ReadAt(StoreFile& file, int64_t position, void* buffer, uint32_t count);
bool WriteAt(StoreFile& file, int64_t position, const void* buffer, uint32_t count);
bool ZeroFillAt(StoreFile& file, int64_t position, int64_t count);
bool CommitFile(StoreFile& file);
// Commits the directory holding the file, so that its creation, renaming or erasure
// outlives a power cut.
bool CommitDirectory(const StoreFile& file);
bool TruncateAt(StoreFile& file, int64_t position);

}  // namespace velmora::store
