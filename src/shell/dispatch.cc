#include "shell/dispatch.h"

#include "records/records.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "shell/conventions.h"

namespace velmora::shell {

namespace {

void PrepareNewCall() { records::NewPatientRecord(records::CurrentPatient); }
void EndMainLoop() { DoneFlag = true; }
void ClearDoneFlag() { DoneFlag = false; }
void StartFromSearch() { ViewFromSearch = true; }
void StartPhoneMode() { PhoneMode = true; }
void EndPhoneMode() { PhoneMode = false; }
void BrowsePharmacies() { screens::PharmacyBrowser(screens::BrowseMode::kView); }
void EditPharmacies() { screens::PharmacyBrowser(screens::BrowseMode::kEdit); }

// A screen's piece puts its entry point in the `screen` column of its command.
constexpr ScreenEntry kScreens[] = {
    // command                          title on row 1                     before           screen                     after
    {MenuCommand::kEnterRx,            "Patient Entry Screen",            PrepareNewCall,  nullptr,                   nullptr},
    {MenuCommand::kBrowsePharmacies,   "Pharmacy Browsing Screen",        nullptr,         BrowsePharmacies,          nullptr},
    {MenuCommand::kEnterPharmacy,      "Pharmacy Entry Screen",           nullptr,         screens::PharmacyEntry,    nullptr},
    {MenuCommand::kBrowsePatients,     "Patient Browsing Screen",         nullptr,         nullptr,                   nullptr},
    {MenuCommand::kEditPatient,        "Patient Edit Screen",             nullptr,         nullptr,                   ClearDoneFlag},
    {MenuCommand::kEditPharmacy,       "Pharmacy Edit Screen",            nullptr,         EditPharmacies,            ClearDoneFlag},
    {MenuCommand::kPrintRecord,        "Print Patient Data",              nullptr,         nullptr,                   nullptr},
    {MenuCommand::kExit,               nullptr,                           nullptr,         EndMainLoop,               nullptr},
    {MenuCommand::kSearch,             "Search Entry Screen",             StartFromSearch, nullptr,                   nullptr},
    {MenuCommand::kPhonePharmacy,      "Phone Pharmacy",                  StartPhoneMode,  screens::PharmacyPickList, EndPhoneMode},
    {MenuCommand::kRebuildPatients,    "Rebuild Patient Database Files",  nullptr,         nullptr,                   nullptr},
    {MenuCommand::kRebuildPharmacies,  "Rebuild Pharmacy Database Files", nullptr,         nullptr,                   nullptr},
};

}  // namespace

std::span<const ScreenEntry> Screens() { return kScreens; }

void Dispatch(kit::Command command, std::span<const ScreenEntry> screens) {
  for (const ScreenEntry& entry : screens) {
    if (static_cast<kit::Command>(entry.command) != command) continue;
    if (entry.screen == nullptr) return;
    if (entry.title != nullptr) ShowTitle(entry.title);
    if (entry.before != nullptr) entry.before();
    entry.screen();
    if (entry.after != nullptr) entry.after();
    return;
  }
}

}  // namespace velmora::shell
