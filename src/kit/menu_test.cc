/*
 * Runs a main menu with one sub-menu on a headless console and checks the selected commands, the
 * drawn cells and the order in which the change hook is called. The fixture builds the menu once
 * per test; scripted keys are queued first, then Process plays them until the menu ends. The
 * current item survives between runs, so a second run starts where the first one stopped.
 */
#include "kit/menu.h"

#include <gtest/gtest.h>

#include "kit/cp437.h"
#include "kit/testing/headless.h"

namespace velmora::kit {
namespace {

using namespace literals;
using testing::HeadlessConsole;

const ColorSet kColors = ColorSet::FromBytes(
    {0xb0, 0x0f, 0x9e, 0x0f, 0xb1, 0x0f, 0xb1, 0x70, 0x80, 0x0f, 0xcf, 0x70, 0xb0, 0x07, 0xb1, 0x07, 0x97, 0x07,
     0xf1, 0x07, 0xb1, 0x0f, 0x98, 0x07, 0x93, 0x07, 0x93, 0x0f, 0xb0, 0x70, 0xbe, 0x0f, 0xb4, 0x70, 0x9e, 0x0f,
     0xb1, 0x0f, 0x9e, 0x0f, 0xf1, 0x70, 0x98, 0x07, 0xb1, 0x0f, 0x9f, 0x0f, 0xbf, 0x70, 0x9f, 0x0f, 0x9f, 0x0f,
     0x9b, 0x70, 0x9e, 0x09, 0xbf, 0x70, 0xcf, 0x70});

class MenuTest : public ::testing::Test {
 protected:
  // The interior is 32 columns by 19 rows, so Exit on row 19 takes the last line.
  MenuTest() : commands(MenuKeyMap()), menu({25, 56}, {4, 22}, kColors, 0x100B, commands) {
    ClearScreen(0xB2, 0x71);
    menu.SetFrame(Frame::From("┌└┐┘──││"_cp));
    menu.SetHeader("┤ Main Menu ├"_cp);
    menu.SetShadow(Shadow::kStandard);
    for (int row : {4, 6, 9, 12, 14, 16, 18}) menu.AddSeparator(row);
    menu.SetMarker(0x10);
    menu.AddItem(" 1)  Enter Rx", 2, 2, 0);
    menu.AddItem(" 2)  Enter Pharmacy", 3, 2, 2);
    menu.AddItem(" 3)  Patient/Pharmacy Search", 5, 2, 8);
    // Position 2 is the 0, since the 1 is already the first item's character. In the Exit text,
    // ten blanks put the E at position 11.
    menu.AddItem("10)  Rebuild Database", 17, 2, 10);
    MenuWindow& sub = menu.AddSubMenu({50, 73}, {21, 22});
    sub.SetShadow(Shadow::kSolid);
    sub.SetExplode(15);
    sub.AddItem("Rebuild Patient Files", 1, 1, 11);
    sub.AddItem("Rebuild Pharmacy Files", 2, 1, 12);
    menu.AddItem("          Exit", 19, 11, 7);
    menu.SetItemChangeHook([this](MenuWindow&, const MenuItem& item) { changes.push_back(item.command); });
  }
  // Endings other than a selection are returned as 1000 plus the command, out of reach of the item
  // commands, which run from 0 to 12.
  Command Run(std::initializer_list<Key> keys) {
    console.Keys(keys);
    menu.Process();
    return menu.LastCommand() == kCmdSelect ? menu.SelectedCommand() : Command(1000 + menu.LastCommand());
  }

