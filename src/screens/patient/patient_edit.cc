// The patient edit screen.

#include "screens/common/conventions.h"
#include "screens/common/form_screen.h"
#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"

namespace velmora::screens::patient {

using namespace kit::literals;

namespace {

constexpr kit::Command kCmdDelete = kit::kCmdUser2;   // F2
constexpr kit::Command kCmdIgnored = kit::kCmdUser3;  // F3

}  // namespace

Next RunPatientEdit(OpenCall& open) {
  // The call this screen saves and deletes, taken once as it was opened.
  const records::RecordNumber number = open.number;
  const records::PatientRecord stored = open.record;
  records::PatientRecord working = stored;
  SetUpFormCommands({{kCmdDelete, kit::kF2}, {kCmdIgnored, kit::kF3}});
  auto form = BuiltForm(BuildPrescriptionForm(working, FormColors()));
  InstallPrescriptionHooks(*form);
  form->SetFooter("╡ <CTL><ENTER>: Save Record  <F2>: Delete Record  <ESC>: Exit ╞"_cp);

  Next next = Next::kMenu;
  const kit::Command ended = RunForm(*form, [&](kit::Command command) {
    switch (command) {
      case kit::kCmdSave:
        // The view that follows shows what is stored: a change the store refused keeps
        // the form open with what was typed.
        if (!records::ChangePatient(working, stored, number)) {
          ShowStoreRefusal("Call not saved");
          return FormAnswer::kStay;
        }
        open.record = working;
        next = Next::kView;
        return FormAnswer::kClose;
      case kCmdDelete:
        // The call as stored is removed, whatever the form now shows: its keys are those
        // of the stored name and date.
        if (!records::DeletePatient(stored, number)) {
          ShowStoreRefusal("Call not deleted");
          return FormAnswer::kStay;
        }
        return FormAnswer::kClose;
      case kit::kCmdNested:
        PharmacySubEntry(working, SubEntry::kEdit);
        return FormAnswer::kStay;
      default:
        return FormAnswer::kStay;
    }
  });
  return ended == kit::kCmdQuit ? Next::kEditBrowser : next;
}

}  // namespace velmora::screens::patient
