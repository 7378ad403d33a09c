/*
 * Repaints, runs the menu and dispatches its command, pass after pass, until DoneFlag or Esc ends
 * the loop.
 */
#include "shell/main_loop.h"

#include "shell/conventions.h"
#include "shell/main_menu.h"

namespace velmora::shell {

void DrawMainBackground() {
  kit::ClearScreen(kBackgroundChar, kBackgroundAttr);
  ShowTitle("Velmora");
  ClearHelpLine();
}

std::unique_ptr<kit::MenuWindow> RunMainLoop(std::span<const ScreenEntry> screens) {
  for (;;) {
    DrawMainBackground();
    std::unique_ptr<kit::MenuWindow> menu = RunMainMenu();
    PhoneMode = false;
    const kit::Command ended = menu->LastCommand();
    if (ended == kit::kCmdSelect) {
      const kit::Command command = menu->SelectedCommand();
      // Releases the menu before the screen runs. The pointer is then null, which is what the
      // caller gets after Exit.
      menu.reset();
      Dispatch(command, screens);
    } else if (ended != kit::kCmdQuit) {
      menu.reset();
    }
    if (DoneFlag || ended == kit::kCmdQuit) return menu;
  }
}

}  // namespace velmora::shell
