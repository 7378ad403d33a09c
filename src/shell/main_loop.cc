#include "shell/main_loop.h"

#include "shell/conventions.h"
#include "shell/main_menu.h"

namespace velmora::shell {

namespace {

// Where console output goes while the menu is shown: the first row under the title bar.
constexpr int kConsoleRow = kTitleRow + 1;

}  // namespace

void DrawMainBackground() {
  kit::ClearScreen(kBackgroundChar, kBackgroundAttr);
  ShowTitle("Velmora");
  ClearHelpLine();
  // The clear leaves the cursor on the title bar, and the menu does not move it: the
  // line a screen wrote as it ended ("It deleted the file Dorvika"), which reaches the
  // screen when the menu reads its first key, would be written over the title.
  kit::TheScreen().SetCursor(kConsoleRow, 1);
}

std::unique_ptr<kit::MenuWindow> RunMainLoop(std::span<const ScreenEntry> screens) {
  for (;;) {
    DrawMainBackground();
    std::unique_ptr<kit::MenuWindow> menu = RunMainMenu();
    PhoneMode = false;
    const kit::Command ended = menu->LastCommand();
    if (ended == kit::kCmdSelect) {
      const kit::Command command = menu->SelectedCommand();
      menu.reset();
      Dispatch(command, screens);
    } else if (ended != kit::kCmdQuit) {
      menu.reset();
    }
    if (DoneFlag || ended == kit::kCmdQuit) return menu;
  }
}

}  // namespace velmora::shell
