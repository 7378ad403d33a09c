#include "shell/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "records/records.h"
#include "shell/conventions.h"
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
  bool phone_mode = false;
  bool from_search = false;
  std::string call_date;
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
  seen.phone_mode = PhoneMode;
  seen.from_search = ViewFromSearch;
  seen.call_date = records::CurrentPatient.CallDate.Get();
  // Scribbles over the screen, which the next pass must paint over.
  ClearScreen('x', 0x4E);
}

// The program's table, with the stand-in in place of every screen (Exit keeps its own).
std::vector<ScreenEntry> WithStandIns() {
  std::vector<ScreenEntry> table(Screens().begin(), Screens().end());
  for (ScreenEntry& entry : table)
    if (entry.command != MenuCommand::kExit) entry.screen = StandInScreen;
  return table;
}

TEST(DispatchTest, EachCommandGetsItsTitleAndFlags) {
  const struct {
    Command command;
    const char* title;  // nullptr: the stand-in does not run
    bool phone_mode, from_search, done_after;
  } cases[] = {
      {0, "Patient Entry Screen", false, false, true},
      {1, "Pharmacy Browsing Screen", false, false, true},
      {2, "Pharmacy Entry Screen", false, false, true},
      {3, "Patient Browsing Screen", false, false, true},
      {4, "Patient Edit Screen", false, false, false},
      {5, "Pharmacy Edit Screen", false, false, false},
      {6, "Print Patient Data", false, false, true},
      {8, "Search Entry Screen", false, true, true},
      {9, "Phone Pharmacy", true, false, true},
      {11, "Rebuild Patient Database Files", false, false, true},
      {12, "Rebuild Pharmacy Database Files", false, false, true},
      {10, nullptr, false, false, true},
      {13, nullptr, false, false, true},
      {999, nullptr, false, false, true},
  };
  const std::vector<ScreenEntry> table = WithStandIns();
  for (const auto& c : cases) {
    HeadlessConsole console;
    seen = Seen{};
    // Set as a screen that left its own loop through it would leave it.
    DoneFlag = true;
    PhoneMode = ViewFromSearch = false;
    records::CurrentPatient = records::PatientRecord{};
    Dispatch(c.command, table);
    EXPECT_EQ(seen.runs, c.title ? 1 : 0) << c.command;
    EXPECT_EQ(DoneFlag, c.done_after) << c.command;
    if (c.title == nullptr) continue;
    EXPECT_EQ(seen.title, c.title) << c.command;
    EXPECT_EQ(seen.title_attr, 0xF1) << c.command;
    EXPECT_EQ(seen.phone_mode, c.phone_mode) << c.command;
    EXPECT_EQ(seen.from_search, c.from_search) << c.command;
    EXPECT_FALSE(PhoneMode) << c.command;
    // A new call starts from today's date (the headless clock's 01/05/93).
    EXPECT_EQ(seen.call_date, c.command == 0 ? "01/05/93" : "") << c.command;
  }

  // Exit has no title: it ends the loop.
  HeadlessConsole console;
  DoneFlag = false;
  ClearScreen(0xB2, 0x71);
  Dispatch(7, table);
  EXPECT_TRUE(DoneFlag);
  EXPECT_EQ(console.CellAt(1, 40), (Cell{0xB2, 0x71}));
  DoneFlag = false;
}

TEST(DispatchTest, EveryMenuCommandReachesAScreen) {
  for (Command command = 0; command <= 12; ++command) {
    if (command == static_cast<Command>(MenuCommand::kRebuildMenu)) continue;  // it only opens the sub-menu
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
    DoneFlag = false;
    console.Then([&] { ExpectPassStart(console); });
    console.Keys({CharKey('2')});
    console.Then([&] { ExpectPassStart(console); });
    console.Keys({CharKey('E')});
    EXPECT_EQ(RunMainLoop(table), nullptr) << "Exit releases the menu";
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.title, "Pharmacy Entry Screen");
    EXPECT_TRUE(DoneFlag);
    EXPECT_TRUE(console.ScriptDone());
  }
  {
    // Esc: the loop ends at once, the menu still open for shut-down to release.
    HeadlessConsole console;
    DoneFlag = false;
    console.Keys({kDown, kEsc});
    auto menu = RunMainLoop(table);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->LastCommand(), kCmdQuit);
    EXPECT_FALSE(DoneFlag);
  }
  {
    // A command without a screen: the menu comes straight back.
    HeadlessConsole console;
    DoneFlag = false;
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
  DoneFlag = false;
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

TEST(MainLoopTest, PhoneModeIsClearedWhateverThePickListDid) {
  HeadlessConsole console;
  std::vector<ScreenEntry> table = WithStandIns();
  // A pick list that leaves PhoneMode set, as one ended by selection or Esc might.
  for (ScreenEntry& entry : table)
    if (entry.command == MenuCommand::kPhonePharmacy) entry.after = nullptr;
  for (ScreenEntry& entry : table)
    if (entry.screen == StandInScreen) entry.screen = [] { PhoneMode = true; };
  DoneFlag = false;
  console.Keys({CharKey('9'), kEsc});
  RunMainLoop(table);
  EXPECT_FALSE(PhoneMode) << "cleared on the next pass, once the menu has answered";
}

}  // namespace
}  // namespace velmora::shell
