// The patient edit screen.

#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "shell/conventions.h"

namespace velmora::screens::patient {

using namespace kit::literals;

namespace {

constexpr kit::Command kCmdDelete = kit::kCmdUser2;   // F2
constexpr kit::Command kCmdIgnored = kit::kCmdUser3;  // F3

}  // namespace

Next RunPatientEdit(records::PatientRecord& call) {
  // The call this screen saves and deletes, taken once as it was opened: the pharmacy
  // sub-entry and its pick list run in between, and nothing they do may make a save or
  // a delete act on another record.
  const store::RecordNumber number = shell::CurrentRecordNumber;
  const records::PatientRecord stored = shell::SavedPatient;
  records::PatientRecord working = call;
  shell::ResetFormCommands();
  shell::FormCommands().AddCommand(kCmdDelete, kit::kF2);
  shell::FormCommands().AddCommand(kCmdIgnored, kit::kF3);
  shell::SetUpMouse(shell::FormCommands());
  auto form = BuildPrescriptionForm(working, shell::FormColors());
  if (!form->Ok()) shell::EndAfterFormFailure(form->Status());
  InstallPrescriptionHooks(*form);
  form->SetFooter("╡ <CTL><ENTER>: Save Record  <F2>: Delete Record  <ESC>: Exit ╞"_cp);

  Next next = Next::kMenu;
  bool editing = true;
  while (editing) {
    form->Process();
    switch (form->LastCommand()) {
      case kit::kCmdQuit:
        next = Next::kEditBrowser;
        editing = false;
        break;
      case kit::kCmdSave:
        // The view that follows shows what is stored: a change the store refused keeps
        // the form open with what was typed.
        if (!records::ChangePatient(working, stored, number)) {
          shell::ShowStoreRefusal("Call not saved");
          break;
        }
        call = working;
        shell::CurrentRecordNumber = number;  // the view that follows steps from this call
        next = Next::kView;
        editing = false;
        break;
      case kCmdDelete:
        // The call as stored is removed, whatever the form now shows: its keys are those
        // of the stored name and date.
        if (records::DeletePatient(stored, number)) {
          editing = false;
        } else {
          shell::ShowStoreRefusal("Call not deleted");
        }
        break;
      case kit::kCmdNested:
        PharmacySubEntry(working, SubEntry::kEdit);
        break;
      case kit::kCmdError:
        shell::ReportFatalFormError(form->TakeError());
        editing = false;
        break;
      default:
        break;
    }
  }
  shell::CloseForm(*form);
  shell::ResetFormCommands();
  return next;
}

}  // namespace velmora::screens::patient
