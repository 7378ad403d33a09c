#define NCURSES_WIDECHAR 1
#include "kit/term/terminal.h"

#include <curses.h>
#include <term.h>  // tputs
#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "kit/cp437.h"
#include "kit/screen.h"
#include "kit/term/key_decoder.h"
#include "kit/term/render.h"
#include "platform/clock.h"

namespace velmora::kit::term {
namespace {

// How often a wait for input looks at standard output and the signals.
constexpr int kPollMs = 100;
// How long a lone Esc waits for the rest of a sequence (ESCDELAY, in ms, overrides it).
constexpr int kEscDelayMs = 25;
constexpr std::size_t kLargestRead = 4096;
// Asked of the terminal while it is taken: Ctrl+Enter and the other modified keys as
// sequences of their own (modifyOtherKeys 1), and, with a mouse, every press, release
// and move reported in the SGR form (1006), which has no limit on positions and tells
// which button was released.
constexpr const char* kKeysOn = "\033[>4;1m";
constexpr const char* kMouseOn = "\033[?1000h\033[?1003h\033[?1006h";
constexpr const char* kModesOff = "\033[>4;0m\033[?1006l\033[?1003l\033[?1002l\033[?1000l";

// Owned here, for the signal handlers and the exit path: whether the terminal is taken,
// the terminal's settings from before, and the reset written after a crash.
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_signal = 0;
struct termios g_saved_termios;
bool g_have_termios = false;
char g_reset[512];
std::size_t g_reset_len = 0;
int g_tty_fd = -1;        // the terminal (standard output as it was)
int g_capture_fd = -1;    // standard output while the terminal is taken: a file in memory
off_t g_capture_read = 0; // how much of it has been shown
FILE* g_tty_file = nullptr;
SCREEN* g_screen = nullptr;
bool g_utf8 = true;
std::function<void()> g_termination_hook;
std::map<std::pair<int, int>, short> g_pairs;

void AppendReset(const char* s) {
  const std::size_t n = std::strlen(s);
  if (g_reset_len + n >= sizeof g_reset) return;
  std::memcpy(g_reset + g_reset_len, s, n);
  g_reset_len += n;
}

// A string capability of the terminal's description; nothing when it has none.
const char* Cap(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  return s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0' ? nullptr : s;
}

// Where the library's tputs, which takes a function of one character, sends a
// capability: the crash reset string, or the terminal. tputs rather than the bytes as
// they stand, since a description may hold delays (vt100's "$<50>") that are no output.
int ToResetString(int c) {
  if (g_reset_len + 1 < sizeof g_reset) g_reset[g_reset_len++] = static_cast<char>(c);
  return c;
}
int ToTerminal(int c) { return std::fputc(c, g_tty_file); }

void AppendResetCap(const char* name) {
  if (const char* s = Cap(name)) tputs(s, 1, ToResetString);
}

// A terminal without an alternate screen keeps the last screen drawn after the program
// ends, and the shell writes over it: such a terminal is cleared on the way out.
bool HasAlternateScreen() { return Cap("rmcup") != nullptr; }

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

// Moves what the program wrote to standard output since the last look into *out. The
// capture is a file opened for appending, so writes never block and are never refused
// however much comes at once; it is emptied whenever everything has been read.
bool TakeCapturedOutput(std::string* out) {
  if (g_capture_fd < 0) return false;
  std::fflush(stdout);
  const std::size_t before = out->size();
  char buf[65536];
  for (;;) {
    const ssize_t n = pread(g_capture_fd, buf, sizeof buf, g_capture_read);
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    g_capture_read += n;
  }
  if (g_capture_read > 0 && ftruncate(g_capture_fd, 0) == 0) g_capture_read = 0;
  return out->size() > before;
}

int OpenCapture() {
  int fd = memfd_create("velmora-stdout", MFD_CLOEXEC);
  if (fd < 0) fd = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Restore() {
  if (!g_active) return;
  g_active = 0;
  std::fflush(stdout);
  if (g_tty_file != nullptr) {
    std::fputs(kModesOff, g_tty_file);
    std::fflush(g_tty_file);
  }
  curs_set(1);
  endwin();
  // The library's last sequences (leaving the alternate screen among them) must be out
  // before anything else is written to the terminal.
  if (g_tty_file != nullptr) {
    // Leaving the alternate screen brings back the cursor state from when it was entered,
    // when the cursor was already hidden: show it again after.
    if (const char* cnorm = Cap("cnorm")) tputs(cnorm, 1, ToTerminal);
    if (!HasAlternateScreen()) {
      if (const char* wipe = Cap("clear")) tputs(wipe, 1, ToTerminal);
    }
    std::fflush(g_tty_file);
  }
  if (g_have_termios) tcsetattr(g_tty_fd, TCSAFLUSH, &g_saved_termios);
  // Standard output back to the terminal, then what was written last, readable now.
  std::string pending;
  TakeCapturedOutput(&pending);
  dup2(g_tty_fd, STDOUT_FILENO);
  if (g_capture_fd >= 0) close(g_capture_fd);
  g_capture_fd = -1;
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

// The terminal's own sequences for the keys the kit reads, for the decoder to know
// beside the xterm forms.
void AddDescribedKeys(KeyDecoder& decoder) {
  static constexpr std::pair<const char*, Key> kCaps[] = {
      {"kcuu1", kUp},   {"kcud1", kDown}, {"kcub1", kLeft},     {"kcuf1", kRight}, {"khome", kHome},
      {"kend", kEnd},   {"kpp", kPgUp},   {"knp", kPgDn},       {"kich1", kIns},   {"kdch1", kDel},
      {"kcbt", kShiftTab}, {"kNXT5", kCtrlPgDn}, {"kPRV5", kCtrlPgUp}, {"kUP5", kCtrlUp}, {"kDN5", kCtrlDown},
      {"kLFT5", kCtrlLeft}, {"kRIT5", kCtrlRight}, {"kHOM5", kCtrlHome}, {"kEND5", kCtrlEnd}, {"kbs", kBackspace}};
  for (const auto& [cap, key] : kCaps)
    if (const char* s = Cap(cap)) decoder.AddSequence(s, key);
  for (int n = 1; n <= 48; ++n) {
    const std::string cap = "kf" + std::to_string(n);
    const char* s = Cap(cap.c_str());
    if (s == nullptr) continue;
    const Key key = n <= 12 ? FKey(n) : n <= 24 ? ShiftFKey(n - 12) : n <= 36 ? CtrlFKey(n - 24) : AltFKey(n - 36);
    decoder.AddSequence(s, key);
  }
}

// Whether the terminal reports the mouse: its description says so, or it is of a
// family that does (their descriptions do not always list it).
bool TerminalHasMouse() {
  if (Cap("kmous") != nullptr) return true;
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  for (const char* family : {"xterm", "tmux", "screen", "rxvt", "alacritty", "foot", "kitty", "wezterm", "vte", "gnome", "konsole"})
    if (std::strncmp(term, family, std::strlen(family)) == 0) return true;
  return false;
}

int EscDelayMs() {
  if (const char* env = std::getenv("ESCDELAY"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long ms = std::strtol(env, &end, 10);
    if (end != nullptr && *end == '\0' && ms >= 0 && ms <= 10000) return static_cast<int>(ms);
  }
  return kEscDelayMs;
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
  // Every screen is drawn cell by cell at its place: on a terminal that cannot move its
  // cursor (TERM=dumb) nothing of it could be read, so the program must not start there.
  if (Cap("cup") == nullptr) {
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
    std::fclose(g_tty_file);
    g_tty_file = nullptr;
    g_tty_fd = -1;
    if (error) {
      const char* term = std::getenv("TERM");
      *error = std::string("the terminal (TERM=") + (term != nullptr ? term : "") +
               ") cannot place its cursor: a full-screen terminal is needed";
    }
    return nullptr;
  }
  std::unique_ptr<Terminal> t(new Terminal());
  t->utf8_ = g_utf8;
  t->decoder_ = std::make_unique<KeyDecoder>(g_utf8);
  t->esc_delay_ms_ = EscDelayMs();
  raw();
  nonl();
  noecho();
  // The kit decodes the keys itself (key_decoder.h): the library hands over bytes.
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  wtimeout(stdscr, kPollMs);
  curs_set(0);
  t->colors_ = DisplayColors(has_colors(), tigetnum(const_cast<char*>("colors")), std::getenv("NO_COLOR"));
  if (t->colors_ >= 8) {
    start_color();
    assume_default_colors(7, 0);
    t->colors_ = DisplayColors(true, COLORS, nullptr);
  }
  AddDescribedKeys(*t->decoder_);
  t->mouse_ = TerminalHasMouse();
  std::fputs(kKeysOn, g_tty_file);
  if (t->mouse_) std::fputs(kMouseOn, g_tty_file);
  std::fflush(g_tty_file);

  g_reset_len = 0;
  AppendReset(kModesOff);
  AppendResetCap("sgr0");
  AppendResetCap("cnorm");
  AppendResetCap("rmkx");
  AppendResetCap(HasAlternateScreen() ? "rmcup" : "clear");

  // Standard output goes to the screen while the terminal is taken.
  g_capture_fd = OpenCapture();
  g_capture_read = 0;
  if (g_capture_fd >= 0) {
    dup2(g_capture_fd, STDOUT_FILENO);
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

bool Terminal::DrainStdout() {
  std::string text;
  if (!TakeCapturedOutput(&text)) return false;
  ConsoleWrite(text);
  return true;
}

void Terminal::Repaint(const Screen& screen, bool everything) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell cell = screen.At(row, col);
      if (!everything && last_ && last_->At(row, col) == cell) continue;
      const Style s = StyleFor(cell.attr, colors_);
      const bool blank = s.hidden || cell.ch == 0 || cell.ch == 0xFF;
      attr_t a = A_NORMAL;
      if (s.bold) a |= A_BOLD;
      if (s.reverse) a |= A_REVERSE;
      if (s.underline) a |= A_UNDERLINE;
      const short pair = colors_ >= 8 ? PairFor(s.fg, s.bg) : 0;
      if (!utf8_) {
        // Without Unicode: the terminal's own line drawing where it has it, else ASCII.
        const char acs = blank ? 0 : AcsLetter(cell.ch);
        const chtype glyph = acs != 0 ? NCURSES_ACS(acs) : static_cast<chtype>(static_cast<unsigned char>(blank ? ' ' : Cp437ToAscii(cell.ch)));
        mvaddch(row - 1, col - 1, glyph | a | static_cast<chtype>(COLOR_PAIR(pair)));
        continue;
      }
      wchar_t glyph[2] = {L' ', L'\0'};
      if (!blank) glyph[0] = static_cast<wchar_t>(Cp437ToUnicode(cell.ch));
      cchar_t cc;
      setcchar(&cc, glyph, a, pair, nullptr);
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

void Terminal::Beep() {
  if (bell_.Ring(Bell::Clock::now())) beep();  // the library writes the bell and flushes it
}

void Terminal::Resized() {
  painted_ = false;
  small_notice_ = 0;
  if (wanted_) Present(*wanted_);
}

InputEvent Terminal::NextEvent() { return *Wait(std::nullopt); }

std::optional<InputEvent> Terminal::NextEventBy(uint64_t deadline_ms) { return Wait(deadline_ms); }

std::optional<InputEvent> Terminal::Wait(std::optional<uint64_t> deadline_ms) {
  using Clock = std::chrono::steady_clock;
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
    if (DrainStdout()) Refresh();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte_at_).count();
    const bool idle = decoder_->Waiting() && waited >= esc_delay_ms_;
    while (const auto in = decoder_->Next(idle)) {
      if (TooSmall()) continue;  // nothing acts while the notice is shown
      if (in->refused) {
        Beep();
        continue;
      }
      return in->event;
    }
    long wait_ms = decoder_->Waiting() ? std::max<long>(1, esc_delay_ms_ - waited) : kPollMs;
    if (deadline_ms && !decoder_->Waiting()) {
      const uint64_t now = platform::MonotonicMs();
      if (now >= *deadline_ms) return std::nullopt;
      wait_ms = std::min<long>(wait_ms, static_cast<long>(*deadline_ms - now));
    }
    wtimeout(stdscr, static_cast<int>(std::min<long>(wait_ms, kPollMs)));
    int c = wgetch(stdscr);
    if (c == ERR) continue;
    // Take every byte that is already there, so that a sequence is decoded whole.
    std::string bytes;
    bool resized = false;
    wtimeout(stdscr, 0);
    while (c != ERR && bytes.size() < kLargestRead) {
      if (c == KEY_RESIZE) resized = true;
      else if (c >= 0 && c <= 0xFF) bytes += static_cast<char>(c);
      c = wgetch(stdscr);
    }
    if (c != ERR) ungetch(c);
    if (!bytes.empty()) {
      decoder_->Feed(bytes);
      last_byte_at_ = Clock::now();
    }
    if (resized) Resized();
  }
}

}  // namespace velmora::kit::term
