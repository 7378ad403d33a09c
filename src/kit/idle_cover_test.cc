#include "kit/idle_cover.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/commands.h"
#include "kit/entry_form.h"
#include "kit/testing/headless.h"

namespace velmora::kit {
namespace {

using testing::HeadlessConsole;

constexpr uint32_t kIdleMs = 60'000;

const ColorSet kColors = ColorSet::FromBytes(
    {0xf1, 0x0f, 0x9e, 0x0f, 0xf4, 0x07, 0xf4, 0x70, 0x08, 0x0f, 0x4f, 0x70, 0xf1, 0x07, 0xf0, 0x07, 0x17, 0x07,
     0xf4, 0x07, 0xb0, 0x0f, 0x17, 0x07, 0x13, 0x07, 0x13, 0x0f, 0x30, 0x70, 0x3e, 0x0f, 0x3f, 0x70, 0x1e, 0x0f});

std::string Text(const uint8_t* pstring) { return std::string(reinterpret_cast<const char*>(pstring + 1), pstring[0]); }

// The difference between two screens as shown, or nothing: every cell, the cursor and its shape.
std::string Difference(const Screen& a, const Screen& b) {
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      if (!(a.At(row, col) == b.At(row, col))) return "cell " + std::to_string(row) + "," + std::to_string(col);
  if (a.CursorRow() != b.CursorRow() || a.CursorCol() != b.CursorCol() || a.Cursor() != b.Cursor()) return "the cursor";
  return "";
}

// A patient's name and the comments under it in a form over a screen full of text, with
// the cover set to come after a minute.
class IdleCoverTest : public ::testing::Test {
 protected:
  IdleCoverTest() : commands(FormKeyMap()), form({2, 79}, {4, 20}, kColors, kWindowDefaults, commands) {
    ClearScreen(0xB2, 0x71);
    WriteText(1, 1, "Prescription Entry Screen", 0x1F);
    form.AddTextField("L Name : ", {2, 2}, {2, 12}, "xxxxxxxxxxxxxxx", name, 0);
    form.AddTextField("Comments : ", {4, 2}, {4, 14}, std::string(25, 'x'), comments, 0);
    SetIdleCover(kIdleMs);
  }
  ~IdleCoverTest() override { SetIdleCover(0); }

  // What the screen shows now, to compare with what it shows later.
  void Remember() {
    console.Then([this] { before = console.Shown(); });
  }
  void ExpectCovered(const std::string& hidden) {
    console.Then([this, hidden] {
      EXPECT_TRUE(ScreenCovered());
      EXPECT_EQ(Difference(console.Shown(), CoverScreen()), "");
      EXPECT_EQ(console.Shown().Cursor(), CursorShape::kHidden);
      std::string shown;
      for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col) shown += static_cast<char>(console.Shown().At(row, col).ch);
      EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden;
      EXPECT_EQ(shown.find("Prescription"), std::string::npos);
    });
  }
  void ExpectAsBefore() {
    console.Then([this] {
      EXPECT_FALSE(ScreenCovered());
      EXPECT_EQ(Difference(console.Shown(), before), "");
    });
  }

  HeadlessConsole console;
  CommandProcessor commands;
  uint8_t name[16] = {};
  uint8_t comments[26] = {};
  EntryForm form;
  Screen before;
};

// Whatever input ends the cover is taken away whole: a character is not typed, Esc does
// not leave the form, the first key of Ctrl-K Ctrl-D waits for no second key, Backspace
// deletes nothing, and a click on another field does not move there.
TEST_F(IdleCoverTest, AFormLeftAloneIsCoveredAndComesBackCellForCellTheWakingInputDoingNothing) {
  struct Wake {
    const char* what;
    Key key;
    bool click = false;
  };
  const Wake wakes[] = {{"a character", CharKey('x')}, {"Esc", kEsc},           {"Ctrl-K", CtrlKey('K')},
                        {"Backspace", kBackspace},      {"Enter", kEnter},       {"F1", kF1},
                        {"a click", kNoKey, true}};
  for (const Wake& wake : wakes) {
    name[0] = 0;
    comments[0] = 0;
    form.SetNextField(0);
    console.SetMouse(true);
    commands.EnableMouse(true);
    console.Type("Smith");
    Remember();
    console.Pause(kIdleMs);
    ExpectCovered("Smith");
    if (wake.click) console.Click(7, 20);  // on the comments field
    else console.Keys({wake.key});
    ExpectAsBefore();
    console.Type("Z").Keys({kCtrlEnter});
    form.Process();
    EXPECT_EQ(form.LastCommand(), kCmdSave) << wake.what;
    EXPECT_EQ(Text(name), "SmithZ") << wake.what;
    EXPECT_EQ(Text(comments), "") << wake.what;
    EXPECT_TRUE(console.ScriptDone()) << wake.what;
  }
}

TEST_F(IdleCoverTest, OnlyAWaitOfTheWholeIdleTimeCovers) {
  // Pauses between keys do not add up; a pause of the whole time does, once.
  console.Type("Sm").Pause(kIdleMs - 1).Type("ith").Pause(kIdleMs - 1);
  console.Then([this] { EXPECT_FALSE(ScreenCovered()); });
  Remember();
  console.Pause(3 * kIdleMs);  // covered once, for as long as nobody comes
  ExpectCovered("Smith");
  console.Keys({kEnd});
  ExpectAsBefore();
  console.Keys({kCtrlEnter});
  form.Process();
  EXPECT_EQ(Text(name), "Smith");

  // Off, nothing covers however long the wait.
  SetIdleCover(0);
  form.SetNextField(0);
  console.Pause(24 * 3600 * 1000).Then([this] { EXPECT_FALSE(ScreenCovered()); }).Keys({kCtrlEnter});
  form.Process();
  EXPECT_EQ(form.LastCommand(), kCmdSave);
}

// Console lines written while the screen is covered (the terminal shows what reaches
// standard output as it waits) stay under the cover until it goes; a mouse moved aside
// uncovers nothing.
TEST_F(IdleCoverTest, WhatIsWrittenUnderTheCoverStaysHiddenUntilItGoes) {
  console.SetMouse(true);
  console.Type("Smith").Pause(kIdleMs);
  console.Then([] {
    ConsoleWrite("Adams, Jane");
    Refresh();
  });
  console.MoveMouse(3, 3);
  ExpectCovered("Adams");
  console.Keys({kF2});
  console.Then([this] {
    EXPECT_FALSE(ScreenCovered());
    EXPECT_NE(console.Dump().find("Adams, Jane"), std::string::npos) << console.Dump();
  });
  console.Keys({kCtrlEnter});
  form.Process();
  EXPECT_EQ(Text(name), "Smith");
}

}  // namespace
}  // namespace velmora::kit
