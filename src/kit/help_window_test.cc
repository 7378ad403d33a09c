/*
 * Checks the help window in three layers: the names given to keys, the layout of entries into
 * wrapped lines and pages, and the window on a headless screen. The window tests queue their whole
 * script first, checks included, because ShowHelpWindow returns only after Esc. What is on the
 * screen while it is up is therefore checked inside Then, and what it leaves behind after the
 * call.
 */
#include "kit/help_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/cp437.h"
#include "kit/testing/headless.h"

namespace velmora::kit {
namespace {

using namespace literals;
using testing::HeadlessConsole;

// Keys that look alike must stay apart: Backspace and Ctrl-H have names of their own. A blank is
// spelled out as "Space", and a code without a name is shown in hexadecimal.
TEST(KeyNameTest, EveryKindOfKeyHasTheNameStaffKnowItBy) {
  const struct {
    Key key;
    const char* name;
  } cases[] = {
      {kF2, "F2"},
      {kF12, "F12"},
      {ShiftFKey(3), "Shift-F3"},
      {CtrlFKey(5), "Ctrl-F5"},
      {AltFKey(1), "Alt-F1"},
      {kCtrlEnter, "Ctrl+Enter"},
      {kEnter, "Enter"},
      {kEsc, "Esc"},
      {kShiftTab, "Shift-Tab"},
      {kCtrlPgUp, "Ctrl-PgUp"},
      {kCtrlPgDn, "Ctrl-PgDn"},
      {kBackspace, "Backspace"},
      {CtrlKey('K'), "Ctrl-K"},
      {CtrlKey('H'), "Ctrl-H"},
      {AltKey('X'), "Alt-X"},
      {CharKey('+'), "+"},
      {CharKey(' '), "Space"},
      {CharKey('e'), "e"},
      {0x0300, "key 0x0300"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyName(c.key), c.name) << std::hex << c.key;

  // A sequence is its two keys; Ctrl+Enter is also named by the Ctrl-J terminals send.
  EXPECT_EQ(KeyNames({kCmdSave, CtrlKey('K'), CtrlKey('D')}), std::vector<std::string>{"Ctrl-K Ctrl-D"});
  // The vector stands in parentheses because the preprocessor would otherwise take the comma
  // inside its braces as separating macro arguments.
  EXPECT_EQ(KeyNames({kCmdSave, kCtrlEnter}), (std::vector<std::string>{"Ctrl+Enter", "Ctrl-J"}));
}

TEST(HelpLayoutTest, KeysBreakAfterACommaAndTextBetweenWords) {
  const std::vector<HelpEntry> entries = {
      {{{kCmdSave, kCtrlEnter}, {kCmdSave, CtrlKey('K'), CtrlKey('D')}, {kCmdSave, CtrlKey('K'), CtrlKey('Q')}},
       "",
       "Save the call and start the next one on a fresh form of today"},
      {{{kCmdQuit, kEsc}}, "", "Leave"},
      {{}, "1 to 9, 0, E", "Choose that item"},
  };
  const std::vector<HelpPage> pages = LayOutHelp(entries);
  ASSERT_EQ(pages.size(), 1u);
  const HelpPage& lines = pages[0];
  ASSERT_EQ(lines.size(), 4u);
  // A line broken off must leave room for its comma, so it may hold 27 of the 28 columns.
  // "Ctrl+Enter, Ctrl-J" takes 18 and a sequence with its glue 15 more, so the line breaks; the
  // two sequences, as the last line, fill exactly 13 + 2 + 13 = 28.
  EXPECT_EQ(lines[0].keys, "Ctrl+Enter, Ctrl-J,");
  EXPECT_EQ(lines[1].keys, "Ctrl-K Ctrl-D, Ctrl-K Ctrl-Q");
  // This text takes 36 columns; " on" would make it 39, one more than the column's 38.
  EXPECT_EQ(lines[0].does, "Save the call and start the next one");
  EXPECT_EQ(lines[1].does, "on a fresh form of today");
  EXPECT_EQ(lines[2].keys, "Esc");
  EXPECT_EQ(lines[2].does, "Leave");
  // An entry may have no bindings at all; its keys are then just the typed text.
  EXPECT_EQ(lines[3].keys, "1 to 9, 0, E");

  // More text than keys: the keys' column is blank beside the rest of it.
  const std::vector<HelpEntry> long_text = {
      {{{kCmdUser2, kF2}}, "", "Phone the pharmacy last entered or picked for this call"}};
  const HelpPage long_lines = LayOutHelp(long_text).front();
  ASSERT_EQ(long_lines.size(), 2u);
  EXPECT_EQ(long_lines[0].keys, "F2");
  EXPECT_EQ(long_lines[1].keys, "");
  // The first line ends after "or" at 34 columns, since " picked" would bring it to 41.
  EXPECT_EQ(long_lines[1].does, "picked for this call");
  for (const HelpLine& line : lines) {
    EXPECT_LE(static_cast<int>(line.keys.size()), kHelpKeysWidth) << line.keys;
    EXPECT_LE(static_cast<int>(line.does.size()), kHelpTextWidth) << line.does;
  }
}

const ColorSet kColors = ColorSet::FromBytes({0x9e, 0x0f, 0x9e, 0x0f, 0xb4, 0x0f, 0x9f, 0x70, 0x08, 0x0f});

// Every cell of the screen, and the cursor.
struct ScreenState {
  std::vector<Cell> cells;
  int row, col;
  CursorShape shape;
  // Compares the members in their order; the cells compare one by one, so a single character or
  // attribute left behind makes two states differ.
  bool operator==(const ScreenState&) const = default;
};
// Rows and columns count from 1, and the cells are collected row by row, so two states compare
// place by place.
ScreenState StateOf(const Screen& screen) {
  ScreenState state{{}, screen.CursorRow(), screen.CursorCol(), screen.Cursor()};
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col) state.cells.push_back(screen.At(row, col));
  return state;
}

TEST(HelpWindowTest, ShowsTheKeysUntilEscAndPutsBackEveryCellAndTheCursor) {
  HeadlessConsole console;
  // A screen in the middle of its work: a background, bars, a window, the cursor in a field.
  ClearScreen(0xB2, 0x71);
  FillRow(1, 0xFF, 0xFF);
  WriteCentered(1, "Patient Entry Screen", 0xF1);
  FillRow(25, 0xFF, 0xFF);
  WriteCentered(25, "Enter Last Name Only", 0xF1);
  Window form({2, 79}, {4, 20}, kColors);
  form.SetShadow(Shadow::kStandard);
  form.Show();
  form.Write(3, 12, "Smith", 0x9F);
  // Just after "Smith", which starts at interior column 12, screen column 13.
  TheScreen().SetCursor(6, 18);
  NormalCursor();
  // Taken once the whole screen is set up; anything drawn between here and the call would fail the
  // comparison at the end.
  const ScreenState before = StateOf(TheScreen());

  const std::vector<HelpEntry> entries = {
      {{{kCmdSave, kCtrlEnter}}, "", "Save the call"},
      {{{kCmdUser2, kF2}}, "", "Phone the pharmacy"},
      {{{kCmdQuit, kEsc}}, "", "Leave the screen"},
  };
  std::string shown;
  // Three lines and two margins make a height of 5, so the top row is 3 + (20 - 5) / 2 = 10 and
  // the first line stands on row 11. The interior starts at screen column 4, which puts its
  // columns 3 and 33 at 6 and 36.
  console.Then([&] {
    shown = console.Dump();
    // Three lines, a blank row above and below: rows 10 to 14, framed on 9 and 15.
    EXPECT_EQ(console.Text(9, 33, 14), "─┤ Help: Rx ├─");
    EXPECT_EQ(console.Text(11, 6, 20), "Ctrl+Enter, Ctrl-J  ");
    EXPECT_EQ(console.Text(11, 36, 13), "Save the call");
    EXPECT_EQ(console.AttrAt(11, 6), 0x9F);   // keys in the header's colour
    EXPECT_EQ(console.AttrAt(11, 36), 0x9E);  // what they do in the window's text colour
    EXPECT_EQ(console.Text(13, 6, 3), "Esc");
    EXPECT_EQ(console.Text(15, 33, 15), "┤ <ESC>: Exit ├");
    EXPECT_EQ(TheScreen().Cursor(), CursorShape::kHidden);
    // The bars are not touched.
    EXPECT_EQ(console.Text(1, 31, 20), "Patient Entry Screen");
    EXPECT_EQ(console.Text(25, 31, 20), "Enter Last Name Only");
  });
  // F1 again, keys and a click do nothing while the help is up.
  console.Keys({kF1, CharKey('x'), kF2, kEnter, kCtrlEnter, kTab}).Click(12, 40).Keys({kF1});
  // Runs after the ignored keys and the click, and compares the whole screen with the copy taken
  // when the help came up.
  console.Then([&] { EXPECT_EQ(console.Dump(), shown); });
  console.Keys({kEsc});
  ShowHelpWindow(entries, {kColors, kSingleFrame, "┤ Help: Rx ├"_cp, "┤ <ESC>: Exit ├"_cp, "more", "last"});

  // A finished script with no read past its end shows that the help took each queued event and
  // closed on the Esc, neither sooner nor later.
  EXPECT_TRUE(console.ScriptDone());
  EXPECT_EQ(console.ReadsPastEnd(), 0);
  EXPECT_EQ(StateOf(TheScreen()), before);
  EXPECT_EQ(console.Beeps(), 0);
}

TEST(HelpWindowTest, ALongHelpTurnsItsPagesBetweenEntries) {
  HeadlessConsole console;
  ClearScreen(0xB2, 0x71);
  // Seventeen lines of one row, then one of two rows: it goes to the second page whole.
  std::vector<HelpEntry> entries(kHelpMaxLines - 1, HelpEntry{{{kCmdQuit, kEsc}}, "", "Leave"});
  entries.push_back({{{kCmdUser2, kF2}}, "", "Phone the pharmacy last entered or picked for this call"});
  entries.push_back({{{kCmdUser3, kF3}}, "", "Nothing"});
  // 17 + 2 rows exceed the 18 a page holds, so the two-row entry opens the second page, and the
  // last entry follows it there.
  ASSERT_EQ(LayOutHelp(entries).size(), 2u);

  // The height is 17 + 2 = 19, so the top row is 3 + (20 - 19) / 2 = 3, the half row being
  // dropped.
  const auto page_one = [&] {
    // The tallest page sets the height: 17 lines, rows 4 to 20, framed on 2 and 22.
    EXPECT_EQ(console.Text(2, 3, 2), "┌─");
    EXPECT_EQ(console.Text(22, 3, 2), "└─");
    EXPECT_EQ(console.AttrAt(23, 10), 0x08);  // the shadow's row
    EXPECT_EQ(console.Text(4, 6, 3), "Esc");
    EXPECT_EQ(console.Text(20, 6, 3), "Esc");
    EXPECT_EQ(console.Text(21, 6, 3), "   ");
    EXPECT_EQ(console.Text(22, 38, 4), "more");
  };
  // The window keeps the height of the first page, so the rows below these three lines must have
  // been cleared when the page was turned.
  const auto page_two = [&] {
    EXPECT_EQ(console.Text(4, 6, 2), "F2");
    EXPECT_EQ(console.Text(5, 36, 20), "picked for this call");
    EXPECT_EQ(console.Text(6, 6, 2), "F3");
    EXPECT_EQ(console.Text(7, 6, 3), "   ");  // nothing left of the first page
    EXPECT_EQ(console.Text(20, 6, 3), "   ");
    EXPECT_EQ(console.Text(22, 38, 4), "last");
  };
  // PgUp on the first page, and PgDn and Down on the last, leave the page as it is rather than
  // wrapping. Afterwards Up and Down turn the pages just as PgUp and PgDn do.
  console.Then(page_one).Keys({kPgUp, kF1}).Then(page_one);
  console.Keys({kPgDn}).Then(page_two).Keys({kPgDn, kDown, kF1}).Then(page_two);
  console.Keys({kUp}).Then(page_one).Keys({kDown}).Then(page_two).Keys({kEsc});
  ShowHelpWindow(entries, {kColors, kSingleFrame, "", "one", "more", "last"});
  EXPECT_EQ(console.ReadsPastEnd(), 0);
  EXPECT_EQ(console.Text(12, 6, 3), "▓▓▓");
}

// The tallest window there can be: 18 lines and two margins fill rows 3 to 22. The frame then
// takes rows 2 and 23 and the shadow row 24, which leaves rows 1 and 25 to the bars.
TEST(HelpWindowTest, AFullPageStaysBetweenTheBars) {
  HeadlessConsole console;
  ClearScreen(0xB2, 0x71);
  const std::vector<HelpEntry> entries(kHelpMaxLines, HelpEntry{{{kCmdQuit, kEsc}}, "", "Leave"});
  console.Then([&] {
    EXPECT_EQ(console.Text(2, 3, 2), "┌─");
    EXPECT_EQ(console.Text(23, 3, 2), "└─");
    EXPECT_EQ(console.AttrAt(24, 10), 0x08);
    EXPECT_EQ(console.Text(21, 6, 3), "Esc");
    EXPECT_EQ(console.Text(23, 39, 3), "one");
  });
  // With one page PgDn has nothing to turn to, and the Esc after it closes the help.
  console.Keys({kPgDn, kEsc});
  ShowHelpWindow(entries, {kColors, kSingleFrame, "", "one", "more", "last"});
  EXPECT_EQ(console.ReadsPastEnd(), 0);
}

}  // namespace
}  // namespace velmora::kit
