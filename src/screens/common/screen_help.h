// F1 on every screen: the help window over the screen, listing the keys the screen
// takes and what they do, in the screen's colours, until Esc; the screen comes back as
// it was. Each screen keeps its own table beside it; the keys every form edits with and
// those every record list moves with are added here, once for all of them.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "kit/kit.h"

namespace velmora::screens {

// A screen's help: its name (in the window's header), and its keys.
struct ScreenHelp {
  std::string_view name;
  std::vector<kit::HelpEntry> entries;
  // Commands the screen has a key for and does nothing on (F3 on the edit forms): the
  // keys are taken, and not listed.
  std::vector<kit::Command> unused;
};

// An entry of one key (F2 giving 202: "Phone the pharmacy"), of a form's save keys
// (Ctrl+Enter, Ctrl-K Ctrl-D, Ctrl-K Ctrl-Q), and of Esc.
kit::HelpEntry KeyDoes(kit::Command command, kit::Key key, std::string_view does);
kit::HelpEntry SaveDoes(std::string_view does);
kit::HelpEntry EscDoes(std::string_view does);

// Whether a form has fields of several lines (Comments, Rx), which Enter and the arrows
// move through line by line.
enum class FormLines { kNone, kSome };

// A form screen's help: its own entries, then the keys of every entry form (Enter among
// them unless the screen's own entries tell what it does there).
ScreenHelp FormHelp(std::string_view name, FormLines lines, std::initializer_list<kit::HelpEntry> own,
                    std::vector<kit::Command> unused = {});
// A record list's help: what Enter does on it, the keys of every list, and Esc.
ScreenHelp ListHelp(std::string_view name, std::string_view enter_does);

// Shows `help` over the screen in `colors` until Esc.
void ShowScreenHelp(const ScreenHelp& help, const kit::ColorSet& colors);
// F1 on `window` shows `help` (which must outlive it) in the window's colours.
void GiveHelp(kit::CommandWindow& window, const ScreenHelp& help);

// The help on the screen now, and the keys of the window it was asked for in; both
// none while no help is up.
struct HelpOnScreen {
  const ScreenHelp* help = nullptr;
  const kit::CommandProcessor* keys = nullptr;
};
HelpOnScreen HelpShown();

}  // namespace velmora::screens
