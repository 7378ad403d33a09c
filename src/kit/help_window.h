// The help window: a framed window over the screen that lists keys and what they do,
// until Esc; a help longer than the window is shown a page at a time, PgDn and PgUp (or
// Down and Up) turning them. Every other key, F1 among them, does nothing while it is up. When it goes,
// the screen is put back as it was, every cell and the cursor, so that whatever waited
// for input (a form half filled in, a menu, a list) finds everything as it left it.
// The keys are named from the bindings themselves, so a help can name no key that is
// not bound.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/colors.h"
#include "kit/commands.h"
#include "kit/window.h"

namespace velmora::kit {

// The names of a binding's keys as staff type them: "F2", "Ctrl-K Ctrl-D", "Ctrl-PgUp";
// Ctrl+Enter also by "Ctrl-J", the form many terminals send it in.
std::vector<std::string> KeyNames(const KeyBinding& binding);

// One line of a help: keys and what they do.
struct HelpEntry {
  // The keys, with the command each gives (as the screen binds them), named in order.
  std::vector<KeyBinding> keys;
  // Keys no binding stands for (typed characters such as a menu's "1 to 9"), named as
  // written here, after those of `keys`.
  std::string_view typed;
  std::string_view does;
};

struct HelpLook {
  ColorSet colors;
  Frame frame = kSingleFrame;
  // CP437, with their brackets: the header, and the footer of a help on one page, of a
  // page that has more after it, and of the last of several.
  std::string header;
  std::string footer;
  std::string footer_more;
  std::string footer_last;
};

// Where the help's lines stand: the keys in the first column, what they do in the
// second, each wrapped to its column.
inline constexpr int kHelpKeysColumn = 3, kHelpKeysWidth = 28;
inline constexpr int kHelpTextColumn = 33, kHelpTextWidth = 38;
// The most lines a page of help holds.
inline constexpr int kHelpMaxLines = 18;

// A help laid out in lines: the keys' column and the text's column of each, in pages
// that break between entries.
struct HelpLine {
  std::string keys;
  std::string does;
};
using HelpPage = std::vector<HelpLine>;
std::vector<HelpPage> LayOutHelp(std::span<const HelpEntry> entries);

// Shows the help until Esc, then puts the screen back as it was.
void ShowHelpWindow(std::span<const HelpEntry> entries, const HelpLook& look);

}  // namespace velmora::kit
