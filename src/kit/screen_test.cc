/*
 * Draws through the free functions and Screen, then reads the result back through a
 * HeadlessConsole, as text, attributes or the picture last shown. Each test builds its console
 * before drawing. The screen and the pointer are shared by the whole process, so a test that shows
 * the pointer has to hide it again.
 */
#include "kit/screen.h"

#include <gtest/gtest.h>

#include "kit/colors.h"
#include "kit/cp437.h"
#include "kit/testing/headless.h"

namespace velmora::kit {
namespace {

using testing::HeadlessConsole;

// The first pairs of the menu colour set, as the shell gives it.
const ColorSet kMenu = ColorSet::FromBytes({0xb0, 0x0f, 0x9e, 0x0f, 0xb1, 0x0f, 0xb1, 0x70, 0x80, 0x0f, 0xcf, 0x70,
                                            0xb0, 0x07, 0xb1, 0x07, 0x97, 0x07, 0xf1, 0x07, 0xb1, 0x0f, 0x98, 0x07,
                                            0x93, 0x07, 0x93, 0x0f, 0xb0, 0x70, 0xbe, 0x0f, 0xb4, 0x70, 0x9e, 0x0f,
                                            0xb1, 0x0f, 0x9e, 0x0f, 0xf1, 0x70});

TEST(Screen, WritesAreClippedToTheScreenAndTheClip) {
  HeadlessConsole console;
  WriteText(1, 78, "abcdef", 0x1F);
  // Only columns 78-80 remain on the row; "def" is lost, not wrapped.
  EXPECT_EQ(console.Text(1, 78, 3), "abc");
  EXPECT_EQ(console.AttrAt(1, 80), 0x1F);
  {
    ClipScope clip(Rect{10, 5, 14, 5});
    // The text would cover columns 8-17; the clip leaves 10-14, the digits 2 to 6.
    WriteText(5, 8, "0123456789", 0x70);
    WriteText(6, 10, "below", 0x70);
  }
  EXPECT_EQ(console.Text(5, 8, 10), "  23456   ");
  EXPECT_EQ(console.Text(6, 10, 5), "     ");
  WriteText(0, 1, "x", 0x07);   // off the screen: dropped
  WriteText(26, 1, "x", 0x07);
}

TEST(Screen, SaveAndRestoreGiveBackTheCells) {
  HeadlessConsole console;
  ClearScreen(0xB2, 0x71);
  const SavedCells saved = TheScreen().Save(Rect{5, 5, 20, 8});
  // Wipes everything, so any shade that reappears must come from the saved cells.
  TheScreen().Fill(Rect{1, 1, 80, 25}, ' ', 0x07);
  TheScreen().Restore(saved);
  // Starts one column left of the area: column 4 stays wiped and column 5 is restored. The checks
  // below take the bottom right corner and the row just beneath.
  EXPECT_EQ(console.Text(5, 4, 2), " ▓");
  EXPECT_EQ(console.Text(8, 20, 1), "▓");
  EXPECT_EQ(console.AttrAt(6, 10), 0x71);
  EXPECT_EQ(console.Text(9, 10, 1), " ");
}

TEST(Screen, CentringOverColumns) {
  HeadlessConsole console;
  // The help line rule: the text starts at (L + R + 1) / 2 - len / 2 + 1, L and R from 0.
  WriteCenteredIn(25, 25, 56, "Exit Program", 0xF1);  // L 24, R 55: starts at column 35
  EXPECT_EQ(console.Text(25, 35, 12), "Exit Program");
  EXPECT_EQ(console.Text(25, 34, 1), " ");
  WriteCentered(1, "Velmora", 0xF1);                   // L 0, R 79: 40 - 3 + 1 = 38
  EXPECT_EQ(console.Text(1, 38, 7), "Velmora");
  WriteCenteredIn(3, 1, 4, "toolong", 0x07);           // cut to the columns
  // The blank fifth column shows that the text was cut to four characters.
  EXPECT_EQ(console.Text(3, 1, 5), "tool ");
}

TEST(Colors, ChooseAttrFollowsTheDisplay) {
  HeadlessConsole console;
  EXPECT_EQ(kMenu.Attr(ColorRole::kText), 0xB0);
  EXPECT_EQ(kMenu.Attr(ColorRole::kHeader), 0xB1);
  EXPECT_EQ(kMenu.Attr(ColorRole::kHighlight), 0xF1);
  EXPECT_EQ(ChooseAttr(0x9E, 0x70), 0x9E);
  // The same set is asked again, which shows that the choice is made at each call and not when the
  // set is built.
  console.SetMonochrome(true);
  EXPECT_EQ(kMenu.Attr(ColorRole::kText), 0x0F);
  EXPECT_EQ(kMenu.Attr(ColorRole::kHeader), 0x70);
  EXPECT_EQ(kMenu.Attr(ColorRole::kHighlight), 0x70);
  EXPECT_EQ(ChooseAttr(0x9E, 0x70), 0x70);
  EXPECT_EQ(kMenu.Pair(30), (ColorPair{0x07, 0x07}));  // bytes not given stay 07/07
}

TEST(Screen, MousePointerIsDrawnOverTheCellOnlyWhenShown) {
  HeadlessConsole console;
  console.SetMouse(true);
  WriteText(10, 10, "A", 0x17);
  SetMousePointer(0x04, 0x4F, 0x70);
  MoveMousePointer(10, 10);
  Refresh();
  // Moving the pointer is not enough to draw it; ShowMousePointer must come too.
  EXPECT_EQ(console.Shown().At(10, 10), (Cell{'A', 0x17}));
  ShowMousePointer();
  Refresh();
  EXPECT_EQ(console.Shown().At(10, 10), (Cell{0x04, 0x4F}));
  EXPECT_EQ(TheScreen().At(10, 10), (Cell{'A', 0x17}));  // the buffer keeps its cell
  console.SetMonochrome(true);
  // No new SetMousePointer call is needed, since Refresh picks between the two attributes.
  Refresh();
  EXPECT_EQ(console.Shown().At(10, 10).attr, 0x70);
  // Otherwise the shown flag would outlive this console and reach later tests.
  HideMousePointer();
}

TEST(Screen, NoPointerWithoutAMouse) {
  HeadlessConsole console;
  ShowMousePointer();
  EXPECT_FALSE(MousePointerShown());
}

TEST(Screen, ConsoleOutputAppearsAtTheCursorAndScrolls) {
  HeadlessConsole console;
  // On the last row the '\n' has to scroll, which moves the first line to row 24.
  TheScreen().SetCursor(25, 1);
  ConsoleWrite("Fatal error 6002\nnext");
  EXPECT_EQ(console.Text(24, 1, 16), "Fatal error 6002");  // scrolled up by one row
  EXPECT_EQ(console.Text(25, 1, 4), "next");
  EXPECT_EQ(TakeConsoleTranscript(), "Fatal error 6002\nnext");
  EXPECT_EQ(TakeConsoleTranscript(), "");
}

}  // namespace
}  // namespace velmora::kit
