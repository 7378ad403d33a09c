// The main menu: ten numbered commands and Exit, with the rebuild sub-menu under item
// 10, the help text of the highlighted item on row 25, the keys on F1 and the mouse
// pointer. It is
// built afresh on every pass of the main loop; a menu that cannot be built ends the
// program with "Error initializing menu: " and exit code 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kit/kit.h"

namespace velmora::shell {

// The number each main-menu item carries; the main loop dispatches on it.
enum class MenuCommand : kit::Command {
  kEnterRx = 0,
  kBrowsePharmacies = 1,
  kEnterPharmacy = 2,
  kBrowsePatients = 3,
  kEditPatient = 4,
  kEditPharmacy = 5,
  kPrintRecord = 6,
  kExit = 7,
  kSearch = 8,
  kPhonePharmacy = 9,
  kRebuildMenu = 10,  // only opens the sub-menu
  kRebuildPatients = 11,
  kRebuildPharmacies = 12,
};

// The help text of a command number, or "" for a number that has none.
std::string_view MenuHelpText(kit::Command command);

// Builds the menu (items, separators, marker, sub-menu, the help of each on F1) over
// MenuCommands in `colors`.
// Status() of the result is the kit's initialisation status, 0 when it was built.
std::unique_ptr<kit::MenuWindow> BuildMainMenu(const kit::ColorSet& colors);

// The item-change hook: row 25 cleared, then the item's help text centred over the
// menu whose item it is (the sub-menu's items over the sub-menu).
void ShowMenuHelp(kit::MenuWindow& menu, const kit::MenuItem& item);

// Builds the menu, installs its hooks and the mouse, and runs it until the user selects
// an item or leaves. The menu comes back open: its LastCommand() is 3 (select, with
// SelectedCommand() the item's MenuCommand), 4 (Esc) or 5 (error).
std::unique_ptr<kit::MenuWindow> RunMainMenu();

}  // namespace velmora::shell
