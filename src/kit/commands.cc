/*
 * Turns console input into commands. Read takes events from ReadEvent, which refreshes the screen
 * before it waits, and tries a key first as the start of a two-key sequence, then as a single
 * binding, then as a typed character. The three map functions hand out tables built once on first
 * use; a processor works on its own copy, so AddCommand changes that processor alone. Keys that
 * match nothing come back as kCmdNone, while mouse events other than an enabled left click are
 * swallowed inside the loop.
 */
#include "kit/commands.h"

#include <algorithm>

#include "kit/idle_cover.h"
#include "kit/screen.h"

namespace velmora::kit {

const std::vector<KeyBinding>& MenuKeyMap() {
  static const std::vector<KeyBinding> map = {
      {kCmdUp, kUp},         {kCmdUp, CtrlKey('E')},   {kCmdUp, CtrlKey('W')},
      {kCmdDown, kDown},     {kCmdDown, CtrlKey('X')}, {kCmdDown, CtrlKey('Z')},
      {kCmdFirst, kHome},    {kCmdLast, kEnd},         {kCmdFirst, kPgUp},
      {kCmdLast, kPgDn},     {kCmdSelect, kEnter},     {kCmdQuit, kEsc},
      {kCmdHelp, kF1},       {kCmdLeft, kLeft},        {kCmdRight, kRight},
  };
  return map;
}

// Ctrl-K and Ctrl-Q are bound here only as first keys. Read tests for a sequence before a single
// key, so a single binding of either would not be reached while these entries stand.
const std::vector<KeyBinding>& FormKeyMap() {
  static const std::vector<KeyBinding> map = {
      {kCmdSelect, kEnter},
      {kCmdQuit, kEsc},
      {kCmdSave, kCtrlEnter},
      {kCmdSave, CtrlKey('K'), CtrlKey('D')},
      {kCmdSave, CtrlKey('K'), CtrlKey('Q')},
      {kCmdHelp, kF1},
      {kCmdNextField, kTab},
      {kCmdPrevField, kShiftTab},
      {kCmdUp, kUp},
      {kCmdUp, CtrlKey('E')},
      {kCmdDown, kDown},
      {kCmdDown, CtrlKey('X')},
      {kCmdLeft, kLeft},
      {kCmdLeft, CtrlKey('S')},
      {kCmdRight, kRight},
      {kCmdRight, CtrlKey('D')},
      {kCmdWordLeft, kCtrlLeft},
      {kCmdWordLeft, CtrlKey('A')},
      {kCmdWordRight, kCtrlRight},
      {kCmdWordRight, CtrlKey('F')},
      {kCmdHome, kHome},
      {kCmdHome, CtrlKey('Q'), CtrlKey('S')},
      {kCmdEnd, kEnd},
      {kCmdEnd, CtrlKey('Q'), CtrlKey('D')},
      {kCmdFirst, kPgUp},
      {kCmdLast, kPgDn},
      {kCmdBackspace, kBackspace},
      {kCmdBackspace, CtrlKey('H')},
      {kCmdDelete, kDel},
      {kCmdDelete, CtrlKey('G')},
      {kCmdInsert, kIns},
      {kCmdInsert, CtrlKey('V')},
      {kCmdClearField, CtrlKey('Y')},
      {kCmdClearToEnd, CtrlKey('Q'), CtrlKey('Y')},
      {kCmdRestoreField, CtrlKey('U')},
  };
  return map;
}

// The numbers are Command values from the header: 12 is kCmdUp, 18 kCmdPageUp, 22 kCmdFirst. PgUp
// gives the page command here and kCmdFirst needs Ctrl-PgUp, whereas MenuKeyMap gives PgUp
// kCmdFirst.
const std::vector<KeyBinding>& BrowserKeyMap() {
  static const std::vector<KeyBinding> map = {
      {12, kUp},          {12, CtrlKey('E')},        {12, CtrlKey('W')},
      {13, kDown},        {13, CtrlKey('X')},        {13, CtrlKey('Z')},
      {18, kPgUp},        {18, CtrlKey('R')},        {19, kPgDn},
      {19, CtrlKey('C')}, {22, kCtrlPgUp},           {22, CtrlKey('Q'), CtrlKey('R')},
      {23, kCtrlPgDn},    {23, CtrlKey('Q'), CtrlKey('C')},
      {10, kLeft},        {10, CtrlKey('S')},        {11, kRight},
      {11, CtrlKey('D')}, {8, kHome},                {8, CtrlKey('Q'), CtrlKey('S')},
      {9, kEnd},          {9, CtrlKey('Q'), CtrlKey('D')},
      {3, kEnter},        {4, kEsc},                 {119, CharKey('+')},
      {31, kF1},
  };
  return map;
}

void CommandProcessor::Init(const std::vector<KeyBinding>& table) {
  table_ = table;
  mouse_ = false;
}

void CommandProcessor::AddCommand(Command command, Key key, Key second) {
  for (auto& b : table_) {
    // Both keys must match: binding F2 twice overwrites one entry, but Ctrl-K alone and Ctrl-K
    // Ctrl-D stay separate entries.
    if (b.key == key && b.second == second) {
      b.command = command;
      return;
    }
  }
  table_.push_back(KeyBinding{command, key, second});
}

Command CommandProcessor::Lookup(Key key) const {
  for (const auto& b : table_)
    if (b.key == key && b.second == kNoKey) return b.command;
  return kCmdNone;
}

bool CommandProcessor::StartsSequence(Key key) const {
  return std::any_of(table_.begin(), table_.end(), [key](const KeyBinding& b) { return b.key == key && b.second != kNoKey; });
}

InputEvent ReadEvent() {
  Refresh();
  ForgetConsoleTranscript();
  Console* console = CurrentConsole();
  if (console == nullptr) return InputEvent{InputEvent::Type::kKey, kEsc};
  InputEvent e = NextEventUnderCover(*console);
  if (e.type != InputEvent::Type::kKey) MoveMousePointer(e.row, e.col);
  return e;
}

void WaitForEnter() {
  for (;;) {
    const InputEvent e = ReadEvent();
    if (e.type == InputEvent::Type::kKey && (e.key == kEnter || e.key == kEsc || CurrentConsole() == nullptr)) return;
  }
}

CommandInput CommandProcessor::Read() {
  for (;;) {
    const InputEvent e = ReadEvent();
    if (e.type != InputEvent::Type::kKey) {
      // Only the left button clicks: the others have no meaning on any screen.
      if (e.type == InputEvent::Type::kMousePress && e.button == 1 && mouse_) return CommandInput{kCmdMouse, kNoKey, e};
      continue;
    }
    if (StartsSequence(e.key)) {
      // Mouse events between the two keys are dropped, a left click included, even with the mouse
      // enabled.
      InputEvent second;
      do second = ReadEvent(); while (second.type != InputEvent::Type::kKey);
      // Esc after the first key of a sequence is still Esc: it always cancels.
      if (second.key == kEsc) return CommandInput{Lookup(kEsc), kEsc, {}};
      const char letter = KeyLetter(second.key);
      for (const auto& b : table_) {
        if (b.key != e.key || b.second == kNoKey) continue;
        // The letter test lets Ctrl-K d or Ctrl-K D stand for Ctrl-K Ctrl-D. Without the zero
        // check, a second key with no letter would match a binding whose second key has none
        // either.
        if (b.second == second.key || (letter != 0 && KeyLetter(b.second) == letter)) return CommandInput{b.command, second.key, {}};
      }
      Beep();
      return CommandInput{kCmdNone, second.key, {}};
    }
    // Bindings come before typed characters: '+' gives 119 under BrowserKeyMap but kCmdChar under
    // FormKeyMap, which does not bind it.
    const Command c = Lookup(e.key);
    if (c != kCmdNone) return CommandInput{c, e.key, {}};
    if (IsCharKey(e.key)) return CommandInput{kCmdChar, e.key, {}};
    return CommandInput{kCmdNone, e.key, {}};
  }
}

}  // namespace velmora::kit
