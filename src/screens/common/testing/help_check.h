// For tests: a screen's help held against the keys the screen really takes.
#pragma once

#include <string>
#include <vector>

#include "kit/kit.h"
#include "screens/common/screen_help.h"

namespace velmora::screens::testing {

// Where `help` and the key table of `keys` differ: a key listed that the table does not
// bind to the command listed beside it, and a key the table binds (to anything but the
// help command and the screen's unused commands) that the help does not list. Empty
// when they agree.
std::vector<std::string> HelpKeyProblems(const ScreenHelp& help, const kit::CommandProcessor& keys);

}  // namespace velmora::screens::testing
