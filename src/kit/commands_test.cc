/*
 * Feeds scripted keys and clicks to a headless console and checks which commands come out, first
 * from CommandProcessor alone, then through CommandWindow's loop. Each read consumes events from
 * the front of the script, so the order of queued keys decides which call sees them. Beep counts
 * and mouse positions are checked too, since a dropped or refused input leaves few other traces.
 */
#include "kit/commands.h"

#include <gtest/gtest.h>

#include "kit/command_window.h"
#include "kit/testing/headless.h"

namespace velmora::kit {
namespace {

using testing::HeadlessConsole;

TEST(CommandProcessor, SingleKeysSequencesAndTypedCharacters) {
  HeadlessConsole console;
  CommandProcessor commands(FormKeyMap());
  // FormKeyMap has no F2, so the kCmdUser2 case below passes only through this added binding; F9
  // stays unbound and gives kCmdNone.
  commands.AddCommand(kCmdUser2, kF2);
  struct Case { std::initializer_list<Key> keys; Command command; };
  const Case cases[] = {
      {{kCtrlEnter}, kCmdSave},
      {{CtrlKey('K'), CtrlKey('D')}, kCmdSave},
      {{CtrlKey('K'), CharKey('d')}, kCmdSave},
      {{CtrlKey('K'), CharKey('D')}, kCmdSave},
      {{CtrlKey('K'), CtrlKey('Q')}, kCmdSave},
      {{CtrlKey('Q'), CtrlKey('S')}, kCmdHome},
      {{kEsc}, kCmdQuit},
      {{kF2}, kCmdUser2},
      {{CharKey('a')}, kCmdChar},
      {{kF9}, kCmdNone},
  };
  for (const auto& c : cases) {
    console.Keys(c.keys);
    EXPECT_EQ(commands.Read().command, c.command) << std::hex << *c.keys.begin();
  }
  EXPECT_EQ(console.Beeps(), 0);
}

TEST(CommandProcessor, AWrongSecondKeyBeepsAndGivesNothing) {
  HeadlessConsole console;
  CommandProcessor commands(FormKeyMap());
  // The failed sequence uses up two keys, Ctrl-K and z, so the Esc is left for the second read.
  console.Keys({CtrlKey('K'), CharKey('z'), kEsc});
  EXPECT_EQ(commands.Read().command, kCmdNone);
  EXPECT_EQ(console.Beeps(), 1);
  EXPECT_EQ(commands.Read().command, kCmdQuit);
}

TEST(CommandProcessor, EscAfterTheFirstKeyOfASequenceStillCancels) {
  HeadlessConsole console;
  CommandProcessor commands(FormKeyMap());
  for (Key first : {CtrlKey('K'), CtrlKey('Q')}) {
    console.Keys({first, kEsc});
    const CommandInput in = commands.Read();
    EXPECT_EQ(in.command, kCmdQuit) << std::hex << first;
    EXPECT_EQ(in.key, kEsc);
  }
  EXPECT_EQ(console.Beeps(), 0);
  EXPECT_TRUE(console.ScriptDone());  // the Esc was not left over for a later read
}

TEST(CommandProcessor, AddCommandReplacesABinding) {
  HeadlessConsole console;
  CommandProcessor commands({{kCmdQuit, kEsc}});
  commands.AddCommand(kCmdUser2, kF2);
  commands.AddCommand(kCmdUser3, kF2);
  EXPECT_EQ(commands.Lookup(kF2), kCmdUser3);
  // Esc and one F2 entry: the second AddCommand overwrote the first in place instead of adding a
  // third.
  EXPECT_EQ(commands.Table().size(), 2u);
  commands.Init({{kCmdQuit, kEsc}});
  EXPECT_EQ(commands.Lookup(kF2), kCmdNone);
}

TEST(CommandProcessor, ClicksOnlyWhenTheMouseIsEnabled) {
  HeadlessConsole console;
  console.SetMouse(true);
  CommandProcessor commands({{kCmdQuit, kEsc}});
  console.Click(5, 7).Keys({kEsc});
  EXPECT_EQ(commands.Read().command, kCmdQuit);  // the click was dropped
  EXPECT_EQ(MouseRow(), 5);                       // but the pointer followed it
  EXPECT_EQ(MouseCol(), 7);
  commands.EnableMouse(true);
  // The move to 9, 9 is passed over inside Read, so the returned event carries the click's own 6,
  // 8.
  console.MoveMouse(9, 9).Click(6, 8);
  const CommandInput in = commands.Read();
  EXPECT_EQ(in.command, kCmdMouse);
  EXPECT_EQ(in.mouse.row, 6);
  EXPECT_EQ(in.mouse.col, 8);
}

TEST(CommandProcessor, OnlyTheLeftButtonClicks) {
  HeadlessConsole console;
  console.SetMouse(true);
  CommandProcessor commands({{kCmdQuit, kEsc}});
  commands.EnableMouse(true);
  // Buttons 3 and 2 are both dropped although the mouse is on; Esc ends the read, and column 8
  // comes from the second click.
  console.Click(5, 7, 3).Click(5, 8, 2).Keys({kEsc});
  EXPECT_EQ(commands.Read().command, kCmdQuit);
  EXPECT_EQ(MouseCol(), 8);  // the pointer still followed them
}

TEST(CommandWindow, HelpRunsTheHookAndIsReadPast) {
  HeadlessConsole console;
  CommandProcessor commands({{kCmdQuit, kEsc}, {kCmdHelp, kF1}, {kCmdUser2, kF2}});
  std::vector<int> helped;
  commands.SetHelpHook([&](int help) { helped.push_back(help); });
  CommandWindow w({15, 65}, {10, 15}, ColorSet{}, kWindowDefaults, commands);
  w.SetHelpNumber(7);
  // F1 calls the hook with 7, x gives kCmdChar, which does not end Process, and F2 gives kCmdUser2
  // (202), which does because it is at least kCmdUser0 (200).
  console.Keys({kF1, CharKey('x'), kF2});
  w.Process();
  EXPECT_EQ(w.LastCommand(), kCmdUser2);
  EXPECT_EQ(w.LastKey(), kF2);
  EXPECT_EQ(helped, std::vector<int>{7});

  // A window's own help takes the place of the processor's hook, for that window only:
  // another window over the same processor still gets the hook.
  int own = 0;
  w.SetHelp([&] { ++own; });
  CommandWindow other({15, 65}, {10, 15}, ColorSet{}, kWindowDefaults, commands);
  // The first Process stops at the first F2 after two F1 keys, so own reaches 2; the rest goes to
  // other, whose help number is still the default 0.
  console.Keys({kF1, kF1, kF2, kF1, kF2});
  w.Process();
  EXPECT_EQ(w.LastCommand(), kCmdUser2);
  other.Process();
  EXPECT_EQ(own, 2);
  EXPECT_EQ(helped, (std::vector<int>{7, 0}));
}

TEST(CommandWindow, FatalErrorsAreKeptWarningsAreNot) {
  HeadlessConsole console;
  CommandProcessor commands({{kCmdQuit, kEsc}});
  CommandWindow w({15, 65}, {10, 15}, ColorSet{}, kWindowDefaults, commands, 99);
  std::vector<int> reported;
  w.SetErrorHook([&](int unit, int code, std::string_view) { reported.push_back(unit * 100000 + code); });
  w.ReportError(26006, "File is locked");
  EXPECT_EQ(w.Error(), 0);
  w.ReportError(6002, "Fatal error accessing data or index file");
  EXPECT_EQ(reported, (std::vector<int>{9926006, 9906002}));
  // No key is queued: Process returns before its first read, since 6002 is below kFirstWarning and
  // was kept, while 26006 was not.
  w.Process();
  EXPECT_EQ(w.LastCommand(), kCmdError);  // a window holding an error does not run
  EXPECT_EQ(w.TakeError(), 6002);
  EXPECT_EQ(w.TakeError(), 0);
  EXPECT_EQ(console.Beeps(), 0);  // the hook replaced the default beep
}

}  // namespace
}  // namespace velmora::kit
