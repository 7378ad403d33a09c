/*
 * Ties each main-menu command to its screen and the title shown above it, and runs the one asked
 * for. Dispatch looks the command up in the table it is given, writes the title and calls the
 * screen, which returns once the user leaves it. The table is passed in rather than read directly,
 * so a caller may supply its own. Screens gives the program's table, whose entries take no
 * arguments and return nothing.
 */
#include "shell/dispatch.h"

#include "screens/common/conventions.h"
#include "screens/maintenance/rebuild_screens.h"
#include "screens/patient/patient_screens.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::shell {

namespace {

using screens::BrowseMode;

// Drops the pharmacy the browser gives back, since the menu has no use for it.
void BrowsePharmacies() { screens::PharmacyBrowser(BrowseMode::kView); }
void EditPharmacies() { screens::PharmacyBrowser(BrowseMode::kEdit); }
void BrowsePatients() { screens::PatientBrowser(BrowseMode::kView); }
void EditPatients() { screens::PatientBrowser(BrowseMode::kEdit); }
void SearchRecords() { screens::RecordSearch(); }
void EnterCalls() { screens::PrescriptionEntry(); }

// A screen's piece puts its entry point in the `screen` column of its command.
constexpr ScreenEntry kScreens[] = {
    // command                          title on row 1                     screen
    {MenuCommand::kEnterRx,            "Patient Entry Screen",            EnterCalls},
    {MenuCommand::kBrowsePharmacies,   "Pharmacy Browsing Screen",        BrowsePharmacies},
    {MenuCommand::kEnterPharmacy,      "Pharmacy Entry Screen",           screens::PharmacyEntry},
    {MenuCommand::kBrowsePatients,     "Patient Browsing Screen",         BrowsePatients},
    {MenuCommand::kEditPatient,        "Patient Edit Screen",             EditPatients},
    {MenuCommand::kEditPharmacy,       "Pharmacy Edit Screen",            EditPharmacies},
    {MenuCommand::kPrintRecord,        "Print Patient Data",              screens::PrintScreen},
    {MenuCommand::kSearch,             "Search Entry Screen",             SearchRecords},
    {MenuCommand::kPhonePharmacy,      "Phone Pharmacy",                  screens::PhoneChosenPharmacy},
    {MenuCommand::kRebuildPatients,    "Rebuild Patient Database Files",  screens::RebuildPatientScreen},
    {MenuCommand::kRebuildPharmacies,  "Rebuild Pharmacy Database Files", screens::RebuildPharmacyScreen},
};

}  // namespace

// The table is a constant with static storage, so the span stays valid for the whole run.
std::span<const ScreenEntry> Screens() { return kScreens; }

void Dispatch(kit::Command command, std::span<const ScreenEntry> screens) {
  for (const ScreenEntry& entry : screens) {
    if (static_cast<kit::Command>(entry.command) != command) continue;
    // Checked before the title is written, so a command without a screen leaves row 1 as it was.
    if (entry.screen == nullptr) return;
    if (entry.title != nullptr) screens::ShowTitle(entry.title);
    entry.screen();
    // The first match ends the search: a second entry for the same command would not be reached.
    return;
  }
}

}  // namespace velmora::shell
