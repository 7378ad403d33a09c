/*
 * Keeps one status line on standard error up to date by overwriting it in place. The constructor
 * tests once for a terminal, Update drops calls that would change nothing visible, and drawn_
 * tells Clear whether there is a line to erase.
 */
#include "tools/velmora-db/progress.h"

#include <unistd.h>

#include <cstdio>

namespace velmora::db {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawPause = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total), shown_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Finish(); }

void Progress::Update(int64_t done) {
  if (!shown_) return;
  const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : -1;
  const auto now = std::chrono::steady_clock::now();
  // With a total of 0 the percentage stays -1, so only the pause limits redraws; after Clear,
  // drawn_ is false and the next call draws at once.
  if (drawn_ && percent == last_percent_ && now - last_draw_ < kRedrawPause) return;
  last_percent_ = percent;
  last_draw_ = now;
  Draw(done);
}

void Progress::Draw(int64_t done) {
  std::string line = "\r" + label_ + " ";
  if (total_ > 0) {
    // Work beyond the total must not overrun the bar: 12 of 10 draws 30 marks and 100%, yet prints
    // 12/10.
    const int64_t shown = done > total_ ? total_ : done;
    const int filled = static_cast<int>(shown * kBarWidth / total_);
    line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '.') +
            "] " + std::to_string(shown * 100 / total_) + "%  " + std::to_string(done) + "/" + std::to_string(total_);
  } else {
    line += std::to_string(done);
  }
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void Progress::Finish() {
  Clear();
  shown_ = false;
}

}  // namespace velmora::db
