#include "shell/main_loop.h"

#include "screens/common/conventions.h"
#include "shell/main_menu.h"

namespace velmora::shell {

namespace {

// Where console output goes while the menu is shown: the first row under the title bar.
constexpr int kConsoleRow = screens::kTitleRow + 1;

}  // namespace

void DrawMainBackground() {
  kit::ClearScreen(screens::kBackgroundChar, screens::kBackgroundAttr);
  screens::ShowTitle("Velmora");
  screens::ClearHelpLine();
  // The clear leaves the cursor on the title bar, and the menu does not move it: the
  // line a screen wrote as it ended ("It deleted the file Dorvika"), which reaches the
  // screen when the menu reads its first key, would be written over the title.
  kit::TheScreen().SetCursor(kConsoleRow, 1);
}

std::unique_ptr<kit::MenuWindow> RunMainLoop(std::span<const ScreenEntry> screens) {
  for (;;) {
    DrawMainBackground();
    std::unique_ptr<kit::MenuWindow> menu = RunMainMenu();
    const kit::Command ended = menu->LastCommand();
    if (ended == kit::kCmdQuit) return menu;
    const bool selected = ended == kit::kCmdSelect;
    const kit::Command command = selected ? menu->SelectedCommand() : kit::kCmdNone;
    menu.reset();
    if (!selected) continue;
    if (command == static_cast<kit::Command>(MenuCommand::kExit)) return nullptr;
    Dispatch(command, screens);
  }
}

}  // namespace velmora::shell
