// The prescription form, the pharmacy sub-entry form and their help texts.

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"

namespace velmora::screens::patient {

using namespace kit::literals;

namespace {

// Builds two data-entry forms whose fields are bound directly to a caller's record: the large one
// to a patient call, the small one to a pharmacy buffer. The large form comes from two steps,
// since the builder lays out the fields and InstallPrescriptionHooks adds the help line and the
// error beep; the small form's builder does both. Help texts are picked by the field number handed
// to the hook, so the order of fields and the order of texts must change together.
constexpr kit::Columns kFormColumns{2, 79};
// Field positions count from 1 inside these bounds: the Pharmacy field at row 16 lands on screen
// row 4 + 16 - 1 = 19.
constexpr kit::Rows kFormRows{4, 20};
constexpr kit::Columns kSubColumns{14, 65};
// The comments start at row 7 of this window, screen row 13, which leaves them three rows, 13 to
// 15.
constexpr kit::Rows kSubRows{7, 15};
// Shared by both comment fields and the three prescriptions; a prescription starting at column 53
// ends at 77, one short of the 78 columns the large form has.
constexpr int kCommentWidth = 25;
constexpr int kPrescriptionHelp = 12;  // the one help number of the three prescriptions
constexpr int kPharmacyHelp = 15;

// One text for each of the form's 16 fields, in the order they are added.
constexpr std::array<std::string_view, 16> kPatientHelp{
    "Enter Date in MM/DD/YY format",
    "Enter Time in HH:MM PM or AM format",
    "Enter Last Name Only",
    "Enter First Name Only",
    "Enter Middle Initial",
    "Enter Address",
    "Enter City",
    "Enter State Abbreviation",
    "Enter Zip Code",
    "Enter Area Code only if Long Distance",
    "Enter Area Code only if Long Distance",
    "Enter Chief Complaint or other information",
    "Enter first Prescription",
    "Enter second Prescription",
    "Enter third Prescription",
    "Press <Enter> for Pharmacy Entry Screen then F2 for a list of Pharmacies",
};

constexpr std::array<std::string_view, 7> kSubEntryHelp{
    "Enter Pharmacy Name Only",
    "Enter Pharmacy Address",
    "Enter Pharmacy City",
    "Enter Pharmacy State two letter abbreviation",
    "Enter Pharmacy Zip Code",
    "Enter Area Code ONLY if Long Distance",
    "Enter comments",
};

// The range test comes before the subscript, so a negative number or one past the end (16 for the
// patient table) gives an empty text.
std::string_view HelpOf(std::span<const std::string_view> texts, int field) {
  return field >= 0 && field < static_cast<int>(texts.size()) ? texts[static_cast<std::size_t>(field)] : "";
}

void ShowPatientFieldHelp(kit::EntryForm& form, int field) {
  ShowHelp(HelpOf(kPatientHelp, field), form.Interior());
}

}  // namespace

// The fields refer to `call` itself, so the record must outlive the form.
std::unique_ptr<kit::EntryForm> BuildPrescriptionForm(records::PatientRecord& call, const kit::ColorSet& colors) {
  auto form = std::make_unique<kit::EntryForm>(kFormColumns, kFormRows, colors, kit::kWindowDefaults,
                                               FormCommands());
  form->SetFrame(kPrescriptionFrame);
  form->SetHeader("╡ Velmora ╞"_cp);
  form->SetFooter("╡ <CTL><ENTER>: Save  <F2>: Phone Pharmacy  <ESC>: Exit ╞"_cp);
  form->SetShadow(kit::Shadow::kStandard);
  form->SetWrap(true);
  form->AddLabel({1, 2}, "    Patient Information");
  form->AddLabel({1, 56}, "Prescriptions");

  // The call date is stored at the picture's full length: its key is the text itself.
  form->SetFieldOption(kit::kFieldStoreTrimmed, false);
  form->AddDateField("Date : ", {2, 2}, {2, 10}, "mm/dd/yy", Ref(call.CallDate), 0);
  // The option applies to fields added after it, so it is restored here; otherwise the names and
  // addresses below would be stored untrimmed too.
  form->SetFieldOption(kit::kFieldStoreTrimmed, true);
  form->AddTimeField("Time : ", {2, 21}, {2, 29}, "hh:mm te", &call.CallTime, 0, 0, 1);
  // Each field starts one column past its label's text: the label takes columns 2 to 10, so the
  // entry begins at 12.
  form->AddTextField("L Name : ", {3, 2}, {3, 12}, std::string(15, 'x'), Ref(call.LastName), 2);
  form->AddTextField("F Name : ", {4, 2}, {4, 12}, std::string(15, 'x'), Ref(call.FirstName), 3);
  form->AddTextField("M Int : ", {5, 2}, {5, 11}, "x", Ref(call.MiddleInitial), 4);
  form->AddTextField("Address : ", {6, 2}, {6, 13}, std::string(30, 'x'), Ref(call.Address), 5);
  form->AddTextField("City : ", {7, 2}, {7, 10}, std::string(30, 'x'), Ref(call.City), 6);
  form->AddTextField("State : ", {8, 2}, {8, 11}, "xx", Ref(call.State), 7);
  form->AddTextField("Zip : ", {8, 18}, {8, 25}, "99999-9999", Ref(call.Zip), 8);
  form->AddTextField("Home Phone : ", {9, 2}, {9, 16}, "(999) 999-9999", Ref(call.HomePhone), 9);
  form->AddTextField("Work Phone : ", {10, 2}, {10, 16}, "(999) 999-9999", Ref(call.WorkPhone), 10);
  form->AddLinesField("Comments : ", {11, 2}, {11, 14}, kCommentWidth, Ref(call.Comments), 'x', 11);
  // The blocks start at rows 2, 7 and 12, so a prescription may take five lines at most before it
  // runs into the next.
  form->AddLinesField("Rx1 : ", {2, 46}, {2, 53}, kCommentWidth, Ref(call.Rx1), 'x', kPrescriptionHelp);
  form->AddLinesField("Rx2 : ", {7, 46}, {7, 53}, kCommentWidth, Ref(call.Rx2), 'x', kPrescriptionHelp);
  form->AddLinesField("Rx3 : ", {12, 46}, {12, 53}, kCommentWidth, Ref(call.Rx3), 'x', kPrescriptionHelp);
  form->AddNestedField("Pharmacy : ", {16, 2}, {16, 14}, std::string(25, 'x'), Ref(call.PharmacyName),
                       kPharmacyHelp);
  return form;
}

void InstallPrescriptionHooks(kit::EntryForm& form) {
  form.SetBeforeField(ShowPatientFieldHelp);
  form.SetAfterField([](kit::EntryForm&, int) { ClearHelpLine(); });
  form.SetErrorHook(ErrorBeepHook);
}

// The sub-entry's form over `buffer`, with its own help texts.
std::unique_ptr<kit::EntryForm> BuildSubEntryForm(records::PharmacyFormRecord& buffer, SubEntry variant) {
  auto form = std::make_unique<kit::EntryForm>(kSubColumns, kSubRows, FormColors(), kit::kWindowDefaults,
                                               FormCommands());
  form->SetFrame(kWindowFrame);
  form->SetHeader("┤ Pharamacy Information ├"_cp);
  form->SetFooter("┤ <F2>:Select  <CTL><ENTER>: Save  <ESC>: Exit ├"_cp);
  form->SetShadow(kit::Shadow::kStandard);
  form->SetWrap(true);
  // Edits reach only `buffer`; nothing here writes to the patient call.
  records::PharmacyRecord& p = buffer.Pharmacy;
  form->AddTextField("Name :", {2, 3}, {2, 10}, std::string(25, 'x'), Ref(p.Name), 1);
  form->AddTextField("Address :", {3, 3}, {3, 13}, std::string(30, 'x'), Ref(p.Address), 2);
  form->AddTextField("City :", {4, 3}, {4, 10}, std::string(30, 'x'), Ref(p.City), 3);
  form->AddTextField("State :", {5, 3}, {5, 11}, "xx", Ref(p.State), 4);
  form->AddTextField("Zip :", {5, 21}, {5, 27}, "99999-9999", Ref(p.Zip), 5);
  form->AddTextField("Phone :", {6, 3}, {6, 11}, "(999) 999-9999", Ref(p.Phone), 6);
  form->AddLinesField("Comments : ", {7, 3}, {7, 14}, kCommentWidth, Ref(buffer.Comments), 'x', 7);
  // The hook uses the form it is passed, because the local `form` is gone by the time it runs.
  form->SetBeforeField([](kit::EntryForm& f, int field) {
    ShowHelp(HelpOf(kSubEntryHelp, field), f.Interior(), kPharmacyBarFill);
  });
  // For a variant other than kEdit no clearing hook is installed here.
  if (variant == SubEntry::kEdit) form->SetAfterField([](kit::EntryForm&, int) { ClearHelpLine(); });
  form->SetErrorHook(ErrorBeepHook);
  return form;
}

}  // namespace velmora::screens::patient
