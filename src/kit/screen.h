// The 80 x 25 cell buffer every window draws into: a CP437 code and a PC attribute
// per cell (low nibble foreground, high nibble background, bit 7 a bright
// background), the text cursor, the software mouse pointer and the copy of cells a
// window saves before it covers them. Rows and columns count from 1; anything
// outside the screen or the current clip rectangle is dropped, never an error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::kit {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A rectangle of screen cells, inclusive on all sides.
struct Rect {
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
  bool Contains(int row, int col) const { return row >= top && row <= bottom && col >= left && col <= right; }
  Rect Intersect(const Rect& o) const;
  bool Empty() const { return right < left || bottom < top; }
  bool operator==(const Rect&) const = default;
};
inline constexpr Rect kWholeScreen{};

enum class CursorShape : uint8_t { kHidden, kNormal, kBlock };

// Cells saved from under a window, restored when it is erased.
struct SavedCells {
  Rect area{1, 1, 0, 0};
  std::vector<Cell> cells;
};

class Screen {
 public:
  Screen();

  Cell At(int row, int col) const;
  void Put(int row, int col, uint8_t ch, uint8_t attr);
  // Writes CP437 text from (row, col) to the right; no wrapping.
  void Write(int row, int col, std::string_view text, uint8_t attr);
  // Writes text keeping the attributes already there.
  void WriteChars(int row, int col, std::string_view text);
  // Sets the attribute of `count` cells, keeping their characters.
  void PaintAttr(int row, int col, int count, uint8_t attr);
  void Fill(const Rect& area, uint8_t ch, uint8_t attr);
  void FillAttr(const Rect& area, uint8_t attr);

  // Writes clip to this rectangle (intersected with the screen) until the next call.
  void SetClip(const Rect& clip);
  const Rect& Clip() const { return clip_; }

  SavedCells Save(const Rect& area) const;
  void Restore(const SavedCells& saved);

  void SetCursor(int row, int col);
  void SetCursorShape(CursorShape shape) { cursor_shape_ = shape; }
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  CursorShape Cursor() const { return cursor_shape_; }

 private:
  std::array<Cell, kScreenCols * kScreenRows> cells_;
  Rect clip_ = kWholeScreen;
  int cursor_row_ = 1, cursor_col_ = 1;
  CursorShape cursor_shape_ = CursorShape::kNormal;
};

// Keeps the screen's clip rectangle for a scope, restoring the previous one after.
class ClipScope {
 public:
  explicit ClipScope(const Rect& clip);
  ~ClipScope();
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  Rect saved_;
};

// The one screen of the program.
Screen& TheScreen();

// Conveniences on TheScreen() in the terms screens use.
void WriteText(int row, int col, std::string_view text, uint8_t attr);
void FillRow(int row, uint8_t ch, uint8_t attr);
// Text centred on a screen row.
void WriteCentered(int row, std::string_view text, uint8_t attr);
// Text centred over the columns first..last of a row (cut to them).
void WriteCenteredIn(int row, int first_col, int last_col, std::string_view text, uint8_t attr);
void ClearScreen(uint8_t ch, uint8_t attr);
void HideCursor();
void NormalCursor();

// The software mouse pointer: a character in an attribute that replaces the cell under
// the mouse while shown. It is drawn over the buffer only when shown to the console.
void SetMousePointer(uint8_t ch, uint8_t color_attr, uint8_t mono_attr);
void ShowMousePointer();
void HideMousePointer();
bool MousePointerShown();
void MoveMousePointer(int row, int col);
int MouseRow();
int MouseCol();
bool MousePresent();

// Shows the screen (and the pointer) on the console, or the stand-in while one is set.
// Every read of input does it.
void Refresh();
// A screen the console shows in place of the buffer, which stays as it is underneath
// (the idle cover, idle_cover.h, is one); none (nullptr) shows the buffer again. Not
// owned: it must outlive its turn.
void SetStandInScreen(const Screen* stand_in);
// The error beep, on the console.
void Beep();
// True when colour pairs give their monochrome values.
bool Monochrome();

}  // namespace velmora::kit

namespace velmora::kit {

// Console output while the screen is in use: CP437 text written at the cursor in
// attribute 0x07, as DOS console output was ('\n' starts the next row; the screen
// scrolls at the bottom). What was written since the last key read is kept, so that
// the terminal can print it again once it is restored and the message stays readable.
void ConsoleWrite(std::string_view text);
// The text ConsoleWrite kept since the last key read (and forgets it).
std::string TakeConsoleTranscript();
// Called by every read of input: what was written before it has been seen.
void ForgetConsoleTranscript();

}  // namespace velmora::kit
