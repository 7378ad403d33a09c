/*
 * Runs a program inside its own tmux server, types at it and reads back what its pane shows. Each
 * operation is a separate tmux command line, quoted and run through the shell, and the socket name
 * is what ties them to the same server. Captures are snapshots, so the waiting methods poll until
 * they see what they want or the time is up. For colours and attributes, Cells decodes a capture
 * with escapes into cells, and FindCells picks out the ones under a given text.
 */
#include "kit/testing/tmux_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmora::kit::testing {
namespace {

// Makes one shell word of any text. A single quote closes the quoting, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'. An empty string becomes '' and so still counts as an
// argument.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns the command's standard output. `status`, if wanted, gets the exit code, or -1 when the
// command could not be started or did not exit normally. The output is read to its end before
// pclose, so a command that writes a lot is not cut off.
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

namespace {
TmuxOptions WithTerm(const std::string& term) {
  TmuxOptions options;
  options.term = term;
  return options;
}
}  // namespace

TmuxSession::TmuxSession(const std::string& command, const std::string& term) : TmuxSession(command, WithTerm(term)) {}

TmuxSession::TmuxSession(const std::string& command, const TmuxOptions& options) {
  // The process id keeps test programs running side by side apart, and the counter keeps sessions
  // within one program apart.
  static std::atomic<int> counter{0};
  socket_ = "velmora-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int status = 0;
  // With exec the shell gives way to env, and env to the program, so the pane's process is the
  // program itself and its exit status or signal reaches tmux directly. The settings are quoted
  // but `command` is not, so the shell splits it into program and arguments.
  std::string env = "exec env TERM=" + Quote(options.term) + " LC_ALL=" + Quote(options.locale);
  for (const auto& setting : options.env) env += " " + Quote(setting);
  // One server per session, no user configuration; the settings the program needs are
  // in place before it starts, so that even a program that ends at once stays readable.
  Tmux({"-f", "/dev/null", "start-server", ";", "set-option", "-s", "extended-keys", "on", ";", "set-option", "-s",
        "escape-time", "10", ";", "set-option", "-g", "remain-on-exit", "on", ";", "set-option", "-g",
        "default-terminal", options.term, ";", "new-session", "-d", "-s", "e2e", "-x", std::to_string(options.cols), "-y",
        std::to_string(options.rows), env + " " + command},
       &status);
  if (status != 0) return;
  started_ = true;
}

// Also ends the program if it is still running, as its pane goes with the server.
TmuxSession::~TmuxSession() { Tmux({"kill-server"}); }

// Each argument is quoted, so a ";" passes through the shell and reaches tmux as its own command
// separator. Error messages are dropped; a failure shows only in `status` or as empty output.
std::string TmuxSession::Tmux(const std::vector<std::string>& args, int* status) {
  std::string command = "tmux -L " + Quote(socket_);
  for (const auto& a : args) command += " " + Quote(a);
  command += " 2>/dev/null";
  return Run(command, status);
}

void TmuxSession::SendKeys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e"};
  args.insert(args.end(), names.begin(), names.end());
  Tmux(args);
}

// Takes bytes as hex separated by spaces, as in "1b 5b 41", and passes each as its own argument.
// Repeated spaces give empty pieces, which are skipped.
void TmuxSession::SendHex(const std::string& hex_bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
  std::size_t i = 0;
  while (i < hex_bytes.size()) {
    const std::size_t j = hex_bytes.find(' ', i);
    const std::string b = hex_bytes.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!b.empty()) args.push_back(b);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  Tmux(args);
}

// With -l tmux does not look up key names, so "Enter" types five letters instead of pressing the
// key.
void TmuxSession::SendText(const std::string& literal) { Tmux({"send-keys", "-t", "e2e", "-l", literal}); }

