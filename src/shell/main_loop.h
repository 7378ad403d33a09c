// The main loop: the background, the title and help bars, the main menu, and the
// dispatch of the chosen command, until Exit or Esc.
#pragma once

#include <memory>
#include <span>

#include "kit/kit.h"
#include "shell/dispatch.h"

namespace velmora::shell {

// The screen every pass starts from: "▓" in 0x71, "Velmora" on the title bar and a
// blank help bar. Console output shown while the menu is up starts on row 2, under
// the title bar, which stays whole.
void DrawMainBackground();

// Runs passes until Exit is chosen or the menu is left with Esc. Gives back the menu
// still open when Esc ended it (shut-down releases it), else nothing.
std::unique_ptr<kit::MenuWindow> RunMainLoop(std::span<const ScreenEntry> screens);

}  // namespace velmora::shell
