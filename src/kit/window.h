// Windows: a rectangle of the screen given by its interior, with the frame (when
// framed) one cell outside it and the shadow outside that. A window saves the cells
// it covers when shown and puts them back when erased, so windows stack; writes into
// a window are clipped to its interior. A window that does not fit on the screen is
// refused: Status() says why and Show draws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/colors.h"
#include "kit/screen.h"

namespace velmora::kit {

// Window options.
inline constexpr uint16_t kFramed = 0x0001;
inline constexpr uint16_t kClearWhenShown = 0x0002;
// Keep what lies under the window, to put it back when the window is erased.
inline constexpr uint16_t kSaveUnder = 0x0008;
// Save and restore the whole screen rather than the window's own cells (for a window
// whose children reach outside it, such as a menu with a sub-menu).
inline constexpr uint16_t kSaveWholeScreen = 0x1000;
inline constexpr uint16_t kWindowDefaults = kFramed | kClearWhenShown | kSaveUnder;  // 0x0B

// Window statuses.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadCoordinates = 1001;  // the window with its frame does not fit

// Interior columns and rows, from 1: Window({15, 65}, {10, 15}, ...).
struct Columns { int first, last; };
struct Rows { int first, last; };

// The eight frame characters: top-left, bottom-left, top-right, bottom-right, top,
// bottom, left, right.
struct Frame {
  uint8_t top_left, bottom_left, top_right, bottom_right, top, bottom, left, right;
  // From eight CP437 bytes, e.g. Frame::From("╔╚╗╝══║║"_cp); a shorter text keeps the rest single.
  static Frame From(std::string_view cp437);
};
inline constexpr Frame kSingleFrame{0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3};  // ┌└┐┘──││
inline constexpr Frame kDoubleFrame{0xC9, 0xC8, 0xBB, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA};  // ╔╚╗╝══║║

enum class Shadow : uint8_t {
  kNone,
  // Two columns right of the window and one row below it, in the shadow attribute over
  // the characters that lie beneath.
  kStandard,
  // A column of full blocks on the right and a row of upper half blocks along the bottom.
  kSolid,
};

class Window {
 public:
  Window(Columns columns, Rows rows, const ColorSet& colors, uint16_t options = kWindowDefaults);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int Status() const { return status_; }
  bool Ok() const { return status_ == kStatusOk; }

  void SetFrame(const Frame& frame);
  // Texts centred in the top and bottom border (they carry their own brackets).
  void SetHeader(std::string_view cp437);
  void SetFooter(std::string_view cp437);
  void SetShadow(Shadow shadow);
  // Open and close by growing from the centre, `ms_per_step` each step (0 = at once).
  void SetExplode(uint32_t ms_per_step);

  // Draws the window (saving what it covers the first time) and its contents.
  void Show();
  // Puts back what lay under the window.
  void Erase();
  // Erases the window if shown; it may not be shown again afterwards.
  void Release();
  bool Shown() const { return shown_; }

  // Draws the frame, header and footer again (after writing over the border).
  void DrawFrame();
  // Draws the contents: the kit's windows draw their items, fields or entries here.
  virtual void DrawContents() {}

  // Writing inside the interior: row and column from 1, clipped to the interior.
  void Write(int row, int col, std::string_view cp437, uint8_t attr) const;
  void WriteCentered(int row, std::string_view cp437, uint8_t attr) const;
  void Fill(int row, int col, int count, uint8_t ch, uint8_t attr) const;
  void Clear() const;
  // A line across the interior joined to both sides of the frame ("├───┤").
  void DrawSeparator(int row, uint8_t left = 0xC3, uint8_t line = 0xC4, uint8_t right = 0xB4) const;
  // Writing at interior-relative positions without clipping to the interior (column 0
  // is the left frame column), clipped to the frame instead.
  void WriteInFrame(int row, int col, std::string_view cp437, uint8_t attr) const;

  const Rect& Interior() const { return interior_; }
  Rect Outer() const;
  const ColorSet& Colors() const { return colors_; }
  uint8_t Attr(ColorRole role) const { return colors_.Attr(role); }
  uint16_t Options() const { return options_; }

 protected:
  void SetStatus(int status) { if (status_ == kStatusOk) status_ = status; }
  void DrawShadow();
  void DrawBorderText(int row, const std::string& text);

 private:
  void Explode(bool opening);
  Rect Covered() const;

  Rect interior_;
  ColorSet colors_;
  uint16_t options_;
  int status_ = kStatusOk;
  Frame frame_ = kSingleFrame;
  std::string header_, footer_;
  Shadow shadow_ = Shadow::kNone;
  uint32_t explode_ms_ = 0;
  bool shown_ = false;
  bool released_ = false;
  SavedCells under_;
};

}  // namespace velmora::kit
