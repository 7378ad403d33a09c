// The pharmacy view and the pharmacy edit screen.

#include <cstdio>
#include <string>

#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "shell/conventions.h"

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

void SetUpViewCommands() {
  kit::CommandProcessor& commands = shell::ScreenCommands();
  commands.Init({{kit::kCmdQuit, kit::kEsc}});
  commands.AddCommand(kCmdNext, kit::kF2);
  commands.AddCommand(kCmdPrevious, kit::kF3);
  commands.AddCommand(kCmdModify, kit::kF4);
  commands.AddCommand(kCmdNothing, kit::kF5);
}

// Next or previous in name order, wrapping at both ends. The pharmacy shown and its
// number change only when the step read a pharmacy.
void StepView(records::PharmacyRecord& pharmacy, bool forward) {
  records::PharmacyRecord next = pharmacy;
  store::RecordNumber number = shell::CurrentRecordNumber;
  std::string key;
  if (!records::StepPharmacy(next, number, records::kPharmacyNameKey, key, forward)) return;
  pharmacy = next;
  shell::CurrentRecordNumber = number;
}

// The store's position in the name index put on the pharmacy shown (its key and
// number), where Next and Previous step from. A save that changed the index leaves no
// position at all, and stepping from none would start again at either end.
void StandOnPharmacy(const records::PharmacyRecord& pharmacy, store::RecordNumber number) {
  std::string key = records::PharmacyKey(pharmacy, records::kPharmacyNameKey);
  store::FindKeyAndRef(records::PharmacyFiles, records::kPharmacyNameKey, number, key, 0);
}

// "It deleted the file Dorvika" is the line the practice has always seen after a delete.
void ReportDeleted() {
  std::printf("It deleted the file Dorvika\n");
  std::fflush(stdout);
}

}  // namespace

NextScreen RunPharmacyView(records::PharmacyRecord& pharmacy) {
  SetUpViewCommands();
  shell::ScreenWindow window(kViewColumns, kViewRows, shell::FormColors());
  if (!shell::ScreenWindowReady(window)) {
    shell::ScreenCommands().Release();
    return NextScreen::kMenu;
  }
  window.SetFrame(shell::kWindowFrame);
  window.SetHeader("┤ Pharmacy Information ├"_cp);
  window.SetShadow(kit::Shadow::kStandard);
  window.Show();
  kit::HideCursor();
  WritePharmacyFields(window, pharmacy, kViewLabelAttr, kViewValueAttr, false);
  shell::ShowHelp(kViewHelp, window.Interior());
  // However the view was reached (a browser, the search, a save), Next and Previous
  // step through the name index from the pharmacy it shows.
  StandOnPharmacy(pharmacy, shell::CurrentRecordNumber);

  for (;;) {
    window.Process();
    switch (window.LastCommand()) {
      case kCmdNext:
      case kCmdPrevious:
        StepView(pharmacy, window.LastCommand() == kCmdNext);
        WritePharmacyFields(window, pharmacy, kViewLabelAttr, kViewValueAttr, true);
        break;
      case kCmdModify: {
        SavedPharmacy = pharmacy;
        window.Close();
        shell::ScreenCommands().Release();
        return RunPharmacyEdit(pharmacy);
      }
      case kit::kCmdQuit: {
        window.Close();
        shell::ScreenCommands().Release();
        shell::ClearHelpLine();
        const NextScreen next = shell::ViewFromSearch ? NextScreen::kMenu : NextScreen::kBrowser;
        shell::ViewFromSearch = false;
        return next;
      }
      default:
        break;
    }
  }
}

NextScreen RunPharmacyEdit(const records::PharmacyRecord& pharmacy) {
  records::PharmacyRecord working = pharmacy;
  shell::ResetFormCommands();
  shell::SetUpMouse(shell::FormCommands());
  auto form = BuildPharmacyDisplayForm(working, shell::FormColors());
  if (!form->Ok()) shell::EndAfterFormFailure(form->Status());
  InstallPharmacyFormHooks(*form);
  form->SetFooter("┤ <CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape ├"_cp);
  shell::FormCommands().AddCommand(kCmdDelete, kit::kF2);
  shell::FormCommands().AddCommand(kCmdIgnored, kit::kF3);

  bool editing = true;
  while (editing) {
    form->Process();
    switch (form->LastCommand()) {
      case kit::kCmdQuit:
        form->Release();
        shell::ResetFormCommands();
        return NextScreen::kMenu;
      case kit::kCmdSave:
        // What the view shows afterwards must be what is stored: a name left empty or a
        // change the store refused keeps the form open with what was typed.
        if (working.Name.Empty()) {
          shell::ShowMessage("Enter the Pharmacy Name before saving.");
          break;
        }
        if (records::PharmacyChanged(working, SavedPharmacy) &&
            !records::ChangePharmacy(working, SavedPharmacy, shell::CurrentRecordNumber)) {
          shell::ShowStoreRefusal("Pharmacy not saved");
          break;
        }
        form->Release();
        shell::ResetFormCommands();
        return RunPharmacyView(working);
      case kCmdDelete:
        // The stored pharmacy is what is removed, whatever the form now shows: its keys
        // are those of the name as stored.
        if (records::DeletePharmacy(SavedPharmacy, shell::CurrentRecordNumber)) {
          ReportDeleted();
          editing = false;
        } else {
          shell::ShowStoreRefusal("Pharmacy not deleted");
        }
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
  return NextScreen::kMenu;
}

void PharmacyView(records::PharmacyRecord& pharmacy) {
  if (RunPharmacyView(pharmacy) == NextScreen::kBrowser) PharmacyBrowser(BrowseMode::kView);
}

void PharmacyEdit(const records::PharmacyRecord& pharmacy) {
  if (RunPharmacyEdit(pharmacy) == NextScreen::kBrowser) PharmacyBrowser(BrowseMode::kView);
}

}  // namespace velmora::screens
