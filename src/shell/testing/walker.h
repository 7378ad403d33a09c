// The screen walk's driver, private to shell/testing: at every key the program reads it
// looks at the screen, settles what the step before it expected (and what the model
// learns from it), and chooses the next step for the screen shown. screen_walk.cc holds
// the running, the step log and the failure report; walk_steps.cc one function per
// kind of step.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "shell/testing/walk_model.h"
#include "shell/testing/walk_screen.h"
#include "shell/testing/walk_settings.h"

namespace velmora::shell::testing {

// The program's standard output, written onto the screen at the cursor before each key
// read, as the terminal does with it: the walk sees what a user would see.
class ConsoleLinesOnScreen {
 public:
  ConsoleLinesOnScreen();
  ~ConsoleLinesOnScreen();
  ConsoleLinesOnScreen(const ConsoleLinesOnScreen&) = delete;
  ConsoleLinesOnScreen& operator=(const ConsoleLinesOnScreen&) = delete;
  // What was written since the last call.
  std::string Take();

 private:
  int saved_ = -1;
  int read_end_ = -1;
};

inline constexpr const char* kWalkPrinterFile = "walk-printer.txt";
inline constexpr const char* kWalkModemFile = "walk-modem.txt";

class Walker {
 public:
  explicit Walker(const WalkSettings& settings) : settings_(settings), rng_(settings.seed) {}
  WalkResult Run();

 private:
  // What the step just taken expects of the screen that follows it; it checks that
  // screen and teaches the model what the screen reports.
  using Expectation = std::function<void(Shown)>;

  // ---- Running (screen_walk.cc)
  void Observe();
  void Resolve(Shown shown);
  void ChooseStep(Shown shown);
  void Fail(const std::string& finding);
  // Fail, for a check that answers whether it passed.
  bool Refute(const std::string& finding) {
    Fail(finding);
    return false;
  }
  bool Failed() const { return !result_.failure.empty(); }
  void CheckNow(const std::string& when);
  void Seed();
  void Restart();

  // ---- Choosing
  int Pick(std::initializer_list<int> weights);
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }
  template <typename T>
  const T& OneOf(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Uniform(0, static_cast<int>(items.size()) - 1))];
  }
  std::string FreshFirstName();

  // ---- The step being built: its keys, then Step() sends them with what they expect
  void Press(std::initializer_list<kit::Key> keys);
  void Press(kit::Key key) { Press({key}); }
  void Type(const std::string& text);
  void TypeLines(const std::vector<std::string>& lines, int width);
  void Step(const std::string& what, Expectation expectation);
  void ExpectSame(Shown shown, const std::string& what);
  void ExpectBeepAndSame(Shown shown, const std::string& what);
  void ExpectScreens(std::set<Shown> screens, const std::string& what, bool check);
  // A message with `text`, and what its dismissal leads to.
  bool ExpectMessage(Shown now, const std::string& text, const std::string& what, Expectation after);

  // ---- The screens' steps (walk_steps.cc): each chooses one kind of step
  void StepMainMenu();
  void StepRebuildMenu();
  void StepRebuild(bool patients);
  void StepMessage();
  void StepPrescriptionForm(bool edit);
  void StepSubEntry();
  void StepPickList();
  void StepPatientList(bool edit);
  void StepPatientView();
  void StepPharmacyForm(bool edit);
  void StepPharmacyList(bool edit);
  void StepPharmacyView();
  void StepPhone();
  void StepSearch();
  void StepPrint();

  // ---- The kinds of step
  void ChooseMenuItem(char item);
  void LeaveProgram();
  void Rebuild(bool patients);
  void DismissMessage();
  void TypeCallField(bool edit);
  void TypeFirstName(bool edit);
  void SaveNewCall();
  void SaveEditedCall();
  void DeleteCall();
  void OpenSubEntry(bool edit);
  void TypeSubEntryField();
  void OpenPickList();
  void SaveSubEntry(bool edit);
  void PickPharmacy();
  void MoveInList(List list, Shown here);
  void ChooseCall(bool edit);
  void ChoosePharmacy(bool edit);
  void StepCall(bool forward);
  void EditShownCall();
  void PrintShownCall();
  void StepPharmacy(bool forward);
  void ModifyShownPharmacy();
  void SavePharmacy(bool edit);
  void DeletePharmacy();
  void Dial();
  void FindRecord();
  void PrintCalls();
  void TypePeriod();
  // Shared by the forms.
  void GoToField(Form form, int field);
  void TypeFormField(Form form, int field, bool edit);
  void FiddleField(Form form, int field);
  bool RecoverInvalidField(Form form, Shown shown);
  void RefusedKey(Shown shown, std::initializer_list<kit::Key> candidates);
  void Leave(std::set<Shown> to, const std::string& what);

  // ---- What screens show, against the model (walk_steps.cc)
  // `row` is the list row chosen (scrolled by `offset`), or "" when none was.
  void ExpectCallInForm(const std::string& row, int offset, const std::string& how);
  void ExpectCallInView(const std::string& row, int offset, const std::string& how);
  void ExpectPharmacyOpened(Shown wanted, const std::string& row, int offset, const std::string& how);
  // `edge`: -1 when the first entry must be highlighted, 1 the last, 0 any.
  bool VerifyCallPage(int edge);
  bool VerifyPharmacyPage(List list, int edge);
  bool ExpectPrinted(const std::vector<std::vector<Call>>& alternatives, const std::string& how);
  void ExpectCriteriaFormAgain(Shown shown, Form form, const std::string& how);
  const Call* CallShownInView();

  const WalkSettings settings_;
  std::mt19937 rng_;
  kit::testing::HeadlessConsole console_;
  std::optional<ConsoleLinesOnScreen> console_lines_;
  DatabaseModel model_;
  WalkResult result_;
  std::deque<std::string> log_;
  std::vector<kit::Key> keys_;
  Expectation expect_;
  // What the dismissal of the message on screen leads to, set by the step that expected it.
  Expectation after_message_;
  int serial_ = 0;
  std::size_t printer_seen_ = 0, modem_seen_ = 0;
  Shown now_ = Shown::kUnknown, last_shown_ = Shown::kUnknown;
  bool restarted_ = false;

  // The call in the patient edit screen and its pharmacy block beyond the name (the form
  // does not show it); the block of the call being entered, from its sub-entry's save.
  int editing_serial_ = 0;
  PharmacyBlock edit_block_{};
  PharmacyBlock entry_block_{};
  // The pharmacy in the pharmacy edit screen as stored, and the one the view shows.
  Pharmacy editing_pharmacy_{};
  Pharmacy viewed_pharmacy_{};
  // The call the patient view shows, and the step that brought it there (so that Next
  // then Previous must come back to it).
  int viewed_serial_ = 0;
  int stepped_from_serial_ = 0;
  bool stepped_forward_ = false;
  // The pick list was opened by Phone Pharmacy (its choice is dialled), not a sub-entry.
  bool pick_for_phone_ = false;
  // The columns the list on screen is scrolled by (every list opens at 0). Scrolled, a
  // row may show nothing but blanks, so the page is checked only when it is not.
  int list_offset_ = 0;
};

}  // namespace velmora::shell::testing
