// The print screen: the calls of one patient, the call from a date, or every call of a
// period, each printed with the single-call report.

#include <functional>
#include <optional>
#include <string>

#include "screens/patient/call_printer.h"
#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"
#include "screens/common/form_screen.h"

namespace velmora::screens {

using namespace kit::literals;

namespace patient {

namespace {

#pragma pack(push, 1)
// Each string takes one byte more than its capacity: 16 + 9 + 9 = 34 when packed, which the
// assertion below holds fast.
struct PrintCriteria {
  records::RecordString<15> LastName;
  records::RecordString<8> FromDate;
  records::RecordString<8> ToDate;
};
#pragma pack(pop)
static_assert(sizeof(PrintCriteria) == 34);

constexpr std::string_view kDatePicture = "mm/dd/yy";
constexpr std::string_view kFirstPrintableDate = "01/01/93";
constexpr std::string_view kNoSuchRecord = "There is not a Record with the index given.";
constexpr kit::Rows kFormRows{7, 14};

constexpr std::string_view kPrintHelp[] = {
    "Enter Last Name of the Patient you want record printed",
    "Enter the date(MM/DD/YY Format) of the Patient records you want printed",
    "Enter the end date(MM/DD/YY Format) of the Patient records you want printed",
};

// Clearing alone is not enough: it leaves the dates empty, and Blank() knows only the "  /  /  "
// text, so an empty date would count as given and Print() would choose the wrong kind of printing.
void ResetCriteria(PrintCriteria& criteria) {
  criteria = {};
  criteria.FromDate.Set(kBlankDate);
  criteria.ToDate.Set(kBlankDate);
}

std::unique_ptr<kit::EntryForm> BuildPrintForm(PrintCriteria& criteria) {
  auto form = NewCriteriaForm(kFormRows, "┤ Print ├"_cp, {4}, kPrintHelp);
  form->AddTextField("L. Name :", {2, 2}, {2, 12}, std::string(15, 'x'), Ref(criteria.LastName), 1);
  // Dates stay at the picture's length, so that a date not given reads "  /  /  ".
  form->SetFieldOption(kit::kFieldStoreTrimmed, false);
  form->AddDateField("From :", {6, 2}, {6, 9}, kDatePicture, Ref(criteria.FromDate), 2);
  form->AddDateField("To   :", {7, 2}, {7, 9}, kDatePicture, Ref(criteria.ToDate), 3);
  form->SetFieldOption(kit::kFieldStoreTrimmed, true);
  return form;
}

// What a press of Ctrl+Enter came to: the form again as it stands, the form again with
// the criteria reset (typed again from the start of its first field), or the menu.
enum class Outcome { kFormAgain, kFormAfresh, kMenu };

// Every call whose name key is the typed name's, in index order: "smith" and "Smith"
// both print all of Smith's calls.
Outcome PrintByName(PrintCriteria& criteria) {
  const std::string typed = criteria.LastName.Get();
  const std::string wanted = records::UpperText(records::FitText(typed, records::kPatientNameKeyLength));
  std::string key = wanted;
  records::PatientRecord call{};
  records::NewPatientRecord(call);
  records::RecordNumber number = 0;
  if (!records::SearchPatient(call, number, records::kPatientNameKey, key)) {
    ShowMessage(kNoSuchRecord);
    ResetCriteria(criteria);
    return Outcome::kFormAfresh;
  }
  if (key != wanted) {
    ShowMessage(kNoSuchRecord);
    return Outcome::kMenu;
  }
  CallPrinter printer;
  while (printer.Print(call)) {
    if (!records::NextPatientEntry(number, records::kPatientNameKey, key, false) || key != wanted) break;
    if (!records::ReadPatient(number, call)) {
      ShowStoreRefusal("Call not read");
      break;
    }
  }
  if (!printer.Finish()) {
    // The user may see to the printer and press Ctrl+Enter again.
    criteria.LastName.Set(typed);
    return Outcome::kFormAgain;
  }
  return Outcome::kMenu;
}

Outcome PrintFromDate(PrintCriteria& criteria) {
  std::string key = criteria.FromDate.Get();
  records::PatientRecord call{};
  records::NewPatientRecord(call);
  records::RecordNumber number = 0;
  if (!records::SearchPatient(call, number, records::kPatientDateKey, key)) {
    ShowMessage(kNoSuchRecord);
    ResetCriteria(criteria);
    return Outcome::kFormAfresh;
  }
  return PrintCalls({&call, 1}) ? Outcome::kMenu : Outcome::kFormAgain;
}

}  // namespace

bool ForEachCallInPeriod(std::string_view from_text, std::string_view to_text,
                         const std::function<bool(const records::PatientRecord&)>& visit, bool& any) {
  any = false;
  const std::optional<int32_t> first = kit::DateValue(kFirstPrintableDate, kDatePicture);
  const std::optional<int32_t> from = kit::DateValue(from_text, kDatePicture);
  const std::optional<int32_t> to = kit::DateValue(to_text, kDatePicture);
  if (!from || !to || *from < *first || *to < *first || *to < *from) return false;

  // The walk starts at the first date text not below the from date and goes once around
  // the index: key 2 orders dates as text (month, day, year), so the calls of a period
  // that crosses a year end lie on both sides of the index's end.
  records::RecordNumber number = 0;
  std::string key(from_text);
  if (!records::FindPatientEntry(number, records::kPatientDateKey, key)) {
    key.clear();
    if (!records::FindPatientEntry(number, records::kPatientDateKey, key)) return true;
  }
  const std::string start_key = key;
  const records::RecordNumber start_number = number;
  do {
    records::PatientRecord call{};
    if (!records::ReadPatient(number, call)) {
      ShowStoreRefusal("Call not read");
      return true;
    }
    const std::optional<int32_t> day = kit::DateValue(call.CallDate.View(), kDatePicture);
    if (day && *day >= *from && *day <= *to) {
      any = true;
      if (!visit(call)) return true;
    }
    if (!records::NextPatientEntry(number, records::kPatientDateKey, key, true)) return true;
  } while (key != start_key || number != start_number);
  return true;
}

namespace {

Outcome PrintPeriod(PrintCriteria& criteria) {
  CallPrinter printer;
  bool any = false;
  const bool accepted = ForEachCallInPeriod(
      criteria.FromDate.View(), criteria.ToDate.View(),
      [&](const records::PatientRecord& call) { return printer.Print(call); }, any);
  if (!accepted || !any) {
    ShowMessage(kNoSuchRecord);
    ResetCriteria(criteria);
    return Outcome::kFormAfresh;
  }
  return printer.Finish() ? Outcome::kMenu : Outcome::kFormAgain;
}

Outcome Print(PrintCriteria& criteria) {
  if (!criteria.LastName.Empty()) return PrintByName(criteria);
  const bool from = DateGiven(criteria.FromDate.View()), to = DateGiven(criteria.ToDate.View());
  if (from && !to) return PrintFromDate(criteria);
  if (from && to) return PrintPeriod(criteria);
  return Outcome::kFormAgain;
}

}  // namespace

}  // namespace patient

void PrintScreen() {
  patient::PrintCriteria criteria;
  patient::ResetCriteria(criteria);
  SetUpFormCommands({});
  auto form = BuiltForm(patient::BuildPrintForm(criteria));
  form->SetShadow(kit::Shadow::kStandard);
  form->SetFooter("┤ <CTL><ENTER>: Print   <ESC>: Exit ├"_cp);

  RunForm(*form, [&](kit::Command command) {
    if (command != kit::kCmdSave) return FormAnswer::kStay;
    switch (patient::Print(criteria)) {
      case patient::Outcome::kMenu:
        return FormAnswer::kClose;
      case patient::Outcome::kFormAfresh:
        form->SetNextField(0);
        return FormAnswer::kStay;
      case patient::Outcome::kFormAgain:
        return FormAnswer::kStay;
    }
    return FormAnswer::kStay;
  });
}

}  // namespace velmora::screens
