// The pharmacy row, the pick list and the pharmacy browsers in view and edit mode.

#include <string>

#include "browser/browser.h"
#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "shell/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kListColumns{5, 75};
constexpr kit::Rows kListRows{5, 15};
constexpr int kListRowWidth = 80;
constexpr int kRowNameWidth = 25;
constexpr int kRowAddressWidth = 30;

// The list over `work` (the browser's record buffer), with its frame texts, the row
// builder and the mouse. None when it cannot be built, which is reported.
std::unique_ptr<browser::RecordBrowser> OpenPharmacyList(records::PharmacyRecord& work, const kit::ColorSet& colors,
                                                         std::string_view footer) {
  browser::BrowserSetup setup;
  setup.columns = kListColumns;
  setup.rows = kListRows;
  setup.colors = colors;
  setup.files = records::PharmacyFiles;
  setup.key = records::kPharmacyNameKey;
  setup.record = browser::RecordBytes(work);
  setup.row_width = kListRowWidth;
  int status = 0;
  auto list = browser::CreateBrowser(setup, status);
  if (list == nullptr) {
    // Ending the program here would look like a normal exit: the screen returns instead.
    shell::ReportCommandWindowFailure(status);
    return nullptr;
  }
  list->SetRowBuilder([](const browser::RowRequest& request, std::string& row) {
    row = PharmacyRow(*reinterpret_cast<records::PharmacyRecord*>(request.record.data()));
  });
  list->SetHeader("╡ Pharmacy Records ╞"_cp);
  list->SetFooter(footer);
  list->SetShadow(kit::Shadow::kStandard);
  shell::SetUpMouse(list->Commands());
  return list;
}

// The pharmacy of the line the user chose, as stored, found again by its exact entry
// (key and record number): of two pharmacies with one name, the one chosen. It becomes
// SavedPharmacy, its number goes to `number`, and the name index is left on its entry,
// where the view's Next and Previous step from.
bool TakeChosenPharmacy(const browser::RecordBrowser& list, records::PharmacyRecord& pharmacy,
                        store::RecordNumber& number) {
  std::string key = list.BrowseKey();
  store::RecordNumber found = list.BrowseRef();
  store::FindKeyAndRef(records::PharmacyFiles, records::kPharmacyNameKey, found, key, 0);
  if (!store::StoreOk) return false;
  records::PharmacyRecord chosen{};
  store::GetRecord(records::PharmacyFiles, found, &chosen);
  if (!store::StoreOk) return false;
  pharmacy = chosen;
  SavedPharmacy = chosen;
  number = found;
  return true;
}

void CopyPharmacyFields(const records::PharmacyRecord& from, records::PharmacyRecord& to) {
  to.Name = from.Name;
  to.Address = from.Address;
  to.City = from.City;
  to.State = from.State;
  to.Zip = from.Zip;
  to.Phone = from.Phone;
}

// Runs the list until the user chooses a pharmacy (true) or leaves it (false).
bool RunUntilChosen(browser::RecordBrowser& list) {
  list.Run();
  return list.LastCommand() == kit::kCmdSelect;
}

// One pass of a browser: the pharmacy chosen, as stored (see TakeChosenPharmacy), or
// false when the user left (or the directory is empty, which is told).
bool ChoosePharmacy(records::PharmacyRecord& buffer, std::string_view footer, records::PharmacyRecord& chosen) {
  records::ClearPharmacyRecord(buffer);
  auto list = OpenPharmacyList(buffer, shell::FormColors(), footer);
  if (list == nullptr) return false;
  if (!ReadFirstPharmacy(buffer)) {
    shell::ShowMessage(kNoPharmacies);
    return false;
  }
  if (!RunUntilChosen(*list)) return false;
  // The view and the edit screen that follow show, save and delete this pharmacy.
  const bool found = TakeChosenPharmacy(*list, chosen, shell::CurrentRecordNumber);
  list->Release();
  return found;
}

}  // namespace

std::string PharmacyRow(records::PharmacyRecord& record) {
  record.Name.Set(records::FitText(record.Name.View(), kRowNameWidth));
  record.Name.Set(records::FitText(" " + record.Name.Get(), kRowNameWidth));
  record.Address.Set(records::FitText(record.Address.View(), kRowAddressWidth));
  return record.Name.Get() + " " + record.Address.Get() + " " + record.City.Get();
}

bool ReadFirstPharmacy(records::PharmacyRecord& pharmacy) {
  records::PharmacyRecord first{};
  store::RecordNumber number = 0;
  std::string key;
  if (!records::SearchPharmacy(first, number, records::kPharmacyNameKey, key)) return false;
  pharmacy = first;
  return true;
}

store::RecordNumber PharmacyPickList() {
  shell::ShowTitle("Pharmacies");
  records::PharmacyRecord work{};
  auto list = OpenPharmacyList(work, shell::PickColors(), "╡ <Enter> : Select Record  <ESC) : Exit ╞"_cp);
  if (list == nullptr) return 0;
  if (!ReadFirstPharmacy(records::CurrentPharmacy)) {
    shell::ShowMessage(kNoPharmacies);
    return 0;
  }
  if (!RunUntilChosen(*list)) return 0;

  // The pick list runs inside the patient screens, whose CurrentRecordNumber names the
  // call they save and delete: the chosen pharmacy's number stays the list's own.
  records::PharmacyRecord chosen{};
  store::RecordNumber picked = 0;
  const bool found = TakeChosenPharmacy(*list, chosen, picked);
  list->Release();
  if (found) CopyPharmacyFields(chosen, records::PharmacyForm.Pharmacy);
  if (shell::PhoneMode) PhonePharmacy(records::PharmacyForm.Pharmacy);
  return picked;
}

void PharmacyBrowser(BrowseMode mode) {
  NextScreen next = NextScreen::kBrowser;
  while (next == NextScreen::kBrowser) {
    records::PharmacyRecord chosen{};
    if (mode == BrowseMode::kView) {
      records::PharmacyRecord buffer{};
      if (!ChoosePharmacy(buffer, "╡ <Enter> : View Record  <ESC) : Exit ╞"_cp, chosen)) return;
      next = RunPharmacyView(chosen);
    } else {
      if (!ChoosePharmacy(records::CurrentPharmacy, "╡ <ENTER>:View Edit/View Record  <ESC>:Exit ╞"_cp, chosen))
        return;
      next = RunPharmacyEdit(chosen);
      // Leaving the view that follows a save goes on in the browser of view mode.
      mode = BrowseMode::kView;
    }
  }
}

}  // namespace velmora::screens
