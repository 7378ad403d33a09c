// The dispatch table: for each main-menu command, the title written on row 1 and the
// screen, which runs to its end with what it needs and keeps what it works on to
// itself. A command whose screen is not built yet does nothing and the menu comes back.
// Exit is no screen: the main loop ends on it.
#pragma once

#include <span>

#include "kit/kit.h"
#include "shell/main_menu.h"

namespace velmora::shell {

// A screen that takes arguments or gives back a result gets a small wrapper without
// either beside the table in dispatch.cc.
struct ScreenEntry {
  MenuCommand command;
  const char* title;  // written on row 1 before the screen runs; nullptr: none
  void (*screen)();   // nullptr while the screen is not built
};

// The program's table (dispatch.cc).
std::span<const ScreenEntry> Screens();

// Runs the entry for `command`; a number with no entry (Exit's among them), or one
// whose screen is not built, does nothing.
void Dispatch(kit::Command command, std::span<const ScreenEntry> screens);

}  // namespace velmora::shell
