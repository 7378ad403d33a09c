#include "kit/screen.h"

#include <algorithm>

#include "kit/console.h"

namespace velmora::kit {

// Rectangles that do not meet give an Empty() result: columns 1..10 and 20..30 become left 20,
// right 10, and loops over it run zero times.
Rect Rect::Intersect(const Rect& o) const {
  return Rect{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

Screen::Screen() { cells_.fill(Cell{}); }

// Reading ignores the clip; a position off the screen reads as a default blank cell.
Cell Screen::At(int row, int col) const {
  if (!kWholeScreen.Contains(row, col)) return Cell{};
  return cells_[(row - 1) * kScreenCols + (col - 1)];
}

void Screen::Put(int row, int col, uint8_t ch, uint8_t attr) {
  // The clip test doubles as the bounds check, since SetClip never lets the clip reach past the
  // screen.
  if (!clip_.Contains(row, col)) return;
  cells_[(row - 1) * kScreenCols + (col - 1)] = Cell{ch, attr};
}

void Screen::Write(int row, int col, std::string_view text, uint8_t attr) {
  // The column advances for dropped characters too, so text starting left of the clip shows its
  // later part in the right place.
  for (char c : text) Put(row, col++, static_cast<uint8_t>(c), attr);
}

void Screen::WriteChars(int row, int col, std::string_view text) {
  for (char c : text) {
    if (clip_.Contains(row, col)) cells_[(row - 1) * kScreenCols + (col - 1)].ch = static_cast<uint8_t>(c);
    ++col;
  }
}

void Screen::PaintAttr(int row, int col, int count, uint8_t attr) {
  for (int i = 0; i < count; ++i, ++col) {
    if (clip_.Contains(row, col)) cells_[(row - 1) * kScreenCols + (col - 1)].attr = attr;
  }
}

void Screen::Fill(const Rect& area, uint8_t ch, uint8_t attr) {
  const Rect r = area.Intersect(clip_);
  for (int row = r.top; row <= r.bottom; ++row)
    for (int col = r.left; col <= r.right; ++col) cells_[(row - 1) * kScreenCols + (col - 1)] = Cell{ch, attr};
}

void Screen::FillAttr(const Rect& area, uint8_t attr) {
  const Rect r = area.Intersect(clip_);
  for (int row = r.top; row <= r.bottom; ++row) PaintAttr(row, r.left, r.Width(), attr);
}

// Replaces the clip instead of narrowing it, so an inner scope can widen it. The intersection is
// what keeps the cell indexes in range.
void Screen::SetClip(const Rect& clip) { clip_ = clip.Intersect(kWholeScreen); }

// Copies row by row, left to right, regardless of the clip; Restore reads the cells back in the
// same order.
SavedCells Screen::Save(const Rect& area) const {
  SavedCells saved;
  saved.area = area.Intersect(kWholeScreen);
  if (saved.area.Empty()) return saved;
  saved.cells.reserve(static_cast<std::size_t>(saved.area.Width() * saved.area.Height()));
  for (int row = saved.area.top; row <= saved.area.bottom; ++row)
    for (int col = saved.area.left; col <= saved.area.right; ++col) saved.cells.push_back(At(row, col));
  return saved;
}

// Writes past the clip and without checks: the area must lie on the screen and have one saved cell
// for each position, as Save leaves it.
void Screen::Restore(const SavedCells& saved) {
  if (saved.area.Empty()) return;
  std::size_t i = 0;
  for (int row = saved.area.top; row <= saved.area.bottom; ++row)
    for (int col = saved.area.left; col <= saved.area.right; ++col)
      cells_[(row - 1) * kScreenCols + (col - 1)] = saved.cells[i++];
}

void Screen::SetCursor(int row, int col) {
  cursor_row_ = std::clamp(row, 1, kScreenRows);
  cursor_col_ = std::clamp(col, 1, kScreenCols);
}

// The old clip is copied before SetClip overwrites it. Nested scopes must end in reverse order for
// the right one to come back.
ClipScope::ClipScope(const Rect& clip) : saved_(TheScreen().Clip()) { TheScreen().SetClip(clip); }
ClipScope::~ClipScope() { TheScreen().SetClip(saved_); }

namespace {

// Owned here: the console SetConsole installs (not owned), and the pointer's state.
Console* g_console = nullptr;

struct Pointer {
  uint8_t ch = 0x04;
  uint8_t color_attr = 0x4F;
  uint8_t mono_attr = 0x70;
  bool shown = false;
  bool moved = false;  // drawn only once the mouse has told where it is
  int row = 1, col = 1;
};
Pointer g_pointer;
std::string g_transcript;
const Screen* g_stand_in = nullptr;

}  // namespace

void SetConsole(Console* console) { g_console = console; }
Console* CurrentConsole() { return g_console; }

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

void WriteText(int row, int col, std::string_view text, uint8_t attr) { TheScreen().Write(row, col, text, attr); }

void FillRow(int row, uint8_t ch, uint8_t attr) {
  TheScreen().Fill(Rect{1, row, kScreenCols, row}, ch, attr);
}

void WriteCenteredIn(int row, int first_col, int last_col, std::string_view text, uint8_t attr) {
  const int width = last_col - first_col + 1;
  if (width <= 0) return;
  if (static_cast<int>(text.size()) > width) text = text.substr(0, static_cast<std::size_t>(width));
  const int len = static_cast<int>(text.size());
  // With the columns counted from 0 as L and R, the text starts at (L + R + 1) / 2 - len / 2.
  const int start0 = (first_col - 1 + last_col - 1 + 1) / 2 - len / 2;
  TheScreen().Write(row, std::max(first_col, start0 + 1), text, attr);
}

void WriteCentered(int row, std::string_view text, uint8_t attr) {
  WriteCenteredIn(row, 1, kScreenCols, text, attr);
}

void ClearScreen(uint8_t ch, uint8_t attr) {
  // Lifts the caller's clip for the call, so the whole screen is cleared even from inside a
  // window's clip.
  ClipScope all(kWholeScreen);
  TheScreen().Fill(kWholeScreen, ch, attr);
  TheScreen().SetCursor(1, 1);
}

void HideCursor() { TheScreen().SetCursorShape(CursorShape::kHidden); }
void NormalCursor() { TheScreen().SetCursorShape(CursorShape::kNormal); }

void SetMousePointer(uint8_t ch, uint8_t color_attr, uint8_t mono_attr) {
  g_pointer.ch = ch;
  g_pointer.color_attr = color_attr;
  g_pointer.mono_attr = mono_attr;
}
// Presence is sampled at this call; without a console, or with one that reports no mouse, the
// pointer stays off until it is called again.
void ShowMousePointer() { g_pointer.shown = MousePresent(); }
void HideMousePointer() { g_pointer.shown = false; }
bool MousePointerShown() { return g_pointer.shown; }
void MoveMousePointer(int row, int col) {
  g_pointer.moved = true;
  g_pointer.row = std::clamp(row, 1, kScreenRows);
  g_pointer.col = std::clamp(col, 1, kScreenCols);
}
int MouseRow() { return g_pointer.row; }
int MouseCol() { return g_pointer.col; }
bool MousePresent() { return g_console != nullptr && g_console->MousePresent(); }

void SetStandInScreen(const Screen* stand_in) { g_stand_in = stand_in; }

void Refresh() {
  if (g_console == nullptr) return;
  if (g_stand_in != nullptr) {
    g_console->Present(*g_stand_in);
    return;
  }
  if (!g_pointer.shown || !g_pointer.moved) {
    g_console->Present(TheScreen());
    return;
  }
  // The pointer goes on a copy, so the buffer never holds it and no cell has to be put back when
  // it moves.
  Screen shown = TheScreen();
  ClipScope all(kWholeScreen);
  // The copy brought the buffer's current clip with it, which could otherwise drop the pointer.
  shown.SetClip(kWholeScreen);
  shown.Put(g_pointer.row, g_pointer.col, g_pointer.ch, Monochrome() ? g_pointer.mono_attr : g_pointer.color_attr);
  g_console->Present(shown);
}

void Beep() {
  if (g_console != nullptr) g_console->Beep();
}

bool Monochrome() { return g_console != nullptr && g_console->Monochrome(); }

void ConsoleWrite(std::string_view text) {
  Screen& s = TheScreen();
  ClipScope all(kWholeScreen);
  int row = s.CursorRow(), col = s.CursorCol();
  // Moves rows up from the top down, so each row is read before it is overwritten, then blanks the
  // last one.
  auto scroll = [&s]() {
    for (int r = 1; r < kScreenRows; ++r)
      for (int c = 1; c <= kScreenCols; ++c) {
        const Cell below = s.At(r + 1, c);
        s.Put(r, c, below.ch, below.attr);
      }
    s.Fill(Rect{1, kScreenRows, kScreenCols, kScreenRows}, ' ', 0x07);
  };
  for (char c : text) {
    if (c == '\n') {
      col = 1;
      if (++row > kScreenRows) { scroll(); row = kScreenRows; }
      continue;
    }
    if (c == '\r') { col = 1; continue; }
    // Wrapping waits for the next character: after column 80 is filled, a '\n' moves down one row,
    // not two.
    if (col > kScreenCols) {
      col = 1;
      if (++row > kScreenRows) { scroll(); row = kScreenRows; }
    }
    s.Put(row, col++, static_cast<uint8_t>(c), 0x07);
  }
  s.SetCursor(row, std::min(col, kScreenCols));
  // Keeps the text as given, line breaks included, even when its rows have scrolled off.
  g_transcript.append(text);
}

std::string TakeConsoleTranscript() {
  std::string out;
  out.swap(g_transcript);
  return out;
}

void ForgetConsoleTranscript() { g_transcript.clear(); }

}  // namespace velmora::kit
