// Plain files for the rebuild (the save file, its copy and the message file) over the
// DOS file services, reporting through the store's status as the store's own files do:
// a DOS failure becomes its status code, a short read 10070, a short write 10075.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_files.h"
#include "store/filesets.h"

namespace velmora::maintenance {

class RawFile {
 public:
  RawFile() = default;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  ~RawFile() { Close(); }

  // With `exclusive` the file is locked while this stays open, and a file that another
  // open holds (a running program's file set) is refused with 10140, DOS error 32.
  bool Open(const std::string& path, bool read_only = true, bool exclusive = false);
  bool Create(const std::string& path);  // made anew, or emptied
  bool Close();
  bool IsOpen() const { return handle_ >= 0; }
  // Up to `count` bytes; `done` receives how many came.
  bool Read(void* buffer, uint32_t count, uint32_t& done);
  bool ReadExact(void* buffer, size_t count);
  bool Write(const void* buffer, size_t count);
  bool Commit();  // what was written is on the medium

 private:
  platform::DosHandle handle_ = -1;
};

bool RenameRaw(const std::string& from, const std::string& to);
bool MakeDirectoryRaw(const std::string& path, uint32_t mode);
// The owner, group and mode of `path`, and giving them to another file (narrowed on
// the way, never more open than both: platform::DosSetAccess). A refusal is 10140 with
// DOS error 5.
bool AccessOfRaw(const std::string& path, platform::FileAccess& access);
bool GiveAccessRaw(const std::string& path, const platform::FileAccess& access);
bool EraseRaw(const std::string& path);
bool RawFileExists(const std::string& path);  // a file or a folder
bool RawFolderExists(const std::string& path);
// Commits the directory holding `path`: a file made, renamed or erased there stays so
// after a power cut.
bool CommitDirectoryOf(const std::string& path);

}  // namespace velmora::maintenance
