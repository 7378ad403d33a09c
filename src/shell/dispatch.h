// The dispatch table: for each main-menu command, the title written on row 1, what is
// prepared before the screen runs and settled after it, and the screen itself. A
// command whose screen is not built yet does nothing and the menu comes back.
#pragma once

#include <span>

#include "kit/kit.h"
#include "shell/main_menu.h"

namespace velmora::shell {

// A screen that takes arguments (the rebuild screens take their window and colours)
// gets a small wrapper without arguments beside the table in dispatch.cc.
struct ScreenEntry {
  MenuCommand command;
  const char* title;  // written on row 1 before the screen runs; nullptr: none
  void (*before)();   // nullptr: nothing to prepare
  void (*screen)();   // nullptr while the screen is not built
  void (*after)();    // nullptr: nothing to settle
};

// The program's table (dispatch.cc).
std::span<const ScreenEntry> Screens();

// Runs the entry for `command`; a number with no entry, or one whose screen is not
// built, does nothing.
void Dispatch(kit::Command command, std::span<const ScreenEntry> screens);

}  // namespace velmora::shell
