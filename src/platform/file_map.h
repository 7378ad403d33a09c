// Private to src/platform: a read-only shared map of a file through which dos_files.cc
// serves reads without a system call (docs/platform.md, "Mapped reads"). A copy out of
// the map that faults, because another program cut the file beneath it, fails instead
// of ending the process; the caller then reads through the system, which tells the truth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::platform {

class FileMap {
 public:
  FileMap() = default;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap();

  // Makes the map reach at least to byte `end` of the file open as `fd`, growing it (with
  // room to spare, so that a file growing by records is not remapped every time) when it
  // does not. Bytes past the file's end are mapped but must never be read. `calls`
  // receives the system calls made. False when the system refuses a map; nothing is
  // mapped then.
  bool Reach(int fd, int64_t end, uint64_t* calls);
  // Copies `count` bytes at `offset`, which the caller knows to lie within the file and
  // the map. False when the copy faulted: part of the range is no longer in the file.
  bool Copy(int64_t offset, void* out, uint32_t count) const;
  // Drops the map; `calls` receives the system calls made.
  void Drop(uint64_t* calls);

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace velmora::platform
