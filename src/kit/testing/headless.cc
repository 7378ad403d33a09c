/*
 * Feeds a scripted queue of input to the kit under a fake clock, so that a test drives a screen
 * without waiting. The script methods append steps and return the console for chaining.
 * NextEventBy takes steps off the front, works through actions and pauses, and hands back the next
 * event. The text and attribute readers look at TheScreen(), the live buffer, so they also see
 * what was not yet presented.
 */
#include "kit/testing/headless.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kit/cp437.h"
#include "platform/clock.h"

namespace velmora::kit::testing {
namespace {
// A screen that keeps reading after its script ended has lost its way; stop the test.
constexpr int kMaxReadsPastEnd = 1000;
}  // namespace

// The current console is read before SetConsole replaces it; the destructor puts it back, so
// nested consoles must end in reverse order.
HeadlessConsole::HeadlessConsole() : previous_(CurrentConsole()) {
  platform::UseFakeClock(platform::DosDate{1993, 1, 5, 2}, platform::DosTime{14, 30, 15, 0});
  TheScreen() = Screen();
  HideMousePointer();
  ForgetConsoleTranscript();
  SetConsole(this);
}

HeadlessConsole::~HeadlessConsole() {
  SetConsole(previous_);
  platform::UseRealClock();
  HideMousePointer();
}

HeadlessConsole& HeadlessConsole::Keys(std::initializer_list<Key> keys) {
  for (Key k : keys) script_.push_back(Step{InputEvent{InputEvent::Type::kKey, k}, nullptr});
  return *this;
}

HeadlessConsole& HeadlessConsole::Type(std::string_view utf8) {
  // The cast keeps CP437 codes from 0x80 up positive where char is signed: 0x82 stays 130.
  for (char c : Cp437FromUtf8(utf8)) script_.push_back(Step{InputEvent{InputEvent::Type::kKey, CharKey(static_cast<uint8_t>(c))}, nullptr});
  return *this;
}

HeadlessConsole& HeadlessConsole::Click(int row, int col, int button) {
  script_.push_back(Step{InputEvent{InputEvent::Type::kMousePress, kNoKey, row, col, button}, nullptr});
  script_.push_back(Step{InputEvent{InputEvent::Type::kMouseRelease, kNoKey, row, col, button}, nullptr});
  return *this;
}

HeadlessConsole& HeadlessConsole::MoveMouse(int row, int col) {
  script_.push_back(Step{InputEvent{InputEvent::Type::kMouseMove, kNoKey, row, col, 0}, nullptr});
  return *this;
}

HeadlessConsole& HeadlessConsole::Then(std::function<void()> action) {
  script_.push_back(Step{InputEvent{}, std::move(action)});
  return *this;
}

HeadlessConsole& HeadlessConsole::Pause(uint32_t ms) {
  script_.push_back(Step{InputEvent{}, nullptr, ms});
  return *this;
}

InputEvent HeadlessConsole::NextEvent() { return *NextEventBy(UINT64_MAX); }

std::optional<InputEvent> HeadlessConsole::NextEventBy(uint64_t deadline_ms) {
  while (!script_.empty()) {
    // Tested before a step is taken, so a wait that times out leaves the step for the next read.
    if (platform::MonotonicMs() >= deadline_ms) return std::nullopt;
    // The step leaves the queue before its action runs, so the action may itself add steps or read
    // events.
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.action) {
      step.action();
      continue;
    }
    if (step.pause_ms > 0) {
      // A pause that outlasts the wait ends it there, and the rest of it is still to come.
      const uint64_t now = platform::MonotonicMs();
      // With the clock at 1000, a deadline of 1300 and a pause of 500, the clock moves 300, the
      // other 200 go back to the front, and the next turn returns nothing.
      const uint64_t waited = std::min<uint64_t>(step.pause_ms, deadline_ms - now);
      platform::AdvanceFakeClock(static_cast<uint32_t>(waited));
      if (waited < step.pause_ms)
        script_.push_front(Step{InputEvent{}, nullptr, static_cast<uint32_t>(step.pause_ms - waited)});
      continue;
    }
    return step.event;
  }
  // The deadline no longer counts here: even a timed wait gets Esc at once. The 1001st such read
  // aborts.
  if (++reads_past_end_ > kMaxReadsPastEnd) {
    std::fprintf(stderr, "HeadlessConsole: the screen kept reading after its script ended\n%s\n", Dump().c_str());
    std::abort();
  }
  return InputEvent{InputEvent::Type::kKey, kEsc};
}

Cell HeadlessConsole::CellAt(int row, int col) const { return TheScreen().At(row, col); }

std::string HeadlessConsole::Text(int row, int col, int count) const {
  std::string out;
  // `count` is in cells, not bytes: a line-drawing character takes three bytes in UTF-8.
  for (int c = col; c < col + count; ++c) AppendUtf8(out, Cp437ToUnicode(TheScreen().At(row, c).ch));
  return out;
}

std::string HeadlessConsole::Row(int row) const { return Text(row, 1, kScreenCols); }

uint8_t HeadlessConsole::AttrAt(int row, int col) const { return TheScreen().At(row, col).attr; }

std::string HeadlessConsole::Attrs(int row, int col, int count) const {
  std::string out;
  char buf[4];
  for (int c = col; c < col + count; ++c) {
    std::snprintf(buf, sizeof buf, "%02x", TheScreen().At(row, c).attr);
    out += buf;
  }
  return out;
}

std::string HeadlessConsole::AttrRun(uint8_t attr, int count) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", attr);
  std::string run;
  for (int i = 0; i < count; ++i) run += hex;
  return run;
}

std::string HeadlessConsole::Dump() const {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string line = Row(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace velmora::kit::testing
