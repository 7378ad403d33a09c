/*
 * Runs the real RunMainMenu on a headless console and checks the resulting command and the cells
 * on the screen. Each test first queues a script of keys, clicks and Then callbacks; RunMenu adds
 * its own keys at the end, and the menu then works through the script in order. Checks of the
 * drawn menu therefore sit in callbacks, which run while it is up. A script has to finish with
 * something that ends the menu, a selection or Esc.
 */
#include "shell/main_menu.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/testing/headless.h"
#include "platform/clock.h"
#include "screens/common/conventions.h"

namespace velmora::shell {
namespace {

using namespace kit;
using testing::HeadlessConsole;

constexpr int kHelpRow = 25;

// Takes a string, not a char, because a line-drawing character such as "─" is several bytes in
// UTF-8.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs the main menu over a background; "selected N" or "ended N" for what it gave.
std::string RunMenu(HeadlessConsole& console, std::initializer_list<Key> keys) {
  // A known background lets the tests tell shadow, pointer and leftovers from untouched cells,
  // which stay 0xB2 in 0x71.
  ClearScreen(0xB2, 0x71);
  console.Keys(keys);
  auto menu = RunMainMenu();
  const Command last = menu->LastCommand();
  return last == kCmdSelect ? "selected " + std::to_string(menu->SelectedCommand())
                            : "ended " + std::to_string(last);
}

// Row 25 as ShowMenuHelp leaves it: the bar, with `text` from `column` in 0xF1.
void ExpectHelpRow(const HeadlessConsole& console, std::string_view text, int column) {
  // Goes over the whole row, so that remains of an earlier, longer text fail too. With "Exit
  // Program" from column 35, columns 35 to 46 hold the text and the others must be plain bar.
  for (int col = 1; col <= kScreenCols; ++col) {
    const Cell cell = console.CellAt(kHelpRow, col);
    const int at = col - column;
    if (at >= 0 && at < static_cast<int>(text.size())) {
      EXPECT_EQ(cell.ch, static_cast<uint8_t>(text[static_cast<std::size_t>(at)])) << text << " col " << col;
      EXPECT_EQ(cell.attr, 0xF1) << text << " col " << col;
    } else {
      EXPECT_EQ(cell, (Cell{0xFF, 0xFF})) << text << " col " << col;
    }
  }
}

TEST(MainMenuTest, EveryKeyGivesItsCommand) {
  struct Case { std::initializer_list<Key> keys; const char* result; };
  // Results are command numbers, not item numbers: key 3 gives 8, the value of kSearch. In the
  // End, Up, Enter, Enter case, End goes to Exit, Up to item 10, the first Enter opens the
  // sub-menu and the second takes its first item, 11. In the 0, Esc, Esc case the first Esc closes
  // only the sub-menu.
  const Case cases[] = {
      {{CharKey('1')}, "selected 0"},  {{CharKey('2')}, "selected 2"},  {{CharKey('3')}, "selected 8"},
      {{CharKey('4')}, "selected 3"},  {{CharKey('5')}, "selected 1"},  {{CharKey('6')}, "selected 4"},
      {{CharKey('7')}, "selected 5"},  {{CharKey('8')}, "selected 6"},  {{CharKey('9')}, "selected 9"},
      {{CharKey('E')}, "selected 7"},  {{CharKey('e')}, "selected 7"},
      {{kEnter}, "selected 0"},
      {{kDown, CtrlKey('X'), CtrlKey('Z'), CtrlKey('E'), kEnter}, "selected 8"},
      {{kEnd, kEnter}, "selected 7"},
      {{kEnd, CtrlKey('W'), kHome, kEnter}, "selected 0"},
      {{kF1, kEnter}, "selected 0"},
      // Item 10 opens the rebuild sub-menu: both its items have R as selection character.
      {{CharKey('0'), CharKey('R')}, "selected 11"},
      {{CharKey('0'), kDown, kEnter}, "selected 12"},
      {{kEnd, kUp, kEnter, kEnter}, "selected 11"},
      {{CharKey('0'), kEsc, kEsc}, "ended 4"},
      {{kEsc}, "ended 4"},
  };
  for (const Case& c : cases) {
    HeadlessConsole console;
    EXPECT_EQ(RunMenu(console, c.keys), c.result) << "case ending " << c.result;
    // Fails when the menu ended before it had read every key of the case.
    EXPECT_TRUE(console.ScriptDone());
    EXPECT_EQ(console.Beeps(), 0);
  }
}

TEST(MainMenuTest, DrawnWithItsFrameItemsSeparatorsAndMarker) {
  for (bool mono : {false, true}) {
    HeadlessConsole console;
    console.SetMonochrome(mono);
    console.Then([&] {
      const std::string context = mono ? "monochrome" : "colour";
      // The frame one cell outside columns 25..56, rows 4..22, the header centred.
      EXPECT_EQ(console.Text(3, 24, 34), "┌──────────┤ Main Menu ├─────────┐") << context;
      // 34 cells: the 32 interior columns 25 to 56 and a corner on either side.
      EXPECT_EQ(console.Text(23, 24, 34), "└" + Repeat("─", 32) + "┘") << context;
      EXPECT_EQ(console.AttrAt(3, 24), mono ? 0x0F : 0xB1) << context;
      // Column 35 is the first cell of the header, which differs from the frame's colour only in
      // monochrome.
      EXPECT_EQ(console.AttrAt(3, 35), mono ? 0x70 : 0xB1) << context;
      // Items at their rows: the first highlighted with the marker, the others with
      // their selection character picked out.
      struct Item { int row; const char* text; int hotkey_col; };
      // Screen positions: the row is the interior row plus 3, and the text starts in column 26,
      // since column 25 is kept for the marker. A selection character at position 2 is thus in
      // column 27, and the E of Exit, at position 11, in column 36.
      const Item items[] = {{5, " 1)  Enter Rx", 27},
                            {6, " 2)  Enter Pharmacy", 27},
                            {8, " 3)  Patient/Pharmacy Search", 27},
                            {10, " 4)  Browse Patient Database", 27},
                            {11, " 5)  Browse Pharmacy Database", 27},
                            {13, " 6)  Edit Patient Record", 27},
                            {14, " 7)  Edit Pharmacy Record", 27},
                            {16, " 8)  Print Record", 27},
                            {18, " 9)  Phone Pharmacy", 27},
                            {20, "10)  Rebuild Database", 27},
                            {22, "          Exit", 36}};
      for (const Item& item : items) {
        const std::string text = item.text;
        EXPECT_EQ(console.Text(item.row, 26, static_cast<int>(text.size())), text) << context;
        const bool first = item.row == 5;
        EXPECT_EQ(console.Text(item.row, 25, 1), first ? "►" : " ") << item.text;
        const uint8_t hotkey = first ? (mono ? 0x70 : 0xF1) : (mono ? 0x0F : 0xBE);
        const uint8_t body = first ? (mono ? 0x70 : 0xF1) : (mono ? 0x0F : 0xB0);
        EXPECT_EQ(console.AttrAt(item.row, item.hotkey_col), hotkey) << item.text << " " << context;
        // Column 26 holds no item's selection character, so it shows the plain text colour.
        EXPECT_EQ(console.AttrAt(item.row, 26), body) << item.text << " " << context;
      }
      // Columns 24 and 57 are the frame itself: a separator has to join it on both sides.
      for (int interior_row : {4, 6, 9, 12, 14, 16, 18}) {
        const int row = 3 + interior_row;
        EXPECT_EQ(console.Text(row, 24, 1), "├") << row;
        EXPECT_EQ(console.Text(row, 40, 1), "─") << row;
        EXPECT_EQ(console.Text(row, 57, 1), "┤") << row;
      }
      // The standard shadow: two columns on the right, one row below, over the "▓".
      EXPECT_EQ(console.CellAt(10, 58), (Cell{0xB2, static_cast<uint8_t>(mono ? 0x0F : 0x80)}));
      EXPECT_EQ(console.CellAt(24, 40), (Cell{0xB2, static_cast<uint8_t>(mono ? 0x0F : 0x80)}));
      // Columns 58 and 59 carry the shadow; column 60 is already background.
      EXPECT_EQ(console.CellAt(10, 60), (Cell{0xB2, 0x71}));
    });
    RunMenu(console, {kEsc});
  }
}

TEST(MainMenuTest, HelpTextOfEachItemCentredOverTheMenu) {
  // In menu order, as each check is followed by one Down. The column is 25 plus half of what the
  // text leaves of 32 columns, halves rounded up: 25 characters leave 7, so 4 and column 29. A
  // text wider than the menu starts to its left: 42 characters give -5 and column 20.
  const struct { const char* text; int column; } expected[] = {
      {"Prescription Entry Screen", 29},
      {"Pharmacy Entry Screen", 31},
      {"Search for Patient or Pharmacy Record", 23},
      {"Browse or Print Individual Patient Records", 20},
      {"Browse Pharmacy Records", 30},
      {"Edit or Browse Patient Records", 26},
      {"Edit or Browse Pharmacy Records", 26},
      {"Print Patient Records", 31},
      {"Phone A Pharmacy", 33},
      {"Rebuild Database Records", 29},
      {"Exit Program", 35},
  };
  HeadlessConsole console;
  for (const auto& e : expected) {
    // The callback runs later, inside RunMenu, so what it refers to must still exist then; `e`
    // names an element of `expected`, which does.
    console.Then([&] { ExpectHelpRow(console, e.text, e.column); });
    console.Keys({kDown});
  }
  // Back up to the longest text: a shorter one after it leaves no remains.
  console.Keys({kHome, kEnd, kUp, kUp, kUp, kUp, kUp, kUp, kUp});
  // End and seven Ups lead from Exit, the eleventh item, to item 4.
  console.Then([&] { ExpectHelpRow(console, "Browse or Print Individual Patient Records", 20); });
  console.Keys({kUp});
  // The longer text covered columns 20 to 61, this one covers 23 to 59, so 20 to 22, 60 and 61
  // must be bar again.
  console.Then([&] { ExpectHelpRow(console, "Search for Patient or Pharmacy Record", 23); });
  EXPECT_EQ(RunMenu(console, {kEsc}), "ended 4");
}

TEST(MainMenuTest, RebuildSubMenuExplodesWithItsSolidShadowAndHelp) {
  HeadlessConsole console;
  uint64_t before = 0;
  console.Keys({kEnd, kUp});
  // Taken after End and Up but before Enter, so that the time measured includes the opening of the
  // sub-menu.
  console.Then([&] { before = platform::MonotonicMs(); });
  console.Keys({kEnter});
  console.Then([&] {
    EXPECT_GE(platform::MonotonicMs() - before, 15u) << "the opening animation waits 15 ms a step";
    EXPECT_EQ(console.Text(20, 49, 1), "┌");
    EXPECT_EQ(console.Text(23, 74, 1), "┘");
    EXPECT_EQ(console.Text(21, 51, 21), "Rebuild Patient Files");
    EXPECT_EQ(console.Text(22, 51, 22), "Rebuild Pharmacy Files");
    EXPECT_EQ(console.Text(21, 50, 1), "►");
    // The shadow is set off by one cell: it starts a row below the top of the frame, at row 20,
    // and a column right of its left edge, at 49.
    for (int row = 21; row <= 23; ++row) EXPECT_EQ(console.Text(row, 75, 1), "█") << row;
    for (int col = 50; col <= 75; ++col) EXPECT_EQ(console.Text(24, col, 1), "▀") << col;
    // Centred over the sub-menu's columns 50 to 73: 31 characters are 7 more than its 24 columns,
    // which moves the start 3 to the left, to 47.
    ExpectHelpRow(console, "Rebuilds Patient Database Files", 47);
  });
  console.Keys({kDown});
  console.Then([&] { ExpectHelpRow(console, "Rebuilds Pharmacy Database Files", 46); });
  console.Keys({kEsc});
  console.Then([&] {
    // Row 21, column 75 was a shadow cell a moment ago.
    EXPECT_EQ(console.Text(21, 75, 1), "▓") << "the sub-menu leaves nothing behind";
    ExpectHelpRow(console, "Rebuild Database Records", 29);
  });
  EXPECT_EQ(RunMenu(console, {kEsc}), "ended 4");
}

TEST(MainMenuTest, MousePointerOnlyWithAMouse) {
  for (bool mono : {false, true}) {
    HeadlessConsole console;
    console.SetMouse(true);
    console.SetMonochrome(mono);
    console.MoveMouse(2, 5);
    console.Then([&] {
      // Row 2, column 5 is outside the menu, so only the pointer can have changed that cell.
      EXPECT_EQ(console.Shown().At(2, 5), (Cell{0x04, static_cast<uint8_t>(mono ? 0x70 : 0x4F)}));
    });
    console.Click(10, 30);  // " 4)  Browse Patient Database"
    // No keys are given: the click alone must select the item and end the menu.
    EXPECT_EQ(RunMenu(console, {}), "selected 3");
  }
  // The same move and click with no mouse set: the cell stays background, the click selects
  // nothing, and it takes Esc to end the menu.
  HeadlessConsole console;
  console.MoveMouse(2, 5);
  console.Then([&] { EXPECT_EQ(console.Shown().At(2, 5), (Cell{0xB2, 0x71})); });
  console.Click(10, 30);
  EXPECT_EQ(RunMenu(console, {kEsc}), "ended 4") << "without a mouse the keyboard works alone";
}

TEST(MainMenuTest, HelpKeyChangesNothing) {
  HeadlessConsole console;
  Screen before;
  // Moves off the first item, so that a help key which put the highlight back there would be
  // noticed.
  console.Keys({kDown});
  // Keeps a copy of the whole screen to compare with after F1.
  console.Then([&] { before = TheScreen(); });
  console.Keys({kF1});
  console.Then([&] {
    for (int row = 1; row <= kScreenRows; ++row)
      for (int col = 1; col <= kScreenCols; ++col) ASSERT_EQ(TheScreen().At(row, col), before.At(row, col));
  });
  EXPECT_EQ(RunMenu(console, {kEsc}), "ended 4");
}

}  // namespace
}  // namespace velmora::shell
