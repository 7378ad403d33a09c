/*
 * Paints a window over the shared screen and later puts back the cells it covered. Show saves
 * those cells before it draws, plays the opening steps if set, then paints shadow, interior, frame
 * and contents in that order; Erase plays the steps backwards and restores them. The shadow is
 * read when the window opens, so it must be set before Show. Drawing of frame and shadow widens
 * the clip to the whole screen, while the writing methods narrow it to the interior or the frame.
 */
#include "kit/window.h"

#include <algorithm>

#include "platform/clock.h"

namespace velmora::kit {

// Bytes past the eighth are ignored; a two-byte text changes only the two left corners.
Frame Frame::From(std::string_view cp437) {
  Frame f = kSingleFrame;
  uint8_t* parts[8] = {&f.top_left, &f.bottom_left, &f.top_right, &f.bottom_right, &f.top, &f.bottom, &f.left, &f.right};
  for (std::size_t i = 0; i < 8 && i < cp437.size(); ++i) *parts[i] = static_cast<uint8_t>(cp437[i]);
  return f;
}

Window::Window(Columns columns, Rows rows, const ColorSet& colors, uint16_t options)
    : interior_{columns.first, rows.first, columns.last, rows.last}, colors_(colors), options_(options) {
  // The shadow is not counted: it may run off the screen, and Covered cuts it there. A framed
  // interior of columns 1 to 80 has outer columns 0 to 81 and is refused.
  const Rect outer = Outer();
  if (interior_.Empty() || outer.left < 1 || outer.top < 1 || outer.right > kScreenCols || outer.bottom > kScreenRows)
    status_ = kStatusBadCoordinates;
}

// Erase calls no virtual method, so it can run here after a derived part is gone.
Window::~Window() { Release(); }

Rect Window::Outer() const {
  if (!(options_ & kFramed)) return interior_;
  return Rect{interior_.left - 1, interior_.top - 1, interior_.right + 1, interior_.bottom + 1};
}

// Framed columns 15-65 and rows 10-15 with a standard shadow give columns 14-68 and rows 9-17.
Rect Window::Covered() const {
  if (options_ & kSaveWholeScreen) return kWholeScreen;
  Rect r = Outer();
  if (shadow_ == Shadow::kStandard) { r.right += 2; r.bottom += 1; }
  if (shadow_ == Shadow::kSolid) { r.right += 1; r.bottom += 1; }
  return r.Intersect(kWholeScreen);
}

void Window::SetFrame(const Frame& frame) { frame_ = frame; }
void Window::SetHeader(std::string_view cp437) { header_ = std::string(cp437); if (shown_) DrawFrame(); }
void Window::SetFooter(std::string_view cp437) { footer_ = std::string(cp437); if (shown_) DrawFrame(); }
void Window::SetShadow(Shadow shadow) { shadow_ = shadow; }
void Window::SetExplode(uint32_t ms_per_step) { explode_ms_ = ms_per_step; }

void Window::Show() {
  if (!Ok() || released_) return;
  // A second Show only redraws frame and contents; saving again would store the window itself as
  // its background.
  if (!shown_) {
    // Saved before Explode, which restores from under_ at each step.
    if (options_ & (kSaveUnder | kSaveWholeScreen)) under_ = TheScreen().Save(Covered());
    if (explode_ms_ > 0) Explode(true);
    // Set before DrawFrame, which draws nothing while this is false.
    shown_ = true;
    DrawShadow();
    if (options_ & kClearWhenShown) Clear();
  }
  DrawFrame();
  DrawContents();
}

void Window::Erase() {
  if (!shown_) return;
  shown_ = false;
  if (explode_ms_ > 0) Explode(false);
  ClipScope all(kWholeScreen);
  TheScreen().Restore(under_);
}

// Later calls do nothing, so the destructor may follow an explicit Release.
void Window::Release() {
  if (released_) return;
  Erase();
  released_ = true;
  under_ = SavedCells{};
}

void Window::Explode(bool opening) {
  const Rect full = Outer();
  // A 26 x 4 outer box gives min(13, 2) = 2 steps, of which the loop draws one; the full-size box
  // is left to Show. With one step nothing is animated.
  const int steps = std::max(1, std::min((full.Width() + 1) / 2, (full.Height() + 1) / 2));
  ClipScope all(kWholeScreen);
  const uint8_t text = Attr(ColorRole::kText), frame = Attr(ColorRole::kFrame);
  for (int i = 1; i < steps; ++i) {
    const int s = opening ? i : steps - i;
    const int dx = (full.Width() - 1) * s / (2 * steps), dy = (full.Height() - 1) * s / (2 * steps);
    const int cx = (full.left + full.right) / 2, cy = (full.top + full.bottom) / 2;
    // The extra 1 on the right and bottom covers both middle cells of an even size: outer columns
    // 49-74 at step 1 of 2 have cx 61 and dx 6, so 55-68.
    const Rect box{std::max(full.left, cx - dx), std::max(full.top, cy - dy), std::min(full.right, cx + dx + 1),
                   std::min(full.bottom, cy + dy + 1)};
    // Each box is drawn over the old background, or a closing window would leave its larger boxes
    // behind.
    TheScreen().Restore(under_);
    TheScreen().Fill(box, ' ', text);
    if (options_ & kFramed) {
      for (int c = box.left; c <= box.right; ++c) {
        TheScreen().Put(box.top, c, frame_.top, frame);
        TheScreen().Put(box.bottom, c, frame_.bottom, frame);
      }
      for (int r = box.top; r <= box.bottom; ++r) {
        TheScreen().Put(r, box.left, frame_.left, frame);
        TheScreen().Put(r, box.right, frame_.right, frame);
      }
    }
    Refresh();
    platform::WaitMs(explode_ms_);
  }
}

void Window::DrawShadow() {
  if (shadow_ == Shadow::kNone) return;
  ClipScope all(kWholeScreen);
  Screen& s = TheScreen();
  const Rect o = Outer();
  const uint8_t shade = Attr(ColorRole::kShadow);
  if (shadow_ == Shadow::kStandard) {
    for (int r = o.top + 1; r <= o.bottom + 1; ++r) s.PaintAttr(r, o.right + 1, 2, shade);
    // Starts two columns in and stops at the right edge, since the loop above already shaded the
    // corner.
    s.PaintAttr(o.bottom + 1, o.left + 2, o.Width() - 2, shade);
    return;
  }
  // The solid shadow's blocks take the shadow's foreground over the colour beneath.
  auto solid = [&](int r, int c, uint8_t ch) {
    // Checked before At reads the cell; a window touching the right or bottom edge has its shadow
    // off the screen.
    if (!kWholeScreen.Contains(r, c)) return;
    s.Put(r, c, ch, static_cast<uint8_t>((s.At(r, c).attr & 0xF0) | (shade & 0x0F)));
  };
  for (int r = o.top + 1; r <= o.bottom; ++r) solid(r, o.right + 1, 0xDB);
  for (int c = o.left + 1; c <= o.right + 1; ++c) solid(o.bottom + 1, c, 0xDF);
}

void Window::DrawFrame() {
  if (!shown_ || !(options_ & kFramed)) return;
  ClipScope all(kWholeScreen);
  Screen& s = TheScreen();
  const Rect o = Outer();
  const uint8_t a = Attr(ColorRole::kFrame);
  s.Put(o.top, o.left, frame_.top_left, a);
  s.Put(o.top, o.right, frame_.top_right, a);
  s.Put(o.bottom, o.left, frame_.bottom_left, a);
  s.Put(o.bottom, o.right, frame_.bottom_right, a);
  for (int c = o.left + 1; c < o.right; ++c) {
    s.Put(o.top, c, frame_.top, a);
    s.Put(o.bottom, c, frame_.bottom, a);
  }
  for (int r = o.top + 1; r < o.bottom; ++r) {
    s.Put(r, o.left, frame_.left, a);
    s.Put(r, o.right, frame_.right, a);
  }
  // Drawn after the border lines, which also wipe a longer earlier text when SetHeader or
  // SetFooter redraws.
  DrawBorderText(o.top, header_);
  DrawBorderText(o.bottom, footer_);
}

void Window::DrawBorderText(int row, const std::string& text) {
  if (text.empty()) return;
  WriteCenteredIn(row, interior_.left, interior_.right, text, Attr(ColorRole::kHeader));
}

void Window::Write(int row, int col, std::string_view cp437, uint8_t attr) const {
  ClipScope clip(interior_);
  TheScreen().Write(interior_.top + row - 1, interior_.left + col - 1, cp437, attr);
}

void Window::WriteCentered(int row, std::string_view cp437, uint8_t attr) const {
  ClipScope clip(interior_);
  WriteCenteredIn(interior_.top + row - 1, interior_.left, interior_.right, cp437, attr);
}

void Window::Fill(int row, int col, int count, uint8_t ch, uint8_t attr) const {
  ClipScope clip(interior_);
  // Column 3, count 5 in an interior starting at 15 covers screen columns 17 to 21.
  const int r = interior_.top + row - 1, c = interior_.left + col - 1;
  TheScreen().Fill(Rect{c, r, c + count - 1, r}, ch, attr);
}

void Window::Clear() const {
  ClipScope clip(interior_);
  TheScreen().Fill(interior_, ' ', Attr(ColorRole::kText));
}

void Window::DrawSeparator(int row, uint8_t left, uint8_t line, uint8_t right) const {
  const Rect o = Outer();
  // The end pieces lie on the frame columns, which the interior's clip would cut off.
  ClipScope clip(o);
  const int r = interior_.top + row - 1;
  const uint8_t a = Attr(ColorRole::kFrame);
  TheScreen().Put(r, o.left, left, a);
  TheScreen().Fill(Rect{interior_.left, r, interior_.right, r}, line, a);
  TheScreen().Put(r, o.right, right, a);
}

void Window::WriteInFrame(int row, int col, std::string_view cp437, uint8_t attr) const {
  // Opens only the left frame column, so text can join that border but never overwrite the right
  // one.
  ClipScope clip(Rect{Outer().left, interior_.top, interior_.right, interior_.bottom});
  TheScreen().Write(interior_.top + row - 1, interior_.left + col - 1, cp437, attr);
}

}  // namespace velmora::kit
