// The storage-file layer: one StoreFile over the DOS file services. Each call notes
// the DOS function it uses and returns a DOS failure mapped to the store's status (the
// first DOS error of an operation is kept in StoreDosError); it sets no StoreOk or
// StoreError. After every DOS call a drive-not-ready condition turns the result into 10110.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

void AssignFile(StoreFile& file, const char* name);
// `lock`: held for as long as the file stays open (docs/platform.md). A lock that another
// open holds against it is 10140 with DOS error 32; anything but a regular file at the
// name is 10141. CreateFile always holds an exclusive lock.
[[nodiscard]] Status OpenFile(StoreFile& file, bool read_only, platform::FileLock lock = platform::FileLock::kNone);
[[nodiscard]] Status CreateFile(StoreFile& file);
[[nodiscard]] Status CloseFile(StoreFile& file);
// Erases the open file's name while the file stays open and locked, so that nobody can
// take it between the check and the erasure.
[[nodiscard]] Status EraseOpenFile(StoreFile& file);
bool FileExists(const StoreFile& file);
[[nodiscard]] Status SeekFile(StoreFile& file, int64_t position);
[[nodiscard]] Status FileSize(StoreFile& file, int64_t* size);
[[nodiscard]] Status ReadFile(StoreFile& file, void* buffer, uint32_t count, uint32_t* done);
[[nodiscard]] Status ReadExact(StoreFile& file, void* buffer, uint32_t count);
[[nodiscard]] Status WriteFile(StoreFile& file, const void* buffer, uint32_t count);
[[nodiscard]] Status ReadAt(StoreFile& file, int64_t position, void* buffer, uint32_t count);
[[nodiscard]] Status WriteAt(StoreFile& file, int64_t position, const void* buffer, uint32_t count);
[[nodiscard]] Status ZeroFillAt(StoreFile& file, int64_t position, int64_t count);
[[nodiscard]] Status CommitFile(StoreFile& file);
// Commits the directory holding the file, so that its creation, renaming or erasure
// outlives a power cut.
[[nodiscard]] Status CommitDirectory(const StoreFile& file);
[[nodiscard]] Status TruncateAt(StoreFile& file, int64_t position);

}  // namespace velmora::store
