// The pharmacy form and the pharmacy entry screen.

#include <string>

#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "shell/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

records::PharmacyRecord SavedPharmacy{};

namespace {

constexpr kit::Columns kFormColumns{15, 65};
constexpr kit::Rows kFormRows{8, 14};

}  // namespace

// The form edits `record` in place: each field is bound by FieldText to that field's bytes, so
// `record` must outlive the form, and a change made to it from outside shows only after a redraw.
std::unique_ptr<kit::EntryForm> BuildPharmacyDisplayForm(records::PharmacyRecord& record, const kit::ColorSet& colors) {
  auto form = std::make_unique<kit::EntryForm>(kFormColumns, kFormRows, colors, kit::kWindowDefaults,
                                               shell::FormCommands());
  form->SetFrame(shell::kWindowFrame);
  form->SetHeader("╡ Pharmacy Information ╞"_cp);
  form->SetShadow(kit::Shadow::kStandard);
  form->SetWrap(true);
  int help = 1;
  for (const PharmacyField& field : kPharmacyFields)
    form->AddTextField(field.label, field.label_at, field.value_at, field.picture, FieldText(record, field), help++);
  return form;
}

void ShowPharmacyEntryHelp(kit::EntryForm& form, int field) {
  const std::string_view text =
      field >= 0 && field < static_cast<int>(kPharmacyFields.size()) ? kPharmacyFields[static_cast<std::size_t>(field)].help : "";
  shell::ShowHelp(text, form.Interior(), shell::kPharmacyBarFill);
}

void InstallPharmacyFormHooks(kit::EntryForm& form) {
  form.SetBeforeField(ShowPharmacyEntryHelp);
  form.SetAfterField([](kit::EntryForm&, int) {});
  form.SetErrorHook(shell::ErrorBeepHook);
}

void PharmacyEntry() {
  shell::DoneFlag = false;
  // Comes before the form is built, because the form is constructed with FormCommands().
  shell::ResetFormCommands();
  shell::SetUpMouse(shell::FormCommands());
  // Declared before the form so that it is destroyed after it.
  records::PharmacyRecord record{};
  auto form = BuildPharmacyDisplayForm(record, shell::FormColors());
  if (!form->Ok()) shell::EndAfterFormFailure(form->Status());
  InstallPharmacyFormHooks(*form);
  form->SetFooter("┤ <CTL><ENTER>: Save   <ESC>: Exit ├"_cp);
  records::ClearPharmacyRecord(record);

  while (!shell::DoneFlag) {
    form->Process();
    // DoneFlag is shared shell state; whatever it holds after Process is dropped, so only the
    // cases below end the loop.
    shell::DoneFlag = false;
    switch (form->LastCommand()) {
      case kit::kCmdQuit:
        shell::DoneFlag = true;
        break;
      case kit::kCmdSave:
        // A pharmacy without a name would sort first and hide the whole directory
        // behind an empty first entry, so it is not stored.
        if (record.Name.Empty()) {
          shell::ShowMessage("Enter the Pharmacy Name before saving.");
        } else if (records::AddPharmacy(record)) {
          // The fields read from `record`, so it is emptied first and then redrawn.
          records::ClearPharmacyRecord(record);
          form->RedrawFields();
          // The next pharmacy is typed from the start of the field the cursor is in.
          form->SetNextField(form->CurrentField());
        } else {
          // The record is not cleared here, so what was typed stays in the form for another try.
          shell::ShowStoreRefusal("Pharmacy not saved");
        }
        break;
      case kit::kCmdError:
        shell::ReportFatalFormError(form->TakeError());
        shell::DoneFlag = true;
        break;
      default:
        break;
    }
  }
  // Quit and error leave the flag true; it is lowered again for the screens that run next.
  shell::DoneFlag = false;
  shell::CloseForm(*form);
}

}  // namespace velmora::screens
