#define NCURSES_WIDECHAR 1
#include "kit/term/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <termios.h>
#include <utility>

#include "kit/cp437.h"
#include "kit/screen.h"
#include "kit/term/key_decoder.h"
#include "kit/term/render.h"

namespace velmora::kit::term {
namespace {

// The key code the back end gives to the Ctrl+Enter sequences it defines (xterm's
// modifyOtherKeys form and the CSI u form); far above ncurses' own codes.
constexpr int kCtrlEnterCode = 0x7100;
constexpr int kPollMs = 100;

// Owned here, for the signal handlers and the exit path: whether the terminal is taken,
// the terminal's settings from before, and the reset written after a crash.
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_signal = 0;
struct termios g_saved_termios;
bool g_have_termios = false;
char g_reset[512];
std::size_t g_reset_len = 0;
int g_tty_fd = -1;        // the terminal (standard output as it was)
int g_pipe_fd = -1;       // standard output while the terminal is taken
FILE* g_tty_file = nullptr;
SCREEN* g_screen = nullptr;
bool g_utf8 = true;
std::function<void()> g_termination_hook;
std::map<std::pair<int, int>, short> g_pairs;

void AppendReset(const char* s) {
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  const std::size_t n = std::strlen(s);
  if (g_reset_len + n >= sizeof g_reset) return;
  std::memcpy(g_reset + g_reset_len, s, n);
  g_reset_len += n;
}

char* Cap(const char* name) { return tigetstr(const_cast<char*>(name)); }

extern "C" void OnTerminationSignal(int sig) { g_signal = sig; }

extern "C" void OnFatalSignal(int sig) {
  if (g_active) {
    ssize_t ignored = write(g_tty_fd, g_reset, g_reset_len);
    (void)ignored;
    if (g_have_termios) tcsetattr(g_tty_fd, TCSAFLUSH, &g_saved_termios);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnTerminationSignal;  // no SA_RESTART: a blocked read returns and sees the flag
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

void Restore() {
  if (!g_active) return;
  g_active = 0;
  std::fflush(stdout);
  if (g_tty_file != nullptr) {
    std::fputs("\033[>4;0m", g_tty_file);
    std::fflush(g_tty_file);
  }
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
  // The library's last sequences (leaving the alternate screen among them) must be out
  // before anything else is written to the terminal.
  if (g_tty_file != nullptr) {
    // Leaving the alternate screen brings back the cursor state from when it was entered,
    // when the cursor was already hidden: show it again after.
    if (const char* cnorm = Cap("cnorm"); cnorm != nullptr && cnorm != reinterpret_cast<char*>(-1)) std::fputs(cnorm, g_tty_file);
    std::fflush(g_tty_file);
  }
  if (g_have_termios) tcsetattr(g_tty_fd, TCSAFLUSH, &g_saved_termios);
  // Standard output back to the terminal, then what was written last, readable now.
  char buf[4096];
  ssize_t n;
  std::string pending;
  if (g_pipe_fd >= 0) {
    while ((n = read(g_pipe_fd, buf, sizeof buf)) > 0) pending.append(buf, static_cast<std::size_t>(n));
  }
  dup2(g_tty_fd, STDOUT_FILENO);
  if (g_pipe_fd >= 0) close(g_pipe_fd);
  g_pipe_fd = -1;
  const std::string text = TakeConsoleTranscript() + pending;
  if (!text.empty()) {
    std::string shown;
    for (char c : text) {
      if (g_utf8 && static_cast<unsigned char>(c) >= 0x80) AppendUtf8(shown, Cp437ToUnicode(static_cast<uint8_t>(c)));
      else shown += c;
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
  }
}

void RestoreAtExit() { Restore(); }

short PairFor(int fg, int bg) {
  if (fg < 0 || bg < 0 || (fg == 7 && bg == 0)) return 0;
  const auto key = std::make_pair(fg, bg);
  if (auto it = g_pairs.find(key); it != g_pairs.end()) return it->second;
  const int next = static_cast<int>(g_pairs.size()) + 1;
  if (next >= COLOR_PAIRS || next > 0x7FFF) return 0;
  init_pair(static_cast<short>(next), static_cast<short>(fg), static_cast<short>(bg));
  g_pairs[key] = static_cast<short>(next);
  return static_cast<short>(next);
}

}  // namespace

void Terminal::SetTerminationHook(std::function<void()> hook) { g_termination_hook = std::move(hook); }

std::unique_ptr<Terminal> Terminal::Start(std::string* error) {
  if (g_active) {
    if (error) *error = "the terminal is already in use";
    return nullptr;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    if (error) *error = "standard input and output must be a terminal";
    return nullptr;
  }
  InstallSignalHandlers();
  g_have_termios = tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
  std::setlocale(LC_CTYPE, "");
  g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  std::fflush(stdout);
  g_tty_fd = dup(STDOUT_FILENO);
  g_tty_file = g_tty_fd >= 0 ? fdopen(g_tty_fd, "w") : nullptr;
  if (g_tty_file == nullptr) {
    if (error) *error = "cannot open the terminal for output";
    return nullptr;
  }
  g_screen = newterm(nullptr, g_tty_file, stdin);
  if (g_screen == nullptr) {
    if (error) *error = "the terminal type is unknown (TERM)";
    return nullptr;
  }
  std::unique_ptr<Terminal> t(new Terminal());
  t->utf8_ = g_utf8;
  raw();
  nonl();
  noecho();
  keypad(stdscr, TRUE);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
  wtimeout(stdscr, kPollMs);
  curs_set(0);
  if (has_colors()) {
    start_color();
    assume_default_colors(7, 0);
    t->colors_ = COLORS >= 16 ? 16 : COLORS;
  }
  define_key("\033[27;5;13~", kCtrlEnterCode);
  define_key("\033[13;5u", kCtrlEnterCode);
  for (const char* s : {"\033[1~", "\033[7~", "\033[H", "\033OH"}) define_key(s, KEY_HOME);
  for (const char* s : {"\033[4~", "\033[8~", "\033[F", "\033OF"}) define_key(s, KEY_END);
  const char* kmous = Cap("kmous");
  if (kmous != nullptr && kmous != reinterpret_cast<char*>(-1) &&
      mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr) != 0) {
    t->mouse_ = true;
    mouseinterval(0);
  }
  std::fputs("\033[>4;1m", g_tty_file);  // ask for Ctrl+Enter as its own sequence
  std::fflush(g_tty_file);

  g_reset_len = 0;
  AppendReset("\033[>4;0m\033[?1000l\033[?1002l\033[?1003l\033[?1006l");
  AppendReset(Cap("sgr0"));
  AppendReset(Cap("cnorm"));
  AppendReset(Cap("rmkx"));
  AppendReset(Cap("rmcup"));

  // Standard output goes to the screen while the terminal is taken.
  int fds[2];
  if (pipe(fds) == 0) {
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    g_pipe_fd = fds[0];
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
  }

  static bool at_exit_installed = false;
  if (!at_exit_installed) {
    std::atexit(RestoreAtExit);
    at_exit_installed = true;
  }
  g_pairs.clear();
  g_active = 1;
  SetConsole(t.get());
  return t;
}

Terminal::~Terminal() {
  Restore();
  if (CurrentConsole() == this) SetConsole(nullptr);
  if (g_screen != nullptr) {
    delscreen(g_screen);
    g_screen = nullptr;
  }
}

bool Terminal::TooSmall() const { return LINES < kScreenRows || COLS < kScreenCols; }

void Terminal::ShowTooSmallNotice() {
  erase();
  char text[128];
  std::snprintf(text, sizeof text, "Terminal too small (%dx%d): Velmora needs 80x25", COLS, LINES);
  mvaddnstr(0, 0, text, COLS);
  curs_set(0);
  refresh();
  painted_ = false;
}

void Terminal::DrainStdout() {
  if (g_pipe_fd < 0) return;
  std::fflush(stdout);
  char buf[4096];
  ssize_t n;
  while ((n = read(g_pipe_fd, buf, sizeof buf)) > 0) ConsoleWrite(std::string_view(buf, static_cast<std::size_t>(n)));
}

void Terminal::Repaint(const Screen& screen, bool everything) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell cell = screen.At(row, col);
      if (!everything && last_ && last_->At(row, col) == cell) continue;
      const Style s = StyleFor(cell.attr, colors_);
      wchar_t glyph[2] = {L' ', L'\0'};
      if (!s.hidden && cell.ch != 0 && cell.ch != 0xFF)
        glyph[0] = utf8_ ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch)) : static_cast<wchar_t>(Cp437ToAscii(cell.ch));
      attr_t a = A_NORMAL;
      if (s.bold) a |= A_BOLD;
      if (s.reverse) a |= A_REVERSE;
      if (s.underline) a |= A_UNDERLINE;
      cchar_t cc;
      setcchar(&cc, glyph, a, colors_ >= 8 ? PairFor(s.fg, s.bg) : 0, nullptr);
      mvadd_wch(row - 1, col - 1, &cc);
    }
  }
  if (!last_) last_ = std::make_unique<Screen>();
  *last_ = screen;
  painted_ = true;
}

