// The search screen: a call by last name or date, or a pharmacy by name.

#include <string>

#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"
#include "screens/common/form_screen.h"

namespace velmora::screens {

using namespace kit::literals;

namespace patient {

namespace {

#pragma pack(push, 1)
// Packed, each string takes its capacity and one byte more: 16 + 31 + 9 = 56.
struct SearchCriteria {
  records::RecordString<15> LastName;
  records::RecordString<30> PharmacyName;
  records::RecordString<8> Date;
};
#pragma pack(pop)
static_assert(sizeof(SearchCriteria) == 56);

constexpr kit::Rows kFormRows{5, 17};

constexpr std::string_view kSearchHelp[] = {
    "Enter Last Name of Patient for which you are searching",
    "Enter the Pharmacy Name for which you are searching",
    "Enter the date(MM/DD/YY Format) of the record for which you are searching",
};

std::unique_ptr<kit::EntryForm> BuildSearchForm(SearchCriteria& criteria) {
  auto form = NewCriteriaForm(kFormRows, "┤ Database Search ├"_cp, {4, 8, 12}, kSearchHelp);
  form->AddTextField("L. Name :", {2, 2}, {2, 12}, std::string(15, 'x'), Ref(criteria.LastName), 1);
  form->AddTextField("Pharmacy :", {6, 2}, {6, 13}, std::string(25, 'x'), Ref(criteria.PharmacyName), 2);
  // The date is left as the user gave it: key 2 is the date text itself.
  form->SetFieldOption(kit::kFieldStoreTrimmed, false);
  form->AddDateField("Date :", {10, 2}, {10, 9}, "mm/dd/yy", Ref(criteria.Date), 3);
  form->SetFieldOption(kit::kFieldStoreTrimmed, true);
  return form;
}

// What a press of Ctrl+Enter came to: the form again, or a view was shown and the
// search screen ends.
enum class Outcome { kFormAgain, kShown };

// The form is erased and released before the view opens: the search ends with it.
void CloseForView(kit::EntryForm& form) {
  form.Erase();
  form.Release();
}

Outcome ShowCallFound(records::KeyNumber k, std::string key, std::string_view not_found, kit::EntryForm& form,
                      SearchResult& result) {
  OpenCall found;
  found.from_search = true;
  records::NewPatientRecord(found.record);
  if (!records::SearchPatient(found.record, found.number, k, key)) {
    ShowMessage(not_found);
    return Outcome::kFormAgain;
  }
  CloseForView(form);
  RunRecordFlow(Next::kView, found, kCallFlow);
  result.call = found;
  return Outcome::kShown;
}

Outcome ShowPharmacyFound(std::string key, kit::EntryForm& form, SearchResult& result) {
  OpenPharmacy found;
  found.from_search = true;
  if (!records::SearchPharmacy(found.record, found.number, records::kPharmacyNameKey, key)) {
    ShowMessage("There are not Records in the Database");
    return Outcome::kFormAgain;
  }
  CloseForView(form);
  PharmacyView(found);
  result.pharmacy = found;
  return Outcome::kShown;
}

Outcome Find(SearchCriteria& criteria, kit::EntryForm& form, SearchResult& result) {
  Outcome outcome = Outcome::kFormAgain;
  if (!criteria.LastName.Empty()) {
    const std::string key = records::UpperText(records::FitText(criteria.LastName.View(), 15));
    outcome = ShowCallFound(records::kPatientNameKey, key, "There are no Records which match the index", form, result);
  } else if (!criteria.PharmacyName.Empty()) {
    outcome = ShowPharmacyFound(records::UpperText(records::FitText(criteria.PharmacyName.View(), 25)), form, result);
  } else if (DateGiven(criteria.Date.View())) {
    // The date is searched as the user gave it: key 2 is the date text itself.
    outcome = ShowCallFound(records::kPatientDateKey, criteria.Date.Get(), "There are not Records in the Database",
                            form, result);
  } else {
    return Outcome::kFormAgain;  // nothing typed: nothing happens
  }
  criteria = {};
  // What was typed is gone: the next search is typed from the start of the first field,
  // not from where the cursor stood at the end of the name that found nothing.
  if (outcome == Outcome::kFormAgain) form.SetNextField(0);
  return outcome;
}

}  // namespace

}  // namespace patient

SearchResult RecordSearch() {
  patient::SearchCriteria criteria{};
  SearchResult result;
  SetUpFormCommands({});
  auto form = BuiltForm(patient::BuildSearchForm(criteria));
  form->SetAfterField([](kit::EntryForm&, int) {});
  form->SetErrorHook(ErrorBeepHook);
  form->SetShadow(kit::Shadow::kStandard);
  form->SetFooter("┤ <CTL><ENTER>: Find   <ESC>: Exit ├"_cp);

  RunForm(*form, [&](kit::Command command) {
    if (command != kit::kCmdSave) return FormAnswer::kStay;
    // Once a view was shown and has ended, so has the search.
    return patient::Find(criteria, *form, result) == patient::Outcome::kShown ? FormAnswer::kClose
                                                                              : FormAnswer::kStay;
  });
  return result;
}

}  // namespace velmora::screens
