#include "shell/dispatch.h"

#include "records/records.h"
#include "maintenance/rebuild_screens.h"
#include "screens/patient/patient_screens.h"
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
void BrowsePatients() { screens::PatientBrowser(screens::BrowseMode::kView); }
void EditPatients() { screens::PatientBrowser(screens::BrowseMode::kEdit); }
void PickPharmacyToPhone() { screens::PharmacyPickList(); }

// A screen's piece puts its entry point in the `screen` column of its command.
constexpr ScreenEntry kScreens[] = {
    // command                          title on row 1                     before           screen                     after
    {MenuCommand::kEnterRx,            "Patient Entry Screen",            PrepareNewCall,  screens::PrescriptionEntry, nullptr},
    {MenuCommand::kBrowsePharmacies,   "Pharmacy Browsing Screen",        nullptr,         BrowsePharmacies,          nullptr},
    {MenuCommand::kEnterPharmacy,      "Pharmacy Entry Screen",           nullptr,         screens::PharmacyEntry,    nullptr},
    {MenuCommand::kBrowsePatients,     "Patient Browsing Screen",         nullptr,         BrowsePatients,            nullptr},
    {MenuCommand::kEditPatient,        "Patient Edit Screen",             nullptr,         EditPatients,              ClearDoneFlag},
    {MenuCommand::kEditPharmacy,       "Pharmacy Edit Screen",            nullptr,         EditPharmacies,            ClearDoneFlag},
    {MenuCommand::kPrintRecord,        "Print Patient Data",              nullptr,         screens::PrintScreen,      nullptr},
    {MenuCommand::kExit,               nullptr,                           nullptr,         EndMainLoop,               nullptr},
    {MenuCommand::kSearch,             "Search Entry Screen",             StartFromSearch, screens::RecordSearch,     nullptr},
    {MenuCommand::kPhonePharmacy,      "Phone Pharmacy",                  StartPhoneMode,  PickPharmacyToPhone,       EndPhoneMode},
    {MenuCommand::kRebuildPatients,    "Rebuild Patient Database Files",  nullptr,         maintenance::RebuildPatientScreen,  nullptr},
    {MenuCommand::kRebuildPharmacies,  "Rebuild Pharmacy Database Files", nullptr,         maintenance::RebuildPharmacyScreen, nullptr},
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