// Writes an SGR mouse report, where buttons count from 0, the column comes before the row, and the
// last letter is M for press and m for release. Row 5, column 10, button 1 gives ESC[<0;10;5M and
// then ESC[<0;10;5m.
void TmuxSession::Click(int row, int col, int button) {
  const int code = button - 1;
  const std::string at = std::to_string(code) + ";" + std::to_string(col) + ";" + std::to_string(row);
  Tmux({"send-keys", "-t", "e2e", "-l", "\033[<" + at + "M\033[<" + at + "m"});
}

// The older mouse report sends each value as one byte with 32 added: row 5, column 10, button 1
// gives 20 2a 25. Its release is code 3 whatever the button was. Rows and columns must stay at or
// below 223 to fit the byte.
void TmuxSession::ClickX10(int row, int col, int button) {
  char hex[64];
  std::snprintf(hex, sizeof hex, "1b 5b 4d %02x %02x %02x 1b 5b 4d %02x %02x %02x", 32 + button - 1, 32 + col, 32 + row, 32 + 3,
                32 + col, 32 + row);
  SendHex(hex);
}

void TmuxSession::Resize(int cols, int rows) {
  Tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

// The screen counts as settled when two captures `settle_ms` apart are equal. At the timeout the
// latest capture is returned even if it is still changing.
std::string TmuxSession::SettledScreen(int settle_ms, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last = Screen();
  for (;;) {
    Pause(settle_ms);
    std::string now = Screen();
    if (now == last || std::chrono::steady_clock::now() > end) return now;
    last = std::move(now);
  }
}

std::vector<std::vector<ShownCell>> TmuxSession::Cells() {
  const std::string text = ScreenEscapes();
  std::vector<std::vector<ShownCell>> rows(1);
  ShownCell pen;  // the drawing state, which capture-pane carries from line to line
  std::size_t i = 0;
  // Applies one SGR sequence to the pen. Colour -1 is the terminal's default, and the bright
  // colours follow the first eight, so code 91 becomes colour 9.
  auto apply = [&pen](const std::vector<int>& codes) {
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int c = codes[k];
      // A reset keeps line_drawing, because the character set is chosen by other sequences than
      // SGR.
      if (c == 0) pen = ShownCell{" ", -1, -1, false, false, false, pen.line_drawing};
      else if (c == 1) pen.bold = true;
      else if (c == 4) pen.underline = true;
      else if (c == 7) pen.reverse = true;
      else if (c == 22) pen.bold = false;
      else if (c == 24) pen.underline = false;
      else if (c == 27) pen.reverse = false;
      else if (c >= 30 && c <= 37) pen.fg = c - 30;
      else if (c == 39) pen.fg = -1;
      else if (c >= 40 && c <= 47) pen.bg = c - 40;
      else if (c == 49) pen.bg = -1;
      else if (c >= 90 && c <= 97) pen.fg = c - 90 + 8;
      else if (c >= 100 && c <= 107) pen.bg = c - 100 + 8;
      else if ((c == 38 || c == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
        (c == 38 ? pen.fg : pen.bg) = codes[k + 2];
        // Steps over the 5 and the colour number, so that in 38;5;4 the 4 is not taken for
        // underline.
        k += 2;
      }
    }
  };
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      rows.emplace_back();
      ++i;
    } else if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      // Starting with one 0 makes a bare ESC[m a reset. For "1;31" the list goes from {1} to {1,
      // 0} at the semicolon and ends as {1, 31}.
      std::vector<int> codes(1, 0);
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) {
        if (text[j] == ';') codes.push_back(0);
        else codes.back() = codes.back() * 10 + (text[j] - '0');
        ++j;
      }
      // Sequences with another final letter are passed over without touching the pen.
      if (j < text.size() && text[j] == 'm') apply(codes);
      i = j + 1;
    } else if (b == 0x1B) {
      i += 2;  // a character set choice (ESC ( 0 and ESC ( B): the one after it tells which
      if (i < text.size() && (text[i - 1] == '(' || text[i - 1] == ')')) {
        pen.line_drawing = text[i] == '0';
        ++i;
      }
    } else if (b == 0x0E || b == 0x0F) {
      // Shift-out turns line drawing on and shift-in turns it off.
      pen.line_drawing = b == 0x0E;
      ++i;
    } else {
      // The lead byte tells the length of the UTF-8 character, so 0xE2 takes 3 bytes. The limit
      // keeps a character cut off at the end within the text.
      std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      len = std::min(len, text.size() - i);
      ShownCell cell = pen;
      cell.glyph = text.substr(i, len);
      rows.back().push_back(cell);
      i += len;
    }
  }
  // The newline after the last line has opened a row with nothing in it.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Returns the cells of the first match, searching from the top, plus up to `extra_cells` to its
