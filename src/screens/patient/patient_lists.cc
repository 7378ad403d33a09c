// The patient browsers in view and edit mode, and the flow between the browsers, the
// view and the edit screen.

#include <string>

#include "browser/browser.h"
#include "screens/common/record_list.h"
#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace patient {

namespace {

constexpr kit::Columns kListColumns{10, 67};
constexpr kit::Rows kListRows{5, 20};
constexpr int kListRowWidth = 70;

std::unique_ptr<browser::RecordBrowser> OpenPatientList(records::PatientRecord& work, BrowseMode mode) {
  const bool view = mode == BrowseMode::kView;
  const std::string header = view ? "┤ Patient Records ├"_cp : "╡ Patient Records ╞"_cp;
  const std::string footer =
      view ? "┤ <Enter>: View Record  <ESC>: Exit ├"_cp : "╡ <Enter> : Edit/View Record  <ESC) : Exit ╞"_cp;
  return OpenRecordList({kListColumns, kListRows, kListRowWidth, header, footer}, FormColors(), records::PatientFiles,
                        records::kPatientNameKey, browser::RecordBytes(work),
                        [](const browser::RowRequest& request, std::string& row) {
                          row = PatientRow(*reinterpret_cast<const records::PatientRecord*>(request.record.data()));
                        });
}

// True when the name index holds a call. A call stored without a last name counts: the
// database is empty only when there is no entry at all.
bool AnyCall() {
  records::RecordNumber number = 0;
  std::string key;
  return records::FindPatientEntry(number, records::kPatientNameKey, key);
}

}  // namespace

bool ChooseCall(BrowseMode mode, OpenCall& open) {
  records::PatientRecord buffer{};
  records::NewPatientRecord(buffer);
  auto list = OpenPatientList(buffer, mode);
  if (list == nullptr) return false;
  if (!AnyCall()) {
    ShowMessage(kNoPatients);
    return false;
  }
  list->Run();
  if (list->LastCommand() != kit::kCmdSelect) return false;
  // The browser read the chosen line's call afresh: that call, not the first of its
  // name, is the one shown or edited.
  open.record = buffer;
  open.number = list->BrowseRef();
  list->Release();
  return true;
}

}  // namespace patient

OpenCall PatientBrowser(BrowseMode mode) {
  OpenCall open;
  RunRecordFlow(mode == BrowseMode::kView ? Next::kViewBrowser : Next::kEditBrowser, open, patient::kCallFlow);
  return open;
}

}  // namespace velmora::screens
