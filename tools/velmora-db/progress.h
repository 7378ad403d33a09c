// The progress bar of velmora-db's long runs, drawn on standard error when that is a
// terminal and never otherwise, so that logs and pipes get only the tool's own lines.
// It redraws when its percentage moves (at most ten times a second otherwise) and clears
// its line when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora::db {

class Progress {
 public:
  // `total` 0 draws a bar that only counts.
  Progress(std::string label, int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(int64_t done);
  // Erases the bar so that a line can be printed; the next Update draws it again.
  void Clear();
  // Erases the bar for good.
  void Finish();

 private:
  void Draw(int64_t done);

  std::string label_;
  int64_t total_;
  bool shown_;
  bool drawn_ = false;
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace velmora::db
