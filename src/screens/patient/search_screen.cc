// The search screen: a call by last name or date, or a pharmacy by name.

#include <string>

#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "shell/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace patient {

namespace {

#pragma pack(push, 1)
struct SearchCriteria {
  records::RecordString<15> LastName;
  records::RecordString<30> PharmacyName;
  records::RecordString<8> Date;
};
#pragma pack(pop)
static_assert(sizeof(SearchCriteria) == 56);

constexpr kit::Columns kFormColumns{21, 59};
constexpr kit::Rows kFormRows{5, 17};

constexpr std::string_view kSearchHelp[] = {
    "Enter Last Name of Patient for which you are searching",
    "Enter the Pharmacy Name for which you are searching",
    "Enter the date(MM/DD/YY Format) of the record for which you are searching",
};

std::unique_ptr<kit::EntryForm> BuildSearchForm(SearchCriteria& criteria, const kit::ColorSet& colors) {
  auto form = std::make_unique<kit::EntryForm>(kFormColumns, kFormRows, colors, kit::kWindowDefaults,
                                               shell::FormCommands());
  form->SetFrame(shell::kWindowFrame);
  form->SetHeader("┤ Database Search ├"_cp);
  form->SetWrap(true);
  for (const int row : {4, 8, 12}) form->AddLine({row, 1}, 39, 0xC4, {0x9E, 0x0F});
  form->AddTextField("L. Name :", {2, 2}, {2, 12}, std::string(15, 'x'), Ref(criteria.LastName), 1);
  form->AddTextField("Pharmacy :", {6, 2}, {6, 13}, std::string(25, 'x'), Ref(criteria.PharmacyName), 2);
  // The date is left as the user gave it: key 2 is the date text itself.
  form->SetFieldOption(kit::kFieldStoreTrimmed, false);
  form->AddDateField("Date :", {10, 2}, {10, 9}, "mm/dd/yy", Ref(criteria.Date), 3);
  form->SetFieldOption(kit::kFieldStoreTrimmed, true);
  return form;
}

// A date field the user left alone reads "  /  /  ": no date given.
bool DateGiven(const SearchCriteria& criteria) {
  return !criteria.Date.Empty() && criteria.Date.View() != "  /  /  ";
}

// What a press of Ctrl+Enter came to: the form again, or a view was shown and the
// search screen ends.
enum class Outcome { kFormAgain, kShown };

Outcome ShowCallFound(records::KeyNumber k, std::string key, std::string_view not_found,
                      std::unique_ptr<kit::EntryForm>& form) {
  records::PatientRecord call{};
  records::NewPatientRecord(call);
  if (!records::SearchPatient(call, shell::CurrentRecordNumber, k, key)) {
    shell::ShowMessage(not_found);
    return Outcome::kFormAgain;
  }
  form->Erase();
  form->Release();
  shell::SavedPatient = call;
  RunPatientScreens(Next::kView, call);
  return Outcome::kShown;
}

Outcome Find(SearchCriteria& criteria, std::unique_ptr<kit::EntryForm>& form) {
  Outcome outcome = Outcome::kFormAgain;
  if (!criteria.LastName.Empty()) {
    const std::string key = records::UpperText(records::FitText(criteria.LastName.View(), 15));
    outcome = ShowCallFound(records::kPatientNameKey, key, "There are no Records which match the index", form);
  } else if (!criteria.PharmacyName.Empty()) {
    std::string key = records::UpperText(records::FitText(criteria.PharmacyName.View(), 25));
    records::PharmacyRecord pharmacy{};
    if (records::SearchPharmacy(pharmacy, shell::CurrentRecordNumber, records::kPharmacyNameKey, key)) {
      form->Erase();
      form->Release();
      screens::SavedPharmacy = pharmacy;  // the pharmacy screens' own
      PharmacyView(pharmacy);
      outcome = Outcome::kShown;
    } else {
      shell::ShowMessage("There are not Records in the Database");
    }
  } else if (DateGiven(criteria)) {
    outcome = ShowCallFound(records::kPatientDateKey, criteria.Date.Get(), "There are not Records in the Database",
                            form);
  } else {
    return Outcome::kFormAgain;  // nothing typed: nothing happens
  }
  criteria = {};
  // What was typed is gone: the next search is typed from the start of the first field,
  // not from where the cursor stood at the end of the name that found nothing.
  if (outcome == Outcome::kFormAgain) form->SetNextField(0);
  return outcome;
}

}  // namespace

}  // namespace patient

void RecordSearch() {
  patient::SearchCriteria criteria{};
  shell::ResetFormCommands();
  shell::SetUpMouse(shell::FormCommands());
  auto form = patient::BuildSearchForm(criteria, shell::FormColors());
  if (!form->Ok()) shell::EndAfterFormFailure(form->Status());
  form->SetBeforeField([](kit::EntryForm& f, int field) {
    const std::string_view text = field >= 0 && field < 3 ? patient::kSearchHelp[field] : "";
    shell::ShowHelp(text, f.Interior(), shell::kPharmacyBarFill);
  });
  form->SetAfterField([](kit::EntryForm&, int) {});
  form->SetErrorHook(shell::ErrorBeepHook);
  form->SetShadow(kit::Shadow::kStandard);
  form->SetFooter("┤ <CTL><ENTER>: Find   <ESC>: Exit ├"_cp);

  for (;;) {
    form->Process();
    const kit::Command command = form->LastCommand();
    if (command == kit::kCmdSave) {
      if (patient::Find(criteria, form) != patient::Outcome::kShown) continue;
      // The view has ended, and with it the search: the form is released already.
      shell::ViewFromSearch = false;
      kit::HideMousePointer();
      return;
    }
    if (command == kit::kCmdError) shell::ReportFatalFormError(form->TakeError());
    if (command == kit::kCmdQuit || command == kit::kCmdError) break;
  }
  shell::ViewFromSearch = false;
  shell::CloseForm(*form);
}

}  // namespace velmora::screens
