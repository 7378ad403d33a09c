/*
 * Turns the constant tables below into a menu window and runs it until a command or Esc ends it.
 * RunMainMenu resets the shared menu key commands, has BuildMainMenu lay out the items and the
 * sub-menu, installs the hooks and then hands control to the kit. While the menu runs, the kit
 * calls ShowMenuHelp as the highlight moves, and that looks the help text up by command number.
 * The same number is what the caller reads from the finished menu.
 */
#include "shell/main_menu.h"

#include "screens/common/conventions.h"

namespace velmora::shell {

using namespace kit::literals;

namespace {

constexpr kit::Columns kMenuColumns{25, 56};
constexpr kit::Rows kMenuRows{4, 22};
constexpr uint16_t kMenuWindowOptions = 0x100B;
constexpr uint16_t kMenuOptionsOn = 0x002B;
constexpr uint16_t kMenuOptionsOff = 0x08D4;
constexpr uint8_t kSelectionMarker = 0x10;  // ►
// Interior rows that no item uses: the items sit on 2, 3, 5, 7, 8, 10, 11, 13, 15, 17 and 19.
// Moving an item means moving its separators too.
constexpr int kSeparatorRows[] = {4, 6, 9, 12, 14, 16, 18};

constexpr kit::Columns kRebuildColumns{50, 73};
constexpr kit::Rows kRebuildRows{21, 22};
constexpr uint32_t kExplodeMsPerStep = 15;

struct MenuEntry {
  const char* text;
  int row;
  // In "10)  Rebuild Database" position 2 is the "0", so 0 picks item 10 and 1 stays with item 1.
  int hotkey;  // position of the selection character in the text, from 1
  MenuCommand command;
};

// Items 1 to 10, in the order they are added; Exit follows the sub-menu.
constexpr MenuEntry kNumberedItems[] = {
    {" 1)  Enter Rx", 2, 2, MenuCommand::kEnterRx},
    {" 2)  Enter Pharmacy", 3, 2, MenuCommand::kEnterPharmacy},
    {" 3)  Patient/Pharmacy Search", 5, 2, MenuCommand::kSearch},
    {" 4)  Browse Patient Database", 7, 2, MenuCommand::kBrowsePatients},
    {" 5)  Browse Pharmacy Database", 8, 2, MenuCommand::kBrowsePharmacies},
    {" 6)  Edit Patient Record", 10, 2, MenuCommand::kEditPatient},
    {" 7)  Edit Pharmacy Record", 11, 2, MenuCommand::kEditPharmacy},
    {" 8)  Print Record", 13, 2, MenuCommand::kPrintRecord},
    {" 9)  Phone Pharmacy", 15, 2, MenuCommand::kPhonePharmacy},
    {"10)  Rebuild Database", 17, 2, MenuCommand::kRebuildMenu},
};
constexpr MenuEntry kRebuildItems[] = {
    {"Rebuild Patient Files", 1, 1, MenuCommand::kRebuildPatients},
    {"Rebuild Pharmacy Files", 2, 1, MenuCommand::kRebuildPharmacies},
};
constexpr MenuEntry kExitItem = {"          Exit", 19, 11, MenuCommand::kExit};

// Indexed by MenuCommand value, not by menu position: item 5 carries kBrowsePharmacies, which is
// 1, and so shows the second text. A new command needs its text at the matching index.
constexpr std::string_view kHelpTexts[] = {
    "Prescription Entry Screen",                   // 0
    "Browse Pharmacy Records",                     // 1
    "Pharmacy Entry Screen",                       // 2
    "Browse or Print Individual Patient Records",  // 3
    "Edit or Browse Patient Records",              // 4
    "Edit or Browse Pharmacy Records",             // 5
    "Print Patient Records",                       // 6
    "Exit Program",                                // 7
    "Search for Patient or Pharmacy Record",       // 8
    "Phone A Pharmacy",                            // 9
    "Rebuild Database Records",                    // 10
    "Rebuilds Patient Database Files",             // 11
    "Rebuilds Pharmacy Database Files",            // 12
};

void Add(kit::MenuWindow& menu, const MenuEntry& item) {
  menu.AddItem(item.text, item.row, item.hotkey, static_cast<kit::Command>(item.command));
}

}  // namespace

std::string_view MenuHelpText(kit::Command command) {
  return command < std::size(kHelpTexts) ? kHelpTexts[command] : std::string_view();
}

std::unique_ptr<kit::MenuWindow> BuildMainMenu(const kit::ColorSet& colors) {
  auto menu = std::make_unique<kit::MenuWindow>(kMenuColumns, kMenuRows, colors, kMenuWindowOptions,
                                                screens::MenuCommands());
  menu->SetMenuOptions(kMenuOptionsOn, kMenuOptionsOff);
  menu->SetFrame(screens::kWindowFrame);
  menu->SetHeader("┤ Main Menu ├"_cp);
  menu->SetShadow(kit::Shadow::kStandard);
  for (int row : kSeparatorRows) menu->AddSeparator(row);
  menu->SetMarker(kSelectionMarker);
  for (const MenuEntry& item : kNumberedItems) Add(*menu, item);
  // The call names no parent item. It follows directly on item 10, the one that opens the
  // sub-menu, so item 10 stays last in kNumberedItems and Exit is added afterwards.
  kit::MenuWindow& rebuild = menu->AddSubMenu(kRebuildColumns, kRebuildRows);
  rebuild.SetFrame(screens::kWindowFrame);
  rebuild.SetExplode(kExplodeMsPerStep);
  rebuild.SetShadow(kit::Shadow::kSolid);
  for (const MenuEntry& item : kRebuildItems) Add(rebuild, item);
  Add(*menu, kExitItem);
  return menu;
}

void ShowMenuHelp(kit::MenuWindow& menu, const kit::MenuItem& item) {
  screens::ShowHelp(MenuHelpText(item.command), menu.Interior());
}

std::unique_ptr<kit::MenuWindow> RunMainMenu() {
  // Comes before the build, which hands these same commands to the new window.
  screens::ResetMenuCommands();
  auto menu = BuildMainMenu(screens::MenuColors());
  if (!menu->Ok()) screens::EndAfterMenuFailure(menu->Status());
  menu->SetErrorHook(screens::ErrorBeepHook);
  screens::SetUpMouse(screens::MenuCommands());
  // Set before the menu is shown, so that the first item's help is already on row 25 when the
  // first key is read.
  menu->SetItemChangeHook(ShowMenuHelp);
  menu->Show();
  menu->Process();
  return menu;
}

}  // namespace velmora::shell
