// A driver for end-to-end tests of a real program in tmux: a private tmux server (its
// own socket) with one 80 x 25 window running the program, keys sent in tmux's key
// names or as raw bytes, and waits for a text to appear on the screen instead of
// sleeping. Every wait is bounded; a failed wait reports the last screen. The server
// is killed when the session ends.
#pragma once

#include <string>
#include <vector>

namespace velmora::kit::testing {

class TmuxSession {
 public:
  // Starts `command` (run by /bin/sh) with TERM and LC_ALL as given.
  explicit TmuxSession(const std::string& command, const std::string& term = "tmux-256color");
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }
  // Keys by tmux name ("F2", "C-NPage", "Escape", "C-j", "x") or raw bytes in hex ("1b 5b 41").
  void SendKeys(const std::vector<std::string>& names);
  void SendHex(const std::string& hex_bytes);
  void SendText(const std::string& literal);

  std::string Screen();          // the pane as text
  std::string ScreenEscapes();   // with SGR escapes (capture-pane -e)
  // Waits until the screen contains `text`; false (the last screen in *last) at the timeout.
  bool WaitFor(const std::string& text, int timeout_ms = 5000, std::string* last = nullptr);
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
