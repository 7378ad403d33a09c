// F1 on every screen of the program, reached from the main menu as staff reach it: the
// screen's own help comes up, naming only keys the screen takes (and every key it
// takes), F1 again does nothing, and Esc brings the screen back cell for cell, with a
// form's typing and cursor and a list's place kept: the keys pressed after the help do
// what they do without it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "platform/clock.h"
#include "records/testing_records.h"
#include "screens/common/screen_help.h"
#include "screens/common/testing/help_check.h"
#include "shell/dispatch.h"
#include "shell/main_loop.h"

namespace velmora::shell {
namespace {

using namespace kit;
using kit::testing::HeadlessConsole;

// Every cell of the screen, and the cursor.
struct ScreenState {
  std::vector<Cell> cells;
  int row = 0, col = 0;
  CursorShape shape = CursorShape::kNormal;
  bool operator==(const ScreenState&) const = default;
};
ScreenState Now() {
  const Screen& screen = TheScreen();
  ScreenState state{{}, screen.CursorRow(), screen.CursorCol(), screen.Cursor()};
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col) state.cells.push_back(screen.At(row, col));
  return state;
}

struct Case {
  const char* help;        // the name the screen's help goes by
  std::vector<Key> reach;  // from the main menu to the screen, and some work on it
  std::vector<Key> after;  // keys after the help, whose effect must be what it is without it
};

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Key> Typed(std::vector<Key> keys, std::string_view text) {
  for (char c : text) keys.push_back(CharKey(static_cast<uint8_t>(c)));
  return keys;
}

const Key k1 = CharKey('1'), k2 = CharKey('2'), k3 = CharKey('3'), k4 = CharKey('4'), k5 = CharKey('5'),
          k6 = CharKey('6'), k7 = CharKey('7'), k8 = CharKey('8'), k9 = CharKey('9'), k0 = CharKey('0'),
          kX = CharKey('x');

const std::vector<Case> kCases = {
    {"Main Menu", {kDown, kDown}, {kDown}},
    {"Rebuild Database", {k0, kDown}, {kUp}},
    {"Prescription Entry", Typed({k1, kTab, kTab}, "Smi"), Typed({}, "th") + std::vector<Key>{kTab, kX}},
    {"Pharmacy of the Call", Typed({k1, kPgDn, kEnter}, "Osc"), {CharKey('o'), kTab}},
    {"Pharmacies", {k1, kPgDn, kEnter, kF2, kDown}, {kDown, kEnter}},
    {"Phone Pharmacy", {k1, kF2}, {kX}},
    {"Pharmacy Entry", Typed({k2}, "Osc"), {CharKey('o'), kTab}},
    {"Database Search", Typed({k3}, "Sm"), {CharKey('i'), kTab}},
    {"Message", Typed({k3}, "zzz") + std::vector<Key>{kCtrlEnter}, {kF2, kEsc}},
    {"Patient Records", {k4, kDown}, {kDown, kEnter}},
    {"Patient Information", {k4, kEnter, kF2}, {kF3, kF2}},
    {"Patient Records", {k6, kDown}, {kUp, kEnter}},
    {"Patient Edit", Typed({k6, kEnter, kTab, kTab, kEnd}, "s"), {kX, kTab}},
    {"Pharmacy of the Call", {k6, kEnter, kPgDn, kEnter, kEnd}, {kX, kTab}},
    {"Pharmacy Records", {k5, kDown}, {kDown, kEnter}},
    {"Pharmacy Information", {k5, kEnter}, {kF2}},
    {"Pharmacy Records", {k7, kDown}, {kUp, kEnter}},
    {"Pharmacy Edit", {k7, kEnter, kEnd}, {kX, kTab}},
    {"Print", Typed({k8}, "Smi"), {CharKey('t'), kTab}},
    {"Pharmacies", {k9, kDown}, {kDown}},
    {"Phone Pharmacy", {k9, kEnter}, {kX}},
    {"Rebuild Patient Files", {k0, kEnter}, {kX}},
    {"Rebuild Pharmacy Files", {k0, kDown, kEnter}, {kX}},
};

class HelpTest : public records::testing::DatabasesTest {
 protected:
  void SetUp() override {
    DatabasesTest::SetUp();
    setenv("VELMORA_MODEM", (dir_ + "/modem.txt").c_str(), 1);
    setenv("VELMORA_PRINTER", (dir_ + "/printer.txt").c_str(), 1);
    for (const char* name : {"Smith", "Adams", "Clark"})
      ASSERT_TRUE(records::AddPatient(records::testing::Patient(name)));
    for (const char* name : {"Osco", "CVS", "Walgreens"})
      ASSERT_TRUE(records::AddPharmacy(records::testing::Pharmacy(name)));
  }
  void TearDown() override {
    unsetenv("VELMORA_MODEM");
    unsetenv("VELMORA_PRINTER");
    DatabasesTest::TearDown();
  }

  // Runs the program from its main menu through `c`, with F1 and Esc between its two
  // parts or not, and gives the screen after the keys that follow.
  ScreenState Run(const Case& c, bool with_help) {
    platform::UseFakeClock(platform::DosDate{1993, 1, 5, 2}, platform::DosTime{14, 30, 15, 0});
    HeadlessConsole console;
    for (Key key : c.reach) console.Keys({key});
    // The steps below run in RunMainLoop, after this block: what they keep lives as long.
    ScreenState before, help;
    if (with_help) {
      console.Then([&] { before = Now(); }).Keys({kF1});
      console.Then([&] {
        const screens::HelpOnScreen shown = screens::HelpShown();
        ASSERT_NE(shown.help, nullptr) << c.help << ": F1 showed no help";
        EXPECT_EQ(shown.help->name, c.help);
        EXPECT_NE(console.Dump().find(std::string("Help: ") + c.help), std::string::npos) << console.Dump();
        EXPECT_NE(Now(), before) << c.help;
        for (const std::string& problem : screens::testing::HelpKeyProblems(*shown.help, *shown.keys))
          ADD_FAILURE() << problem;
        help = Now();
        ++helps_seen_;
      });
      // F1 again, and a key of the screen beneath, do nothing more.
      console.Keys({kF1, kX}).Then([&] { EXPECT_EQ(Now(), help) << c.help << ": F1 again changed the help"; });
      console.Keys({kPgDn, kEsc}).Then([&] {
        EXPECT_EQ(screens::HelpShown().help, nullptr);
        EXPECT_EQ(Now(), before) << c.help << ": the screen did not come back as it was\n" << console.Dump();
      });
    }
    for (Key key : c.after) console.Keys({key});
    ScreenState after;
    console.Then([&] { after = Now(); });
    RunMainLoop(Screens());
    EXPECT_TRUE(console.ScriptDone()) << c.help;
    return after;
  }

  int helps_seen_ = 0;
};

TEST_F(HelpTest, F1OnEveryScreenShowsItsKeysAndEscBringsTheScreenBackAsItWas) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.help);
    const ScreenState without = Run(c, false);
    const ScreenState with = Run(c, true);
    EXPECT_EQ(with, without) << "the keys after the help did otherwise than without it";
  }
  EXPECT_EQ(helps_seen_, static_cast<int>(kCases.size()));
}

}  // namespace
}  // namespace velmora::shell