  HeadlessConsole console;
  CommandProcessor commands;
  MenuWindow menu;
  std::vector<Command> changes;
};

TEST_F(MenuTest, EveryMovementKey) {
  struct Case { std::initializer_list<Key> keys; Command selected; };
  const Case cases[] = {
      {{kEnter}, 0},
      {{kDown, kEnter}, 2},
      {{CtrlKey('X'), CtrlKey('Z'), kEnter}, 8},
      {{kDown, kDown, kUp, kEnter}, 2},
      {{kDown, kDown, CtrlKey('E'), CtrlKey('W'), kEnter}, 0},
      {{kEnd, kEnter}, 7},
      {{kEnd, kHome, kEnter}, 0},
      {{kUp, kEnter}, 7},          // wraps from the first item to the last
      {{kEnd, kDown, kEnter}, 0},  // and from the last to the first
      {{kF1, kEnter}, 0},          // help without a hook changes nothing
  };
  for (const auto& c : cases) {
    // Without this each case would start on the item the previous one selected.
    menu.SetCurrent(0);
    EXPECT_EQ(Run(c.keys), c.selected);
  }
  EXPECT_EQ(Run({kEsc}), 1000 + kCmdQuit);
}

TEST_F(MenuTest, TypedSelectionCharacterSelects) {
  EXPECT_EQ(Run({CharKey('2')}), 2);
  EXPECT_EQ(Run({CharKey('e')}), 7);
  EXPECT_EQ(Run({CharKey('E')}), 7);
  EXPECT_EQ(console.Beeps(), 0);
  // No item answers to 9, so the menu beeps and goes on until Esc.
  EXPECT_EQ(Run({CharKey('9'), kEsc}), 1000 + kCmdQuit);
  EXPECT_EQ(console.Beeps(), 1);
}

TEST_F(MenuTest, HighlightMarkerAndSelectionCharacters) {
  console.Keys({kDown});
  console.Then([this] {
    // Row 2 of the interior is screen row 5; the text starts in interior column 2.
    EXPECT_EQ(console.Text(5, 25, 3), "  1");
    EXPECT_EQ(console.AttrAt(5, 27), 0xBE);  // the selection character
    EXPECT_EQ(console.AttrAt(5, 28), 0xB0);
    EXPECT_EQ(console.Text(6, 25, 4), "► 2)");
    std::string bar;
    // Attrs gives two hex digits per cell; the bar covers interior columns 2 to 32, everything but
    // the marker column.
    for (int i = 0; i < 31; ++i) bar += "f1";
    EXPECT_EQ(console.Attrs(6, 26, 31), bar);
    EXPECT_EQ(console.Text(7, 24, 3), "├──");
    EXPECT_EQ(console.Text(7, 57, 1), "┤");
    EXPECT_EQ(console.Text(3, 35, 13), "┤ Main Menu ├");
  });
  Run({kEsc});
}

TEST_F(MenuTest, ItemChangeHookSeesEveryMove) {
  Run({kDown, kDown, kUp, kEnd, kEsc});
  // The first 0 comes from the start of processing, before a key is read. Esc adds nothing.
  EXPECT_EQ(changes, (std::vector<Command>{0, 2, 8, 2, 7}));
}

TEST_F(MenuTest, SubMenuOpensUnderItsItem) {
  console.Keys({kEnd, kUp, kEnter});
  console.Then([this] {
    // The text starts at column 51 rather than 50 because the sub-menu inherited the left marker,
    // which takes its first column.
    EXPECT_EQ(console.Text(21, 51, 21), "Rebuild Patient Files");
    EXPECT_EQ(console.Text(22, 75, 1), "█");
  });
  EXPECT_EQ(Run({kDown, kEnter}), 12);
  // End and Up give 7 and 10, opening the sub-menu gives 11 and Down gives 12. The sub-menu has no
  // hook of its own, so these reach the main menu's. A selection does not trigger the hook again.
  EXPECT_EQ(changes, (std::vector<Command>{0, 7, 10, 11, 12}));
  EXPECT_EQ(console.Text(21, 60, 3), "▓▓▓");  // the sub-menu is gone again
  EXPECT_EQ(console.Text(21, 51, 3), "───");
}

TEST_F(MenuTest, EscInTheSubMenuGoesBackToTheMenu) {
  // After Esc the main menu is still on item 10, so Up lands on the search item, command 8.
  EXPECT_EQ(Run({CharKey('0'), kEsc, kUp, kEnter}), 8);
  // Both sub-items begin with R; the first in the list is taken.
  EXPECT_EQ(Run({CharKey('0'), CharKey('r')}), 11);  // R is the first sub-item's key
}

TEST_F(MenuTest, ClickSelectsAnItem) {
  console.SetMouse(true);
  commands.EnableMouse(true);
  console.Click(6, 30);  // interior row 3: " 2)  Enter Pharmacy"
  EXPECT_EQ(Run({}), 2);
  console.Click(2, 30);  // outside: nothing
  EXPECT_EQ(Run({kEsc}), 1000 + kCmdQuit);
  console.Click(6, 30, 3);  // a right click on an item: nothing
  EXPECT_EQ(Run({kEsc}), 1000 + kCmdQuit);
}

TEST(Menu, EmptyMenuEndsWithTheErrorCommand) {
  HeadlessConsole console;
  CommandProcessor commands(MenuKeyMap());
  MenuWindow menu({25, 56}, {4, 22}, kColors, kWindowDefaults, commands);
  menu.Process();
  EXPECT_EQ(menu.LastCommand(), kCmdError);
  EXPECT_EQ(menu.TakeError(), kErrorNoItems);
  MenuWindow bad({25, 56}, {4, 5}, kColors, kWindowDefaults, commands);
  // Rows 4 to 5 give an interior two rows high, so row 3 is outside.
  bad.AddItem("x", 3, 1, 1);
  EXPECT_EQ(bad.Status(), kStatusBadItem);
}

}  // namespace
}  // namespace velmora::kit
