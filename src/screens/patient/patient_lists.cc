// The patient browsers in view and edit mode, and the flow between the browsers, the
// view and the edit screen.

#include <string>

#include "browser/browser.h"
#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "shell/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace patient {

namespace {

constexpr kit::Columns kListColumns{10, 67};
constexpr kit::Rows kListRows{5, 20};
constexpr int kListRowWidth = 70;

std::unique_ptr<browser::RecordBrowser> OpenPatientList(records::PatientRecord& work, BrowseMode mode) {
  browser::BrowserSetup setup;
  setup.columns = kListColumns;
  setup.rows = kListRows;
  setup.colors = shell::FormColors();
  setup.files = records::PatientFiles;
  setup.key = records::kPatientNameKey;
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
    row = PatientRow(*reinterpret_cast<const records::PatientRecord*>(request.record.data()));
  });
  if (mode == BrowseMode::kView) {
    list->SetHeader("┤ Patient Records ├"_cp);
    list->SetFooter("┤ <Enter>: View Record  <ESC>: Exit ├"_cp);
  } else {
    list->SetHeader("╡ Patient Records ╞"_cp);
    list->SetFooter("╡ <Enter> : Edit/View Record  <ESC) : Exit ╞"_cp);
  }
  list->SetShadow(kit::Shadow::kStandard);
  shell::SetUpMouse(list->Commands());
  return list;
}

// True when the name index holds a call. A call stored without a last name counts: the
// database is empty only when there is no entry at all.
bool AnyCall() {
  store::RecordNumber number = 0;
  std::string key;
  store::SearchKey(records::PatientFiles, records::kPatientNameKey, number, key);
  return store::StoreOk;
}

}  // namespace

bool ChooseCall(BrowseMode mode, records::PatientRecord& call) {
  records::PatientRecord buffer{};
  records::NewPatientRecord(buffer);
  auto list = OpenPatientList(buffer, mode);
  if (list == nullptr) return false;
  if (!AnyCall()) {
    shell::ShowMessage(kNoPatients);
    return false;
  }
  list->Run();
  if (list->LastCommand() != kit::kCmdSelect) return false;
  // The browser read the chosen line's call afresh: that call, not the first of its
  // name, is the one shown or edited.
  call = buffer;
  shell::SavedPatient = buffer;
  shell::CurrentRecordNumber = list->BrowseRef();
  list->Release();
  return true;
}

void RunPatientScreens(Next next, records::PatientRecord call) {
  for (;;) {
    switch (next) {
      case Next::kMenu:
        return;
      case Next::kViewBrowser:
      case Next::kEditBrowser: {
        const BrowseMode mode = next == Next::kViewBrowser ? BrowseMode::kView : BrowseMode::kEdit;
        if (!ChooseCall(mode, call)) return;
        next = mode == BrowseMode::kView ? Next::kView : Next::kEdit;
        break;
      }
      case Next::kView:
        next = RunPatientView(call);
        break;
      case Next::kEdit:
        next = RunPatientEdit(call);
        break;
    }
  }
}

}  // namespace patient

void PatientBrowser(BrowseMode mode) {
  patient::RunPatientScreens(mode == BrowseMode::kView ? patient::Next::kViewBrowser : patient::Next::kEditBrowser,
                             records::PatientRecord{});
}

}  // namespace velmora::screens
