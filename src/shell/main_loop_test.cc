#include "shell/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "screens/common/conventions.h"
#include "shell/dispatch.h"

namespace velmora::shell {
namespace {

using namespace kit;
using kit::testing::HeadlessConsole;

// What a stand-in screen saw when the dispatcher ran it.
struct Seen {
  int runs = 0;
  std::string title;
  uint8_t title_attr = 0;
};
Seen seen;

void StandInScreen() {
  ++seen.runs;
  seen.title.clear();
  for (int col = 1; col <= kScreenCols; ++col) {
    const Cell cell = TheScreen().At(1, col);
    if (cell.ch != 0xFF) seen.title += static_cast<char>(cell.ch);
  }
  seen.title_attr = TheScreen().At(1, 40).attr;
  // Scribbles over the screen, which the next pass must paint over.
  ClearScreen('x', 0x4E);
}

// The program's table, with the stand-in in place of every screen.
std::vector<ScreenEntry> WithStandIns() {
  std::vector<ScreenEntry> table(Screens().begin(), Screens().end());
  for (ScreenEntry& entry : table) entry.screen = StandInScreen;
  return table;
}

TEST(DispatchTest, EachCommandGetsItsTitle) {
  const struct {
    Command command;
    const char* title;  // nullptr: the stand-in does not run
  } cases[] = {
      {0, "Patient Entry Screen"},
      {1, "Pharmacy Browsing Screen"},
      {2, "Pharmacy Entry Screen"},
      {3, "Patient Browsing Screen"},
      {4, "Patient Edit Screen"},
      {5, "Pharmacy Edit Screen"},
      {6, "Print Patient Data"},
      {8, "Search Entry Screen"},
      {9, "Phone Pharmacy"},
      {11, "Rebuild Patient Database Files"},
      {12, "Rebuild Pharmacy Database Files"},
      {10, nullptr},
      {13, nullptr},
      {999, nullptr},
  };
  const std::vector<ScreenEntry> table = WithStandIns();
  for (const auto& c : cases) {
    HeadlessConsole console;
    seen = Seen{};
    Dispatch(c.command, table);
    EXPECT_EQ(seen.runs, c.title ? 1 : 0) << c.command;
    if (c.title == nullptr) continue;
    EXPECT_EQ(seen.title, c.title) << c.command;
    EXPECT_EQ(seen.title_attr, 0xF1) << c.command;
  }

  // Exit is no screen and has no title: the main loop ends on it (MainLoopTest).
  HeadlessConsole console;
  ClearScreen(0xB2, 0x71);
  Dispatch(7, table);
  EXPECT_EQ(console.CellAt(1, 40), (Cell{0xB2, 0x71}));
}

TEST(DispatchTest, EveryMenuCommandReachesAScreen) {
  for (Command command = 0; command <= 12; ++command) {
    if (command == static_cast<Command>(MenuCommand::kRebuildMenu)) continue;  // it only opens the sub-menu
    if (command == static_cast<Command>(MenuCommand::kExit)) continue;         // it ends the main loop
    const auto entry = std::find_if(Screens().begin(), Screens().end(), [&](const ScreenEntry& e) {
      return static_cast<Command>(e.command) == command;
    });
    ASSERT_NE(entry, Screens().end()) << command;
    EXPECT_NE(entry->screen, nullptr) << command;
  }
}

// Checks the screen every pass starts from, with the menu up.
void ExpectPassStart(const HeadlessConsole& console) {
  EXPECT_EQ(console.Text(1, 38, 7), "Velmora");
  EXPECT_EQ(console.AttrAt(1, 38), 0xF1);
  EXPECT_EQ(console.CellAt(1, 2), (Cell{0xFF, 0xFF}));
  for (int row = 2; row <= 24; ++row) {
    EXPECT_EQ(console.CellAt(row, 1), (Cell{0xB2, 0x71})) << row;
    EXPECT_EQ(console.CellAt(row, 80), (Cell{0xB2, 0x71})) << row;
  }
  EXPECT_EQ(console.Text(3, 35, 13), "┤ Main Menu ├");
  // Row 25: the bar and the first item's help text, nothing left of what came before.
  EXPECT_EQ(console.CellAt(25, 1), (Cell{0xFF, 0xFF}));
  EXPECT_EQ(console.CellAt(25, 80), (Cell{0xFF, 0xFF}));
  EXPECT_EQ(console.Text(25, 29, 25), "Prescription Entry Screen");
}

TEST(MainLoopTest, EachPassRedrawsTheScreenUntilExitOrEsc) {
  const std::vector<ScreenEntry> table = WithStandIns();
  {
    // A screen run, then Exit: the second pass starts from the same fresh screen.
    HeadlessConsole console;
    seen = Seen{};
    console.Then([&] { ExpectPassStart(console); });
    console.Keys({CharKey('2')});
    console.Then([&] { ExpectPassStart(console); });
    console.Keys({CharKey('E')});
    EXPECT_EQ(RunMainLoop(table), nullptr) << "Exit releases the menu";
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.title, "Pharmacy Entry Screen");
    EXPECT_TRUE(console.ScriptDone());
  }
  {
    // Esc: the loop ends at once, the menu still open for shut-down to release.
    HeadlessConsole console;
    console.Keys({kDown, kEsc});
    auto menu = RunMainLoop(table);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->LastCommand(), kCmdQuit);
  }
  {
    // A command without a screen: the menu comes straight back.
    HeadlessConsole console;
    std::vector<ScreenEntry> without = WithStandIns();
    for (ScreenEntry& entry : without)
      if (entry.command == MenuCommand::kEnterRx) entry.screen = nullptr;
    console.Keys({CharKey('1')});
    console.Then([&] { ExpectPassStart(console); });
    console.Keys({kEsc});
    EXPECT_NE(RunMainLoop(without), nullptr);
    EXPECT_TRUE(console.ScriptDone());
  }
}

// What a screen wrote to standard output as it ended reaches the screen when the menu
// waits for its first key (as the terminal shows it): under the title bar, never on it.
TEST(MainLoopTest, ConsoleOutputShownWhileTheMenuIsUpLeavesTheTitleBarWhole) {
  HeadlessConsole console;
  console.Then([] { ConsoleWrite("It deleted the file Dorvika\n"); }).Keys({kDown});
  console.Then([&] {
    for (int col = 1; col <= kScreenCols; ++col) {
      if (col >= 38 && col <= 44) continue;  // "Velmora"
      EXPECT_EQ(console.CellAt(1, col), (Cell{0xFF, 0xFF})) << col;
    }
    EXPECT_EQ(console.Text(1, 38, 7), "Velmora");
    EXPECT_EQ(console.Text(2, 1, 28), "It deleted the file Dorvika▓");
    EXPECT_EQ(console.Text(3, 35, 13), "┤ Main Menu ├");
  });
  console.Keys({kEsc});
  EXPECT_NE(RunMainLoop(WithStandIns()), nullptr);
  EXPECT_TRUE(console.ScriptDone());
}

}  // namespace
}  // namespace velmora::shell
