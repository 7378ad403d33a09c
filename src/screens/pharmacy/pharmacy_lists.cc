// The pharmacy row, the pick list and the pharmacy browsers in view and edit mode.

#include <string>

#include "browser/browser.h"
#include "screens/common/record_list.h"
#include "screens/common/conventions.h"
#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kListColumns{5, 75};
constexpr kit::Rows kListRows{5, 15};
constexpr int kListRowWidth = 80;
constexpr int kRowNameWidth = 25;
constexpr int kRowAddressWidth = 30;

// The list over `work` (the browser's record buffer).
std::unique_ptr<browser::RecordBrowser> OpenPharmacyList(records::PharmacyRecord& work, const kit::ColorSet& colors,
                                                         std::string_view footer) {
  return OpenRecordList({kListColumns, kListRows, kListRowWidth, "╡ Pharmacy Records ╞"_cp, footer}, colors,
                        records::PharmacyFiles, records::kPharmacyNameKey, browser::RecordBytes(work),
                        [](const browser::RowRequest& request, std::string& row) {
                          row = PharmacyRow(*reinterpret_cast<records::PharmacyRecord*>(request.record.data()));
                        });
}

// Runs a pharmacy list until the user chooses a pharmacy: then the pharmacy of the line
// chosen, as stored, found again by its exact entry (key and record number), so that of
// two pharmacies with one name the one chosen comes back; the name index is left on its
// entry, where the view's Next and Previous step from. Number 0 when the user left, the
// directory is empty (which is told) or the pharmacy is no longer there.
OpenPharmacy RunPharmacyList(const kit::ColorSet& colors, std::string_view footer) {
  OpenPharmacy chosen;
  records::PharmacyRecord work{};
  auto list = OpenPharmacyList(work, colors, footer);
  if (list == nullptr) return chosen;
  if (!AnyPharmacy()) {
    ShowMessage(kNoPharmacies);
    return chosen;
  }
  list->Run();
  if (list->LastCommand() != kit::kCmdSelect) return chosen;
  records::RecordNumber number = list->BrowseRef();
  if (records::ReadPharmacyEntry(records::kPharmacyNameKey, list->BrowseKey(), number, chosen.record))
    chosen.number = number;
  list->Release();
  return chosen;
}

}  // namespace

std::string PharmacyRow(records::PharmacyRecord& record) {
  record.Name.Set(records::FitText(record.Name.View(), kRowNameWidth));
  record.Name.Set(records::FitText(" " + record.Name.Get(), kRowNameWidth));
  record.Address.Set(records::FitText(record.Address.View(), kRowAddressWidth));
  return record.Name.Get() + " " + record.Address.Get() + " " + record.City.Get();
}

bool AnyPharmacy() {
  records::PharmacyRecord first{};
  records::RecordNumber number = 0;
  std::string key;
  return records::SearchPharmacy(first, number, records::kPharmacyNameKey, key);
}

OpenPharmacy PharmacyPickList() {
  ShowTitle("Pharmacies");
  return RunPharmacyList(PickColors(), "╡ <Enter> : Select Record  <ESC) : Exit ╞"_cp);
}

void PhoneChosenPharmacy() {
  const OpenPharmacy chosen = PharmacyPickList();
  if (chosen.number != 0) PhonePharmacy(chosen.record);
}

bool ChoosePharmacy(BrowseMode mode, OpenPharmacy& open) {
  const std::string footer = mode == BrowseMode::kView ? "╡ <Enter> : View Record  <ESC) : Exit ╞"_cp
                                                       : "╡ <ENTER>:View Edit/View Record  <ESC>:Exit ╞"_cp;
  OpenPharmacy chosen = RunPharmacyList(FormColors(), footer);
  if (chosen.number == 0) return false;
  chosen.from_search = open.from_search;
  open = chosen;
  return true;
}

OpenPharmacy PharmacyBrowser(BrowseMode mode) {
  OpenPharmacy open;
  RunRecordFlow(mode == BrowseMode::kView ? Next::kViewBrowser : Next::kEditBrowser, open, kPharmacyFlow);
  return open;
}

}  // namespace velmora::screens
