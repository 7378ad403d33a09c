// The pharmacy form and the pharmacy entry screen.

#include <string>

#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "screens/common/conventions.h"
#include "screens/common/form_screen.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kFormColumns{15, 65};
constexpr kit::Rows kFormRows{8, 14};

}  // namespace

std::unique_ptr<kit::EntryForm> BuildPharmacyDisplayForm(records::PharmacyRecord& record, const kit::ColorSet& colors) {
  auto form = std::make_unique<kit::EntryForm>(kFormColumns, kFormRows, colors, kit::kWindowDefaults,
                                               FormCommands());
  form->SetFrame(kWindowFrame);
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
  ShowHelp(text, form.Interior(), kPharmacyBarFill);
}

void InstallPharmacyFormHooks(kit::EntryForm& form) {
  form.SetBeforeField(ShowPharmacyEntryHelp);
  form.SetAfterField([](kit::EntryForm&, int) {});
  form.SetErrorHook(ErrorBeepHook);
}

void PharmacyEntry() {
  SetUpFormCommands({});
  records::PharmacyRecord record{};
  auto form = BuiltForm(BuildPharmacyDisplayForm(record, FormColors()));
  InstallPharmacyFormHooks(*form);
  form->SetFooter("┤ <CTL><ENTER>: Save   <ESC>: Exit ├"_cp);
  records::ClearPharmacyRecord(record);

  RunForm(*form, [&](kit::Command command) {
    if (command != kit::kCmdSave) return FormAnswer::kStay;
    // A pharmacy without a name would sort first and hide the whole directory behind
    // an empty first entry, so it is not stored.
    if (record.Name.Empty()) {
      ShowMessage("Enter the Pharmacy Name before saving.");
    } else if (records::AddPharmacy(record)) {
      records::ClearPharmacyRecord(record);
      form->RedrawFields();
      // The next pharmacy is typed from the start of the field the cursor is in.
      form->SetNextField(form->CurrentField());
    } else {
      ShowStoreRefusal("Pharmacy not saved");
    }
    return FormAnswer::kStay;
  });
}

}  // namespace velmora::screens
