/*
 * Runs the screens' shared look and behaviour on a headless 80 by 25 console: colour sets, title
 * and help bars, message and command windows, failure reports, beep and mouse. ShowMessage and
 * Process return only once they have read a key that ends them, so a test queues its keys before
 * the call, and checks on the picture in between go into a Then callback queued among those keys.
 * The screen and the ScreenCommands table are shared by the whole process, so tests that draw or
 * read keys make a console of their own, and those that fill the table release it at the end.
 */
#include "screens/common/conventions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kit/testing/headless.h"
#include "platform/clock.h"

namespace velmora::screens {
namespace {

using namespace kit;
using kit::testing::HeadlessConsole;

// Lays a set out as the tables below spell it, the colour byte before the monochrome byte of each
// pair: colour 0x4f with mono 0x0f gives "4f 0f ". One byte takes two digits, a space and the
// terminating null, which fills the four characters of the buffer. Taking off the last space needs
// a set with at least one pair, as pop_back on an empty string is undefined.
std::string Hex(const ColorSet& set) {
  std::string out;
  char byte[4];
  for (const ColorPair& pair : set.pairs) {
    std::snprintf(byte, sizeof byte, "%02x ", pair.color);
    out += byte;
    std::snprintf(byte, sizeof byte, "%02x ", pair.mono);
    out += byte;
  }
  out.pop_back();
  return out;
}

TEST(ColorSetsTest, EveryByteInOrder) {
  const struct { const char* name; const ColorSet& set; const char* bytes; } sets[] = {
      {"PickColors", PickColors(),
       "4f 0f 1e 0f 4e 0f 4e 70 08 0f 4f 70 40 07 4e 07 17 07 4f 07 4e 0f 17 07 13 07 13 0f 30 70 3e 0f 3f 70 "
       "1e 0f 31 0f 1e 0f 3e 70 17 07 1f 0f 1f 0f 3f 70 1f 0f 1f 0f 1b 70 1e 09 3f 70 4f 70"},
      {"MenuColors", MenuColors(),
       "b0 0f 9e 0f b1 0f b1 70 80 0f cf 70 b0 07 b1 07 97 07 f1 07 b1 0f 98 07 93 07 93 0f b0 70 be 0f b4 70 "
       "9e 0f b1 0f 9e 0f f1 70 98 07 b1 0f 9f 0f bf 70 9f 0f 9f 0f 9b 70 9e 09 bf 70 cf 70"},
      {"FormColors", FormColors(),
       "9e 0f 9e 0f 9e 0f 9e 70 08 0f cf 70 9f 07 9f 07 97 07 9e 07 b0 0f 97 07 93 07 93 0f b0 70 be 0f bf 70 "
       "9e 0f b1 0f 9e 0f f1 70 97 07 9f 0f 9f 0f bf 70 9f 0f 9f 0f 9b 70 9e 09 bf 70 cf 70"},
      {"WindowColors", WindowColors(),
       "f1 0f 9e 0f f4 07 f4 70 08 0f 4f 70 f1 07 f0 07 17 07 f4 07 b0 0f 17 07 13 07 13 0f 30 70 3e 0f 3f 70 "
       "1e 0f 31 0f 1e 0f 3e 70 17 07 1f 0f 1f 0f 3f 70 1f 0f 1f 0f 1b 70 1e 09 3f 70 4f 70"},
  };
  // The whole set is compared as one string, so a pair moved to another place fails just as a
  // changed value does; the name tells which set it was.
  for (const auto& s : sets) EXPECT_EQ(Hex(s.set), s.bytes) << s.name;
}

TEST(BarsTest, TitleAndHelpCentredAndClearedFirst) {
  HeadlessConsole console;
  ShowTitle("Velmora");
  EXPECT_EQ(console.Text(1, 38, 7), "Velmora");
  // Two hex digits for each cell from column 37 to 45: the bar's fill 0xFF on either side of seven
  // title cells in 0xF1.
  EXPECT_EQ(console.Attrs(1, 37, 9), "fff1f1f1f1f1f1f1ff");
  EXPECT_EQ(console.CellAt(1, 1), (Cell{0xFF, 0xFF}));
  EXPECT_EQ(console.CellAt(1, 80), (Cell{0xFF, 0xFF}));

  // Over the pharmacy form's interior (columns 21 to 60) and over the whole screen.
  const struct { Rect active; int length; int column; } columns[] = {
      {Rect{21, 5, 60, 20}, 10, 36}, {Rect{21, 5, 60, 20}, 11, 36}, {Rect{1, 1, 80, 25}, 7, 38},
      {Rect{50, 21, 73, 22}, 31, 47}, {Rect{2, 4, 79, 20}, 78, 2},
  };
  // All five rows fit (left + right) / 2 - length / 2 + 1 in whole numbers. For columns 21 to 60
  // and length 11 that is 40 - 5 + 1 = 36, the same as for length 10. A text of 31 over columns 50
  // to 73 gives 61 - 15 + 1 = 47, so it starts left of its window.
  for (const auto& c : columns) EXPECT_EQ(HelpColumn(c.active, c.length), c.column) << c.length;

  // The long text goes first because its 41 characters cover columns 21 to 61, while "Short"
  // covers only 39 to 43. A bar not cleared between the two would leave letters in the cells
  // checked below.
  ShowHelp("A much longer help text than the next one", Rect{25, 4, 56, 22});
  ShowHelp("Short", Rect{25, 4, 56, 22}, kPharmacyBarFill);
  EXPECT_EQ(console.Text(25, 39, 5), "Short");
  for (int col = 1; col <= 80; ++col) {
    if (col >= 39 && col < 44) continue;
    EXPECT_EQ(console.CellAt(25, col).ch, 0xFF) << col;
    EXPECT_EQ(console.CellAt(25, col).attr, 0xF1) << col;
  }
  // A text wider than its window is not cut; one that would start off the screen starts at 1.
  ShowHelp("Browse or Print Individual Patient Records", Rect{1, 4, 10, 22});
  // Columns 1 to 10 and 42 characters would give 5 - 21 + 1 = -15, which is raised to column 1.
  EXPECT_EQ(console.Text(25, 1, 42), "Browse or Print Individual Patient Records");
}

TEST(MessageWindowTest, DrawnCutAndLeftOnlyWithEsc) {
  for (bool mono : {false, true}) {
    HeadlessConsole console;
    console.SetMonochrome(mono);
    // A filled screen rather than a blank one, so that cells the window fails to put back differ
    // from the copy taken next.
    ClearScreen(0xB2, 0x71);
    const Screen before = TheScreen();
    // None of these three keys may close the window. They stand before the callback in the script,
    // so its checks find the window still up after them.
    console.Keys({kF2, kEnter, CharKey('x')});
    console.Then([&] {
      EXPECT_EQ(console.Text(9, 14, 3), "┌──");
      // The frame runs from column 14 to 66, with its middle at 40. The header's 11 characters
      // therefore start at 35 and the footer's 15 at 33.
      EXPECT_EQ(console.Text(9, 35, 11), "┤ Message ├");
      EXPECT_EQ(console.Text(16, 33, 15), "┤ <ESC>: Exit ├");
      EXPECT_EQ(console.Text(16, 66, 1), "┘");
      EXPECT_EQ(console.Text(11, 17, 46), "There are no Pharmacy Records in the Database.");
      // The message is written in a fixed attribute that stays the same in monochrome. The other
      // attributes below come from pairs of WindowColors: f1 0f for text, f4 07 for the frame, f4
      // 70 for the header and 08 0f for the shadow, the second byte being used when mono is set.
      EXPECT_EQ(console.AttrAt(11, 17), 0xF1);
      EXPECT_EQ(console.AttrAt(12, 20), mono ? 0x0F : 0xF1) << "window text";
      EXPECT_EQ(console.AttrAt(9, 14), mono ? 0x07 : 0xF4) << "frame";
      EXPECT_EQ(console.AttrAt(9, 35), mono ? 0x70 : 0xF4) << "header";
      EXPECT_EQ(console.AttrAt(12, 67), mono ? 0x0F : 0x08) << "shadow";
      EXPECT_EQ(TheScreen().Cursor(), CursorShape::kHidden);
    });
    console.Keys({kEsc});
    ShowMessage("There are no Pharmacy Records in the Database.");
    EXPECT_TRUE(console.ScriptDone());
    EXPECT_EQ(console.ReadsPastEnd(), 0);
    // ASSERT rather than EXPECT: the first cell that differs ends the test instead of reporting up
    // to 2000 of them.
    for (int row = 1; row <= kScreenRows; ++row)
      for (int col = 1; col <= kScreenCols; ++col) ASSERT_EQ(TheScreen().At(row, col), before.At(row, col));
    EXPECT_EQ(TheScreen().Cursor(), CursorShape::kNormal);
  }

  HeadlessConsole console;
  const std::string longer = "A notice of sixty characters, longer than the window is wide";
  console.Then([&] {
    // Between the borders at columns 14 and 66 there is room for 51 characters, so the 60 of this
    // text are cut after "windo" and the right border stays whole.
    EXPECT_EQ(console.Text(11, 15, 51), longer.substr(0, 51));
    EXPECT_EQ(console.Text(11, 66, 1), "│");
  });
  console.Keys({kEsc});
  ShowMessage(longer);
}

TEST(MessageWindowTest, KeysOfTheScreenBeneathComeBack) {
  HeadlessConsole console;
  ScreenCommands().Init({{kCmdQuit, kEsc}, {kCmdUser0, kF5}});
  ScreenWindow view({10, 70}, {5, 20}, FormColors());
  // Both windows have a use for Esc, but the message is on top and takes it. F5 is then left for
  // the view, and gives kCmdUser0 only if the bindings made above are in force again.
  console.Keys({kEsc, kF5});
  view.Show();
  ShowMessage("Record Deleted");
  view.Process();
  EXPECT_EQ(view.LastCommand(), kCmdUser0);
  view.Release();
  ScreenCommands().Release();
}

TEST(ScreenWindowTest, EndsOnlyOnEscAndItsUserCommands) {
  // Every command a key table can give; only 4, 200..203 and 205 end processing.
  const struct { Key key; Command command; bool ends; } cases[] = {
      {kEnter, kCmdSelect, false}, {kF9, kCmdError, false},  {kF10, kCmdSave, false},
      {kF1, kCmdUser0, true},      {kF2, kCmdUser1, true},   {kF3, kCmdUser2, true},
      {kF4, kCmdUser3, true},      {kF5, kCmdUser4, false},  {kF6, kCmdUser5, true},
      {kEsc, kCmdQuit, true},
  };
  for (const auto& c : cases) {
    HeadlessConsole console;
    // F12 is bound as a sure way out: a command that does not end processing would otherwise leave
    // Process waiting with no key left in the script.
    ScreenCommands().Init({{c.command, c.key}, {kCmdUser3, kF12}});
    ScreenWindow window({20, 60}, {8, 16}, WindowColors());
    console.Keys({c.key, kF12});
    window.Process();
    EXPECT_EQ(window.LastCommand(), c.ends ? c.command : kCmdUser3) << "command " << c.command;
    // The script tells which key ended the window. After a command that ends it, F12 is still
    // unread; after one that does not, F12 has been read too and LastCommand is kCmdUser3. In the
    // F4 row both keys give kCmdUser3, so only this check tells them apart.
    EXPECT_EQ(console.ScriptDone(), !c.ends) << "command " << c.command;
    EXPECT_EQ(window.Options(), 0x0B);
    // Process coming back does not close the window: the cursor stays hidden until Close.
    EXPECT_EQ(TheScreen().Cursor(), CursorShape::kHidden);
    window.Close();
    EXPECT_EQ(TheScreen().Cursor(), CursorShape::kNormal);
    EXPECT_FALSE(window.Shown());
  }
  ScreenCommands().Release();
}

TEST(ScreenWindowTest, OneThatCannotOpenIsReported) {
  HeadlessConsole console;
  ScreenWindow window({1, 80}, {1, 25}, WindowColors());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ScreenWindowReady(window));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to Init Command Window. Status = 1001\n");
  // No key is queued, so a Process that tried to read would show up in ReadsPastEnd. Answering
  // kCmdQuit lets a caller that loops until Esc finish at once.
  window.Process();
  EXPECT_EQ(window.LastCommand(), kCmdQuit) << "a window that never opened does not wait";
  EXPECT_EQ(console.ReadsPastEnd(), 0);
}

TEST(FailureReportsTest, TextsAndExitCodes) {
  ::testing::internal::CaptureStdout();
  // These two reports return to their caller, so a plain capture of standard output is enough; the
  // two further down exit and need a child process.
  ReportFatalFormError(2001);
  ReportCommandWindowFailure(7);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Fatal error 2001\nFailed to Init Command Window. Status = 7\n");
  // The reports that end the program go to standard output; the death test reads stderr.
  EXPECT_EXIT((dup2(2, 1), EndAfterFormFailure(1001)), ::testing::ExitedWithCode(1),
              "^Error initializing entry screen: 1001\n$");
  // The dup2 runs in the child of the death test, so this process keeps its own standard output.
  // The anchors in the pattern allow no other output around the message.
  EXPECT_EXIT((dup2(2, 1), EndAfterMenuFailure(1002)), ::testing::ExitedWithCode(1),
              "^Error initializing menu: 1002\n$");
}

// The beep is the bell alone: waiting out its 100 ms held up every key after it.
TEST(ErrorBeepTest, OneBeepThatNeverWaits) {
  HeadlessConsole console;
  // Taken after the console is set up, so the difference covers the hook and nothing before it.
  const uint64_t before = platform::MonotonicMs();
  ErrorBeepHook(0, 23001, "No item for that key");
  EXPECT_EQ(console.Beeps(), 1);
  EXPECT_EQ(platform::MonotonicMs() - before, 0u);
}

TEST(MouseSetUpTest, PointerAndMouseInputOnlyWithAMouse) {
  for (bool present : {false, true}) {
    HeadlessConsole console;
    console.SetMouse(present);
    CommandProcessor commands(MenuKeyMap());
    // The mouse has to be declared on the console before this call. The outcome shows in two
    // places, the processor handed in and the pointer, and both must agree with the mouse being
    // there or not.
    SetUpMouse(commands);
    EXPECT_EQ(commands.MouseEnabled(), present);
    EXPECT_EQ(MousePointerShown(), present);
  }
}

}  // namespace
}  // namespace velmora::screens