void Terminal::Present(const Screen& screen) {
  if (!g_active) return;
  if (!wanted_ || &screen != wanted_.get()) {
    if (!wanted_) wanted_ = std::make_unique<Screen>();
    *wanted_ = screen;
  }
  if (TooSmall()) {
    if (small_notice_ != COLS * 1000 + LINES) ShowTooSmallNotice();
    small_notice_ = COLS * 1000 + LINES;
    return;
  }
  small_notice_ = 0;
  if (!painted_) clearok(stdscr, TRUE);
  Repaint(screen, !painted_);
  if (screen.Cursor() == CursorShape::kHidden) {
    curs_set(0);
  } else {
    move(screen.CursorRow() - 1, screen.CursorCol() - 1);
    curs_set(screen.Cursor() == CursorShape::kBlock ? 2 : 1);
  }
  refresh();
}

void Terminal::Beep() { beep(); }

InputEvent Terminal::NextEvent() {
  for (;;) {
    if (g_signal != 0) {
      const int sig = g_signal;
      if (g_termination_hook) {
        auto hook = std::move(g_termination_hook);
        g_termination_hook = nullptr;
        hook();
      }
      std::exit(128 + sig);
    }
    if (g_pipe_fd >= 0) {
      std::fflush(stdout);
      char probe[4096];
      const ssize_t n = read(g_pipe_fd, probe, sizeof probe);
      if (n > 0) {
        ConsoleWrite(std::string_view(probe, static_cast<std::size_t>(n)));
        DrainStdout();
        Present(TheScreen());
      }
    }
    wint_t wch = 0;
    const int r = wget_wch(stdscr, &wch);
    if (r == ERR) continue;
    if (r == KEY_CODE_YES) {
      const int code = static_cast<int>(wch);
      if (code == KEY_RESIZE) {
        painted_ = false;
        small_notice_ = 0;
        if (wanted_) Present(*wanted_);
        continue;
      }
      if (TooSmall()) continue;
      if (code == KEY_MOUSE) {
        MEVENT ev;
        if (getmouse(&ev) != OK) continue;
        InputEvent e;
        e.row = ev.y + 1;
        e.col = ev.x + 1;
        const mmask_t b = ev.bstate;
        if (b & (BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) { e.type = InputEvent::Type::kMousePress; e.button = 1; }
        else if (b & (BUTTON3_PRESSED | BUTTON3_CLICKED)) { e.type = InputEvent::Type::kMousePress; e.button = 3; }
        else if (b & (BUTTON2_PRESSED | BUTTON2_CLICKED)) { e.type = InputEvent::Type::kMousePress; e.button = 2; }
        else if (b & (BUTTON1_RELEASED | BUTTON2_RELEASED | BUTTON3_RELEASED)) e.type = InputEvent::Type::kMouseRelease;
        else e.type = InputEvent::Type::kMouseMove;
        return e;
      }
      const Key key = code == kCtrlEnterCode ? kCtrlEnter : DecodeKeyName(keyname(code) ? keyname(code) : "");
      if (key != kNoKey) return InputEvent{InputEvent::Type::kKey, key};
      continue;
    }
    if (TooSmall()) continue;
    if (wch == 0x1B) {
      // A key already waiting behind Esc came with it: Alt+key.
      wtimeout(stdscr, 0);
      wint_t next = 0;
      const int r2 = wget_wch(stdscr, &next);
      wtimeout(stdscr, kPollMs);
      if (r2 == OK) {
        if (const Key alt = DecodeAlt(static_cast<char32_t>(next)); alt != kNoKey) return InputEvent{InputEvent::Type::kKey, alt};
        unget_wch(static_cast<wchar_t>(next));
      } else if (r2 == KEY_CODE_YES) {
        ungetch(static_cast<int>(next));
      }
      return InputEvent{InputEvent::Type::kKey, kEsc};
    }
    const DecodedKey d = DecodeChar(static_cast<char32_t>(wch));
    if (d.refused) {
      Beep();
      continue;
    }
    if (d.key != kNoKey) return InputEvent{InputEvent::Type::kKey, d.key};
  }
}

}  // namespace velmora::kit::term
