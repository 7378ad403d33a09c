// The prescription entry screen and the pharmacy sub-entry in both its variants.

#include <string>

#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "shell/conventions.h"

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
  records::CurrentPharmacy = form.Pharmacy;
  records::CurrentPharmacy.DeletedLink = 0;
  store::RecordNumber found = 0;
  if (!records::CurrentPharmacy.Name.Empty() &&
      !records::FindPharmacyByPhone(records::CurrentPharmacy, records::kPharmacyNameKey, found) &&
      !records::AddPharmacy(records::CurrentPharmacy))
    shell::ShowStoreRefusal("Pharmacy not added to the directory");
  records::ClearPharmacyRecord(records::CurrentPharmacy);
}

}  // namespace

namespace patient {

void PharmacySubEntry(records::PatientRecord& call, SubEntry variant) {
  records::PharmacyFormRecord& buffer = records::PharmacyForm;
  shell::SetUpMouse(shell::FormCommands());
  auto form = BuildSubEntryForm(buffer, variant);
  if (!form->Ok()) shell::EndAfterFormFailure(form->Status());
  records::ClearPharmacyForm(buffer);
  // The edit variant shows the call's pharmacy as it now stands, comment lines included.
  if (variant == SubEntry::kEdit) records::CopyPatientToPharmacy(call, buffer);
  shell::FormCommands().AddCommand(kCmdSelect, kit::kF2);

  bool done = false;
  while (!done) {
    form->Process();
    switch (form->LastCommand()) {
      case kit::kCmdQuit:
        done = true;
        break;
      case kit::kCmdSave:
        // Both variants keep the comment lines typed here with the call's pharmacy.
        records::CopyPharmacyToPatient(buffer, call);
        if (variant == SubEntry::kEntry) AddToDirectory(buffer);
        done = true;
        break;
      case kCmdSelect:
        PharmacyPickList();
        form->RedrawFields();
        form->SetNextField(kCommentsField);
        break;
      case kit::kCmdError:
        shell::ReportFatalFormError(form->TakeError());
        done = true;
        break;
      default:
        break;
    }
  }
  shell::CloseForm(*form);
}

}  // namespace patient

void PrescriptionEntry() {
  records::PatientRecord& call = records::CurrentPatient;
  shell::ResetFormCommands();
  shell::FormCommands().AddCommand(kCmdPhone, kit::kF2);
  shell::FormCommands().AddCommand(kCmdIgnored, kit::kF3);
  shell::SetUpMouse(shell::FormCommands());
  auto form = patient::BuildPrescriptionForm(call, shell::WindowColors());
  if (!form->Ok()) shell::EndAfterFormFailure(form->Status());
  patient::InstallPrescriptionHooks(*form);
  records::NewPatientRecord(call);

  bool done = false;
  while (!done) {
    form->Process();
    switch (form->LastCommand()) {
      case kit::kCmdQuit:
        done = true;
        break;
      case kit::kCmdSave:
        if (records::AddPatient(call)) {
          records::NewPatientRecord(call);
          form->RedrawFields();
          // The next call is typed from the start of the field the cursor is in.
          form->SetNextField(form->CurrentField());
        } else {
          // What was typed stays in the form, to be saved again.
          shell::ShowStoreRefusal("Call not saved");
        }
        break;
      case kCmdPhone:
        PhonePharmacy(records::PharmacyForm.Pharmacy);
        break;
      case kit::kCmdNested:
        patient::PharmacySubEntry(call, patient::SubEntry::kEntry);
        break;
      case kit::kCmdError:
        shell::ReportFatalFormError(form->TakeError());
        done = true;
        break;
      default:
        break;
    }
  }
  shell::DoneFlag = false;
  shell::CloseForm(*form);
  shell::ResetFormCommands();
}

}  // namespace velmora::screens
