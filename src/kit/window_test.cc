/*
 * Shows windows on a headless console and reads back characters and attributes cell by cell. The
 * fixture first fills the screen with a pattern, so that untouched cells can be told from cleared,
 * framed or shaded ones. The tests cover frame and shadow positions, restoring, clipping, refusal
 * and the timing of the opening steps. Expected positions are screen coordinates from 1, worked
 * out from each window's interior.
 */
#include "kit/window.h"

#include <gtest/gtest.h>

#include "kit/cp437.h"
#include "kit/testing/headless.h"
#include "platform/clock.h"

namespace velmora::kit {
namespace {

using namespace literals;
using testing::HeadlessConsole;

// The tests compare attributes with literal values taken from these sets, so a byte changed here
// may need its expectation changed too.
const ColorSet kWindowColors = ColorSet::FromBytes(
    {0xf1, 0x0f, 0x9e, 0x0f, 0xf4, 0x07, 0xf4, 0x70, 0x08, 0x0f, 0x4f, 0x70, 0xf1, 0x07, 0xf0, 0x07, 0x17, 0x07,
     0xf4, 0x07, 0xb0, 0x0f, 0x17, 0x07, 0x13, 0x07, 0x13, 0x0f, 0x30, 0x70, 0x3e, 0x0f, 0x3f, 0x70, 0x1e, 0x0f,
     0x31, 0x0f, 0x1e, 0x0f, 0x3e, 0x70, 0x17, 0x07, 0x1f, 0x0f, 0x1f, 0x0f, 0x3f, 0x70, 0x1f, 0x0f, 0x1f, 0x0f,
     0x1b, 0x70, 0x1e, 0x09, 0x3f, 0x70, 0x4f, 0x70});
const ColorSet kMenuColors = ColorSet::FromBytes({0xb0, 0x0f, 0x9e, 0x0f, 0xb1, 0x0f, 0xb1, 0x70, 0x80, 0x0f});

class WindowTest : public ::testing::Test {
 protected:
  // Fills with ▓ in 0x71; the console member is constructed before SetUp runs, so it is there to
  // be painted.
  void SetUp() override { ClearScreen(0xB2, 0x71); }
  HeadlessConsole console;
};

TEST_F(WindowTest, MessageWindowFrameHeaderFooterAndShadow) {
  Window w({15, 65}, {10, 15}, kWindowColors);
  w.SetFrame(Frame::From("┌└┐┘──││"_cp));
  w.SetHeader("┤ Message ├"_cp);
  w.SetFooter("┤ <ESC>: Exit ├"_cp);
  w.SetShadow(Shadow::kStandard);
  ASSERT_TRUE(w.Ok());
  w.Show();
  // The frame lies one cell outside the interior, in the frame attribute.
  EXPECT_EQ(console.Text(9, 14, 2), "┌─");
  EXPECT_EQ(console.Text(9, 66, 1), "┐");
  EXPECT_EQ(console.Text(16, 14, 1), "└");
  EXPECT_EQ(console.Text(16, 66, 1), "┘");
  EXPECT_EQ(console.Text(12, 14, 1), "│");
  EXPECT_EQ(console.Text(12, 66, 1), "│");
  EXPECT_EQ(console.AttrAt(9, 14), 0xF4);
  // Centred over the interior: L = 14, R = 64 from 0, so (14 + 64 + 1) / 2 - 11 / 2 + 1 = 35.
  EXPECT_EQ(console.Text(9, 34, 13), "─┤ Message ├─");
  EXPECT_EQ(console.AttrAt(9, 35), 0xF4);
  // The footer has 15 characters, so it starts at (14 + 64 + 1) / 2 - 15 / 2 + 1 = 33.
  EXPECT_EQ(console.Text(16, 33, 15), "┤ <ESC>: Exit ├");
  // Cleared when shown, in the window text attribute.
  EXPECT_EQ(console.Text(10, 15, 51), std::string(51, ' '));
  EXPECT_EQ(console.AttrAt(10, 15), 0xF1);
  // Standard shadow: two columns right from the second row down, one row below from the
  // third column on, over the characters beneath.
  EXPECT_EQ(console.AttrAt(9, 67), 0x71);
  // The outer box is columns 14-66, rows 9-16, so the side shadow takes columns 67-68 and rows
  // 10-17. Attrs gives two hex digits a cell, and the ▓ must survive because only attributes
  // change.
  for (int row = 10; row <= 17; ++row) {
    EXPECT_EQ(console.Attrs(row, 67, 2), "0808") << row;
    EXPECT_EQ(console.Text(row, 67, 2), "▓▓");
  }
  // The bottom shadow starts at outer left + 2 = 16, so column 15 keeps the background.
  EXPECT_EQ(console.AttrAt(17, 15), 0x71);
  EXPECT_EQ(console.AttrAt(17, 16), 0x08);
  EXPECT_EQ(console.AttrAt(17, 68), 0x08);
  EXPECT_EQ(console.AttrAt(18, 40), 0x71);
  EXPECT_EQ(console.AttrAt(9, 69), 0x71);
}

TEST_F(WindowTest, EraseRestoresWhatWasUnder) {
  const std::string before = console.Dump();
  // Row 17 holds the bottom shadow, which alters attributes but no characters, so the attributes
  // are compared separately.
  const std::string attrs = console.Attrs(17, 1, 80);
  Window w({15, 65}, {10, 15}, kWindowColors);
  w.SetShadow(Shadow::kStandard);
  w.Show();
  // Written after the cells were saved, so Erase must remove it as well.
  w.Write(2, 1, "text", 0xF1);
  EXPECT_NE(console.Dump(), before);
  w.Erase();
  EXPECT_EQ(console.Dump(), before);
  EXPECT_EQ(console.Attrs(17, 1, 80), attrs);
}

TEST_F(WindowTest, SolidShadowAndDoubleFrame) {
  Window w({50, 73}, {21, 22}, kMenuColors);
  w.SetFrame(kDoubleFrame);
  w.SetShadow(Shadow::kSolid);
  w.Show();
  EXPECT_EQ(console.Text(20, 49, 1), "╔");
  EXPECT_EQ(console.Text(23, 74, 1), "╝");
  EXPECT_EQ(console.Text(20, 75, 1), "▓");  // nothing beside the top row
  for (int row = 21; row <= 23; ++row) EXPECT_EQ(console.Text(row, 75, 1), "█") << row;
  EXPECT_EQ(console.Text(24, 49, 1), "▓");
  std::string halves;
  // Outer columns 49-74 put the half blocks in columns 50 to 75, 26 cells, including the corner
  // under the side column.
  for (int i = 0; i < 26; ++i) halves += "▀";
  EXPECT_EQ(console.Text(24, 50, 26), halves);
  // The background digit of 0x71 stays and the foreground digit becomes 0, giving 0x70.
  EXPECT_EQ(console.AttrAt(24, 60), 0x70);  // the shadow's black over the blue-grey beneath
}

TEST_F(WindowTest, WritesStayInsideTheInterior) {
  Window w({2, 79}, {4, 20}, kWindowColors);
  w.Show();
  // Interior column 76 is screen column 2 + 76 - 1 = 77, so three letters fit before the frame at
  // 80.
  w.Write(1, 76, "abcdef", 0x9F);
  EXPECT_EQ(console.Text(4, 77, 4), "abc│");
  w.WriteInFrame(13, 0, "├──┤ Pharmacy"_cp, 0x9E);
  EXPECT_EQ(console.Text(16, 1, 5), "├──┤ ");
  // Starts at screen column 71; nine characters reach 79 and the right border stays.
  w.WriteInFrame(14, 70, "0123456789ABCDEF", 0x9E);
  EXPECT_EQ(console.Text(17, 71, 10), "012345678│");
  w.DrawSeparator(5);
  EXPECT_EQ(console.Text(8, 1, 3), "├──");
  EXPECT_EQ(console.Text(8, 80, 1), "┤");
  w.WriteCentered(3, "mid", 0xF1);  // interior 2..79: L 1, R 78 -> 40 - 1 + 1
  EXPECT_EQ(console.Text(6, 40, 3), "mid");
}

TEST_F(WindowTest, RefusedWhenTheFrameDoesNotFit) {
  Window whole({1, 80}, {1, 25}, kWindowColors);
  EXPECT_EQ(whole.Status(), kStatusBadCoordinates);
  const std::string before = console.Dump();
  whole.Show();
  EXPECT_EQ(console.Dump(), before);
  // Without kFramed the outer box equals the interior, so the full screen is allowed.
  Window unframed({1, 80}, {1, 25}, kWindowColors, kClearWhenShown);
  EXPECT_TRUE(unframed.Ok());
}

TEST_F(WindowTest, ExplodingTakesItsStepsOnTheClock) {
  Window w({50, 73}, {21, 22}, kMenuColors);
  w.SetExplode(15);
  const uint64_t start = platform::MonotonicMs();
  w.Show();
  const uint64_t opened = platform::MonotonicMs() - start;
  EXPECT_GT(opened, 0u);
  // The outer box of 26 x 4 gives two steps and so one wait of 15 ms; the check holds for other
  // step counts too.
  EXPECT_EQ(opened % 15, 0u);
  EXPECT_EQ(console.Text(20, 49, 1), "┌");
  w.Erase();
  // Closing makes the same waits as opening. The exact equality needs a clock that moves only by
  // those waits.
  EXPECT_EQ(platform::MonotonicMs() - start, 2 * opened);
  EXPECT_EQ(console.Text(20, 49, 1), "▓");
}

}  // namespace
}  // namespace velmora::kit
