// The file an export writes: made under a hidden temporary name beside it
// (".velmora-export-XXXXXX", readable by its owner only: it holds patients' data) and
// given its name only once it is complete, so that no half-written export is ever taken
// for a whole one. The temporary file is removed on every way out the process can
// see: a failure, a normal return, and SIGINT, SIGTERM or SIGHUP (the process then
// ends by that signal, as it would have). A SIGKILL or a power cut cannot be seen: the
// temporary file is locked (flock) for as long as its export runs, so that a later
// export finds one whose export is gone, removes it and says so, and check reports one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velmora::db {

inline constexpr const char* kExportTemporaryPrefix = ".velmora-export-";

class ExportFile {
 public:
  explicit ExportFile(std::string path);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  bool Create(std::string& reason);
  std::FILE* Stream() const { return file_; }
  // Commits the temporary file and gives it its name; false with `reason` when the
  // file could not be written or named (it is removed then).
  bool Publish(std::string& reason);

 private:
  void Discard();

  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

// The folder a file is in ("." for a plain name).
std::string FolderOf(const std::string& path);

// The temporary files in `dir` that an export left when it was killed: no running
// export holds their lock. Each by its path.
std::vector<std::string> LeftoverExports(const std::string& dir);

}  // namespace velmora::db
