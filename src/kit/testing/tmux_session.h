// A driver for end-to-end tests of a real program in tmux: a private tmux server (its
// own socket) with one 80 x 25 window running the program, keys sent in tmux's key
// names or as raw bytes, and waits for a text to appear on the screen instead of
// sleeping. Every wait is bounded; a failed wait reports the last screen. The server
// is killed when the session ends.
#pragma once

#include <string>
#include <vector>

namespace velmora::kit::testing {

// How the program's terminal is set up.
struct TmuxOptions {
  std::string term = "tmux-256color";
  std::string locale = "C.UTF-8";      // LC_ALL
  std::vector<std::string> env;         // more NAME=value settings ("NO_COLOR=1")
  int cols = 80, rows = 25;
};

// A cell of the pane as the terminal shows it: its glyph (UTF-8) and what it is drawn
// in. Colours are ANSI numbers 0-15 (-1: the terminal's default); `line_drawing` is set
// for a cell drawn from the terminal's line-drawing set (its glyph is then the set's letter).
struct ShownCell {
  std::string glyph = " ";
  int fg = -1, bg = -1;
  bool bold = false, underline = false, reverse = false, line_drawing = false;
  bool operator==(const ShownCell&) const = default;
};

// The cells of the first place where `text` stands on one row of `cells` (as Cells()
// gives them), and `extra_cells` more after it; empty when it stands nowhere.
std::vector<ShownCell> FindCells(const std::vector<std::vector<ShownCell>>& cells, const std::string& text,
                                 std::size_t extra_cells = 0);

class TmuxSession {
 public:
  // Starts `command` (run by /bin/sh) with TERM and LC_ALL as given.
  explicit TmuxSession(const std::string& command, const std::string& term = "tmux-256color");
  TmuxSession(const std::string& command, const TmuxOptions& options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }
  // Keys by tmux name ("F2", "C-NPage", "Escape", "C-j", "x") or raw bytes in hex ("1b 5b 41").
  void SendKeys(const std::vector<std::string>& names);
  void SendHex(const std::string& hex_bytes);
  void SendText(const std::string& literal);

  // Mouse clicks (press and release) at a screen row and column from 1 (button 1 left,
  // 3 right), as a terminal sends them in the SGR form or in the old X10 form.
  void Click(int row, int col, int button = 1);
  void ClickX10(int row, int col, int button = 1);
  // Resizes the window, as a user dragging the terminal's edge.
  void Resize(int cols, int rows);

  std::string Screen();          // the pane as text
  std::string ScreenEscapes();   // with SGR escapes (capture-pane -e)
  // The pane cell by cell, rows from 0 (parsed from capture-pane -e).
  std::vector<std::vector<ShownCell>> Cells();
  // Waits until the screen stays the same for `settle_ms`; that screen (for "nothing
  // changed" checks and for comparing a screen with an earlier one).
  std::string SettledScreen(int settle_ms = 150, int timeout_ms = 5000);
  // Waits until the screen contains `text`; false (the last screen in *last) at the timeout.
  bool WaitFor(const std::string& text, int timeout_ms = 5000, std::string* last = nullptr);
  // Waits until the screen no longer contains `text`; false (the last screen in *last) at the timeout.
  bool WaitForGone(const std::string& text, int timeout_ms = 5000, std::string* last = nullptr);
  // Waits until the program has ended; its exit status (-1 at the timeout).
  int WaitForExit(int timeout_ms = 5000);
  // A tmux format of the pane, e.g. "#{alternate_on}".
  std::string Format(const std::string& format);
  int PanePid();

  // Runs tmux with this session's socket; its standard output.
  std::string Tmux(const std::vector<std::string>& args, int* status = nullptr);

 private:
  std::string socket_;
  bool started_ = false;
};

}  // namespace velmora::kit::testing
