// Command processors: a key table that turns keys (single keys and two-key sequences
// such as Ctrl-K Ctrl-D) into command numbers, with mouse input switched on or off and
// an optional help hook run on the help command. Reading never fails: a key that is
// in no table and is not a typed character gives kCmdNone, which windows ignore.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "kit/console.h"
#include "kit/keys.h"

namespace velmora::kit {

using Command = uint16_t;

// Command numbers, shared by every window of the kit.
inline constexpr Command kCmdNone = 0;
inline constexpr Command kCmdChar = 1;       // a typed character (the key holds it)
inline constexpr Command kCmdMouse = 2;      // a mouse click (the event holds where)
inline constexpr Command kCmdSelect = 3;     // Enter
inline constexpr Command kCmdQuit = 4;       // Esc
inline constexpr Command kCmdError = 5;      // a window ended with an error
inline constexpr Command kCmdBackspace = 6;
inline constexpr Command kCmdDelete = 7;
inline constexpr Command kCmdHome = 8;
inline constexpr Command kCmdEnd = 9;
inline constexpr Command kCmdLeft = 10;
inline constexpr Command kCmdRight = 11;
inline constexpr Command kCmdUp = 12;
inline constexpr Command kCmdDown = 13;
inline constexpr Command kCmdNextField = 14;  // Tab
inline constexpr Command kCmdPrevField = 15;  // Shift-Tab
inline constexpr Command kCmdInsert = 16;     // Ins: insert / overwrite
inline constexpr Command kCmdClearField = 17;
inline constexpr Command kCmdPageUp = 18;
inline constexpr Command kCmdPageDown = 19;
inline constexpr Command kCmdWordLeft = 20;
inline constexpr Command kCmdWordRight = 21;
inline constexpr Command kCmdFirst = 22;
inline constexpr Command kCmdLast = 23;
inline constexpr Command kCmdClearToEnd = 24;
inline constexpr Command kCmdRestoreField = 25;
inline constexpr Command kCmdHelp = 31;
inline constexpr Command kCmdNested = 46;     // Enter on a nested field
inline constexpr Command kCmdSave = 47;       // Ctrl+Enter, Ctrl-K Ctrl-D, Ctrl-K Ctrl-Q
inline constexpr Command kCmdUser0 = 200;     // 200..205: the screens' own commands
inline constexpr Command kCmdUser1 = 201;
inline constexpr Command kCmdUser2 = 202;
inline constexpr Command kCmdUser3 = 203;
inline constexpr Command kCmdUser4 = 204;
inline constexpr Command kCmdUser5 = 205;

struct KeyBinding {
  Command command;
  Key key;
  Key second = kNoKey;  // the second key of a two-key sequence
};

// What one read gives.
struct CommandInput {
  Command command = kCmdNone;
  Key key = kNoKey;    // the key (the last of a sequence)
  InputEvent mouse{};  // for kCmdMouse
};

// The kit's key maps, for the command processors the screens build.
const std::vector<KeyBinding>& MenuKeyMap();
const std::vector<KeyBinding>& FormKeyMap();
const std::vector<KeyBinding>& BrowserKeyMap();

class CommandProcessor {
 public:
  using HelpHook = std::function<void(int help_number)>;

  CommandProcessor() = default;
  explicit CommandProcessor(const std::vector<KeyBinding>& table) { Init(table); }
  CommandProcessor(std::initializer_list<KeyBinding> table) { Init(table); }

  // Replaces the key table (mouse off, help hook kept).
  void Init(const std::vector<KeyBinding>& table);
  void Init(std::initializer_list<KeyBinding> table) { Init(std::vector<KeyBinding>(table)); }
  // Binds a key (or a two-key sequence) to a command; an existing binding of the same
  // keys is replaced.
  void AddCommand(Command command, Key key, Key second = kNoKey);
  void Release() { table_.clear(); mouse_ = false; help_ = nullptr; }

  void EnableMouse(bool on) { mouse_ = on; }
  bool MouseEnabled() const { return mouse_; }
  void SetHelpHook(HelpHook hook) { help_ = std::move(hook); }
  // Runs the help hook (the windows call it on kCmdHelp, with their help number).
  void Help(int help_number) const { if (help_) help_(help_number); }

  // Waits for the next command: the screen is shown first, mouse moves only move the
  // pointer, a first key of a sequence waits for the second (a wrong second key beeps
  // and gives kCmdNone; Esc gives Esc's own command), and a left click gives kCmdMouse
  // when the mouse is enabled.
  CommandInput Read();
  // The command a key (alone) gives in this table, without reading.
  Command Lookup(Key key) const;
  const std::vector<KeyBinding>& Table() const { return table_; }

 private:
  bool StartsSequence(Key key) const;
  std::vector<KeyBinding> table_;
  bool mouse_ = false;
  HelpHook help_;
};

// Waits for the next input event from the console (showing the screen first). With no
// console installed it gives Esc.
InputEvent ReadEvent();
// Waits for Enter (a line from standard input, as console programs read one).
void WaitForEnter();

}  // namespace velmora::kit
