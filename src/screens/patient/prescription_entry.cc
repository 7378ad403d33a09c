// The prescription entry screen and the pharmacy sub-entry in both its variants.

#include <string>

#include "screens/common/conventions.h"
#include "screens/common/form_screen.h"
#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Command kCmdPhone = kit::kCmdUser2;    // F2
constexpr kit::Command kCmdIgnored = kit::kCmdUser3;  // F3
constexpr kit::Command kCmdSelect = kit::kCmdUser2;   // F2 in the sub-entry
constexpr int kCommentsField = 6;

// A pharmacy typed during a call joins the directory unless one with its phone is
// there already. A pharmacy without a name is not added: it would sort first and make
// the directory look empty to the pick list.
void AddToDirectory(const records::PharmacyFormRecord& form) {
  records::PharmacyRecord candidate = form.Pharmacy;
  candidate.DeletedLink = 0;
  records::RecordNumber found = 0;
  if (!candidate.Name.Empty() && !records::FindPharmacyByPhone(candidate, records::kPharmacyNameKey, found) &&
      !records::AddPharmacy(candidate))
    ShowStoreRefusal("Pharmacy not added to the directory");
}

}  // namespace

namespace patient {

records::PharmacyRecord PharmacySubEntry(records::PatientRecord& call, SubEntry variant) {
  records::PharmacyFormRecord buffer{};
  SetUpFormCommands({{kCmdSelect, kit::kF2}}, /*keep_outer_keys=*/true);
  auto form = BuiltForm(BuildSubEntryForm(buffer, variant));
  // The edit variant shows the call's pharmacy as it now stands, comment lines included.
  if (variant == SubEntry::kEdit) records::CopyPatientToPharmacy(call, buffer);

  RunForm(*form, [&](kit::Command command) {
    switch (command) {
      case kit::kCmdSave:
        // Both variants keep the comment lines typed here with the call's pharmacy.
        records::CopyPharmacyToPatient(buffer, call);
        if (variant == SubEntry::kEntry) AddToDirectory(buffer);
        return FormAnswer::kClose;
      case kCmdSelect: {
        // The pick list fills the six pharmacy fields; the comment lines stay as typed.
        const OpenPharmacy picked = PharmacyPickList();
        if (picked.number != 0) records::CopyPharmacyFields(picked.record, buffer.Pharmacy);
        form->RedrawFields();
        form->SetNextField(kCommentsField);
        return FormAnswer::kStay;
      }
      default:
        return FormAnswer::kStay;
    }
  });
  return buffer.Pharmacy;
}

}  // namespace patient

void PrescriptionEntry() {
  CallEntry entry;
  PrescriptionEntry(entry);
}

void PrescriptionEntry(CallEntry& entry) {
  records::PatientRecord& call = entry.call;
  SetUpFormCommands({{kCmdPhone, kit::kF2}, {kCmdIgnored, kit::kF3}});
  auto form = BuiltForm(patient::BuildPrescriptionForm(call, WindowColors()));
  patient::InstallPrescriptionHooks(*form);
  records::NewPatientRecord(call);

  RunForm(*form, [&](kit::Command command) {
    switch (command) {
      case kit::kCmdSave:
        if (records::AddPatient(call)) {
          records::NewPatientRecord(call);
          form->RedrawFields();
          // The next call is typed from the start of the field the cursor is in.
          form->SetNextField(form->CurrentField());
        } else {
          // What was typed stays in the form, to be saved again.
          ShowStoreRefusal("Call not saved");
        }
        return FormAnswer::kStay;
      case kCmdPhone:
        PhonePharmacy(entry.pharmacy);
        return FormAnswer::kStay;
      case kit::kCmdNested:
        // The pharmacy last entered or picked stays the one F2 dials, also after a save.
        entry.pharmacy = patient::PharmacySubEntry(call, patient::SubEntry::kEntry);
        return FormAnswer::kStay;
      default:
        return FormAnswer::kStay;
    }
  });
}

}  // namespace velmora::screens
