// The terminal back end (ncursesw): shows the cell buffer on a real terminal and reads
// its keys and mouse. Starting it takes the whole screen; the terminal is given back
// on every way out: a normal end, std::exit, SIGINT/SIGTERM/SIGHUP (which end the
// program with 128 + the signal after the termination hook ran) and a crash (the
// reset is written from the signal handler, then the signal does its usual work).
// Standard output is shown on the screen while the terminal is taken (none of it is
// lost, however much comes at once), and what was written last is printed again once
// it is given back. How each terminal kind is served: docs/terminal.md.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/console.h"
#include "kit/screen.h"
#include "kit/term/bell.h"
#include "kit/term/key_decoder.h"

namespace velmora::kit::term {

class Terminal : public Console {
 public:
  // Takes the terminal and installs itself as the kit's console. Fails (nothing
  // returned, `*error` says why) when standard input or output is not a terminal.
  static std::unique_ptr<Terminal> Start(std::string* error = nullptr);
  ~Terminal() override;  // gives the terminal back

  // Run (once) before the program ends on a termination signal: the place to close files.
  static void SetTerminationHook(std::function<void()> hook);

  void Present(const Screen& screen) override;
  InputEvent NextEvent() override;
  std::optional<InputEvent> NextEventBy(uint64_t deadline_ms) override;
  void Beep() override;  // the bell at once, one for the beeps of one beep's length (bell.h)
  bool Monochrome() const override { return colors_ < 8; }
  bool MousePresent() const override { return mouse_; }

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

 private:
  Terminal() = default;
  bool TooSmall() const;
  void Repaint(const Screen& screen, bool everything);
  void ShowTooSmallNotice();
  // The next event; nothing once platform::MonotonicMs() reaches `deadline_ms`, unless a
  // key's sequence has begun (it is read whole first).
  std::optional<InputEvent> Wait(std::optional<uint64_t> deadline_ms);
  // Shows what was written to standard output since the last look; false when nothing was.
  bool DrainStdout();
  void Resized();

  int colors_ = 0;
  bool mouse_ = false;
  bool utf8_ = true;
  bool painted_ = false;
  int small_notice_ = 0;
  std::unique_ptr<Screen> last_;    // what the terminal shows
  std::unique_ptr<Screen> wanted_;  // what it should show (for a repaint after resizing)
  std::unique_ptr<KeyDecoder> decoder_;
  Bell bell_;
  int esc_delay_ms_ = 25;
  std::chrono::steady_clock::time_point last_byte_at_{};
};

}  // namespace velmora::kit::term
