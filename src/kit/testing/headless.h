// The headless console for tests: keys and mouse events are scripted in, the screen
// is read back as text (UTF-8) and attributes, beeps are counted, and the platform's
// fake clock is installed so that waits take no time. Constructing one installs it as
// the kit's console over a cleared screen; destroying it removes it. When the script
// runs out every read gives Esc (counted), so a screen under test always comes back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/console.h"
#include "kit/screen.h"

namespace velmora::kit::testing {

class HeadlessConsole : public Console {
 public:
  HeadlessConsole();
  ~HeadlessConsole() override;
  HeadlessConsole(const HeadlessConsole&) = delete;
  HeadlessConsole& operator=(const HeadlessConsole&) = delete;

  // Script: keys, typed text (UTF-8, each character as its CP437 key), mouse events and
  // actions run when the script reaches them (to look at the screen mid-way), and pauses.
  HeadlessConsole& Keys(std::initializer_list<Key> keys);
  HeadlessConsole& Type(std::string_view utf8);
  HeadlessConsole& Click(int row, int col, int button = 1);
  HeadlessConsole& MoveMouse(int row, int col);
  HeadlessConsole& Then(std::function<void()> action);
  // No input for `ms` milliseconds: the fake clock moves on by that much.
  HeadlessConsole& Pause(uint32_t ms);

  void SetMonochrome(bool mono) { mono_ = mono; }
  void SetMouse(bool present) { mouse_ = present; }

  // The cell buffer now (Shown() is the screen as last presented, pointer included).
  std::string Row(int row) const;                    // 80 characters, UTF-8
  std::string Text(int row, int col, int count) const;
  uint8_t AttrAt(int row, int col) const;
  std::string Attrs(int row, int col, int count) const;  // two hex digits per cell
  // What Attrs gives for `count` cells of attribute `attr`.
  static std::string AttrRun(uint8_t attr, int count);
  Cell CellAt(int row, int col) const;
  // All 25 rows, one per line, trailing blanks dropped (for a readable failure message).
  std::string Dump() const;

  int Beeps() const { return beeps_; }
  int ReadsPastEnd() const { return reads_past_end_; }
  bool ScriptDone() const { return script_.empty(); }
  const Screen& Shown() const { return shown_; }

  // Console.
  void Present(const Screen& screen) override { shown_ = screen; ++presents_; }
  InputEvent NextEvent() override;
  std::optional<InputEvent> NextEventBy(uint64_t deadline_ms) override;
  void Beep() override { ++beeps_; }
  bool Monochrome() const override { return mono_; }
  bool MousePresent() const override { return mouse_; }

 private:
  struct Step {
    InputEvent event;
    std::function<void()> action;
    uint32_t pause_ms = 0;
  };
  std::deque<Step> script_;
  Screen shown_;
  int beeps_ = 0;
  int presents_ = 0;
  int reads_past_end_ = 0;
  bool mono_ = false;
  bool mouse_ = false;
  Console* previous_ = nullptr;
};

}  // namespace velmora::kit::testing