// right, cut at the row's end. A match cannot run over two rows; without one the result is empty.
// With a 3-byte frame glyph before "OK", the match is at byte 3 but at cell 1.
std::vector<ShownCell> FindCells(const std::vector<std::vector<ShownCell>>& cells, const std::string& text,
                                 std::size_t extra_cells) {
  for (const auto& row : cells) {
    std::string line;
    for (const auto& c : row) line += c.glyph;
    const std::size_t start = line.find(text);
    if (start == std::string::npos) continue;
    // Glyphs before it may take more than one byte: count cells, not bytes.
    std::size_t bytes = 0, col = 0;
    while (col < row.size() && bytes < start) bytes += row[col++].glyph.size();
    std::size_t width = 0;
    // Counts the characters of `text`, each of which stands for one cell.
    for (std::size_t b = 0; b < text.size(); ++width) {
      const unsigned char lead = static_cast<unsigned char>(text[b]);
      b += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    const std::size_t end = std::min(row.size(), col + width + extra_cells);
    return std::vector<ShownCell>(row.begin() + static_cast<std::ptrdiff_t>(col), row.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return {};
}

std::string TmuxSession::Screen() { return Tmux({"capture-pane", "-p", "-t", "e2e"}); }
std::string TmuxSession::ScreenEscapes() { return Tmux({"capture-pane", "-p", "-e", "-t", "e2e"}); }

// Looks at least once, even with a timeout of 0. `last` is filled only on failure, to show what
// was there instead.
bool TmuxSession::WaitFor(const std::string& text, int timeout_ms, std::string* last) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string screen;
  for (;;) {
    screen = Screen();
    if (screen.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) break;
    Pause(20);
  }
  if (last) *last = screen;
  return false;
}

// Also succeeds at once if the text has not appeared yet, so wait for it with WaitFor first when
// its going away is the point.
bool TmuxSession::WaitForGone(const std::string& text, int timeout_ms, std::string* last) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string screen;
  for (;;) {
    screen = Screen();
    if (screen.find(text) == std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) break;
    Pause(20);
  }
  if (last) *last = screen;
  return false;
}

// The line end is cut off so that callers can compare the value directly, as WaitForExit does with
// "1".
std::string TmuxSession::Format(const std::string& format) {
  std::string out = Tmux({"display-message", "-p", "-t", "e2e", format});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int TmuxSession::PanePid() { return std::atoi(Format("#{pane_pid}").c_str()); }

// Works after the program has ended because remain-on-exit keeps its pane. Gives the exit status,
// or 128 plus the signal number, so signal 15 gives 143; -1 means the time ran out.
int TmuxSession::WaitForExit(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The pane is dead when its terminal closes; the status follows once tmux has reaped it.
    if (Format("#{pane_dead}") == "1") {
      const std::string status = Format("#{pane_dead_status}");
      // An empty status means a signal ended the program or tmux does not know yet; if the signal
      // is empty too, the loop asks again.
      if (!status.empty()) return std::atoi(status.c_str());
      const std::string signal = Format("#{pane_dead_signal}");
      if (!signal.empty()) return 128 + std::atoi(signal.c_str());
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    Pause(20);
  }
}

}  // namespace velmora::kit::testing
