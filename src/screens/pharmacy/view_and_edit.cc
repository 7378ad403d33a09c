// The pharmacy view and the pharmacy edit screen.

#include <cstdio>
#include <string>

#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "screens/common/conventions.h"
#include "screens/common/form_screen.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kViewColumns{19, 61};
constexpr kit::Rows kViewRows{8, 14};
constexpr uint8_t kViewLabelAttr = 0x9E;
constexpr uint8_t kViewValueAttr = 0x9F;
constexpr std::string_view kViewHelp = "F2: Next Record    F3: Previous Record    F4: Modify    <ESC>: Done";

constexpr kit::Command kCmdNext = kit::kCmdUser0;      // F2
constexpr kit::Command kCmdPrevious = kit::kCmdUser1;  // F3
constexpr kit::Command kCmdModify = kit::kCmdUser2;    // F4
constexpr kit::Command kCmdNothing = kit::kCmdUser3;   // F5
constexpr kit::Command kCmdDelete = kit::kCmdUser2;    // F2 in the edit form
constexpr kit::Command kCmdIgnored = kit::kCmdUser3;   // F3 in the edit form

// "It deleted the file Dorvika" is the line the practice has always seen after a delete.
void ReportDeleted() {
  std::printf("It deleted the file Dorvika\n");
  std::fflush(stdout);
}

}  // namespace

Next RunPharmacyView(OpenPharmacy& open) {
  WindowScreen view({kViewColumns, kViewRows, FormColors(), "┤ Pharmacy Information ├"_cp, ""},
                    {{kCmdNext, kit::kF2}, {kCmdPrevious, kit::kF3}, {kCmdModify, kit::kF4}, {kCmdNothing, kit::kF5}});
  if (!view.Ready()) return Next::kMenu;
  WritePharmacyFields(view.Window(), open.record, kViewLabelAttr, kViewValueAttr, false);
  ShowHelp(kViewHelp, view.Window().Interior());
  // However the view was reached (a browser, the search, a save), Next and Previous
  // step through the name index from the pharmacy it shows.
  records::StandOnPharmacy(open.record, open.number, records::kPharmacyNameKey);

  for (;;) {
    switch (const kit::Command command = view.Read()) {
      case kCmdNext:
      case kCmdPrevious:
        StepOpenRecord(open, records::kPharmacyNameKey, command == kCmdNext, &records::StepPharmacy);
        WritePharmacyFields(view.Window(), open.record, kViewLabelAttr, kViewValueAttr, true);
        break;
      case kCmdModify:
        return Next::kEdit;
      case kit::kCmdQuit:
        ClearHelpLine();
        return AfterView(open);
      default:
        break;
    }
  }
}

Next RunPharmacyEdit(OpenPharmacy& open) {
  // The pharmacy this screen saves and deletes, as it was opened.
  const records::PharmacyRecord stored = open.record;
  const records::RecordNumber number = open.number;
  records::PharmacyRecord working = stored;
  SetUpFormCommands({{kCmdDelete, kit::kF2}, {kCmdIgnored, kit::kF3}});
  auto form = BuiltForm(BuildPharmacyDisplayForm(working, FormColors()));
  InstallPharmacyFormHooks(*form);
  form->SetFooter("┤ <CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape ├"_cp);

  Next next = Next::kMenu;
  RunForm(*form, [&](kit::Command command) {
    switch (command) {
      case kit::kCmdSave:
        // What the view shows afterwards must be what is stored: a name left empty or a
        // change the store refused keeps the form open with what was typed.
        if (working.Name.Empty()) {
          ShowMessage("Enter the Pharmacy Name before saving.");
          return FormAnswer::kStay;
        }
        if (records::PharmacyChanged(working, stored) && !records::ChangePharmacy(working, stored, number)) {
          ShowStoreRefusal("Pharmacy not saved");
          return FormAnswer::kStay;
        }
        open.record = working;
        next = Next::kView;
        return FormAnswer::kClose;
      case kCmdDelete:
        // The stored pharmacy is what is removed, whatever the form now shows: its keys
        // are those of the name as stored.
        if (!records::DeletePharmacy(stored, number)) {
          ShowStoreRefusal("Pharmacy not deleted");
          return FormAnswer::kStay;
        }
        ReportDeleted();
        return FormAnswer::kClose;
      default:
        return FormAnswer::kStay;
    }
  });
  return next;
}

void PharmacyView(OpenPharmacy& open) { RunRecordFlow(Next::kView, open, kPharmacyFlow); }

void PharmacyEdit(OpenPharmacy& open) { RunRecordFlow(Next::kEdit, open, kPharmacyFlow); }

}  // namespace velmora::screens
