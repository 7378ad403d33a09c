// The walk's steps: for each screen the kinds of step a user takes there (with their
// weights), and for each kind the keys it presses and what the screen that follows must
// show, which is also where the model learns what the screens stored.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "screens/common/screen_help.h"
#include "screens/common/testing/help_check.h"
#include "screens/patient/patient_screens.h"
#include "shell/testing/walker.h"
#include "store/testing/store_fixture.h"

namespace velmora::shell::testing {

using kit::Key;

namespace {

constexpr const char* kNoPatients = "There are no Patient Records in the Database.";
constexpr const char* kNoPharmacies = "There are no Pharmacy Records in the Database.";
constexpr const char* kNameNeeded = "Enter the Pharmacy Name before saving.";
constexpr const char* kNoSuchRecord = "There is not a Record with the index given.";
constexpr const char* kNoMatch = "There are no Records which match the index";
constexpr const char* kNoRecords = "There are not Records in the Database";
constexpr std::string_view kBlankDate = "  /  /  ";
constexpr int kPatientRows = 16, kPharmacyRows = 11;
constexpr int kPatientScroll = 70 - 58, kPharmacyScroll = 80 - 71;  // row width - content width

// ---- What the walk types ---------------------------------------------------------------------

// Small vocabularies, so that names, keys and phones meet often: calls of one name,
// names that differ only in letter case, pharmacies that share a phone. Some values
// are longer than their fields, some are refused by their pictures.
const std::vector<std::string> kLastNames = {"Smith", "smith", "SMITH", "Adams", "Baker", "Clark", "Davis",
                                             "O'Brien", "Lee", "Ng", "Zeta", "Vanderbiltington", "de la Cruz", ""};
const std::vector<std::string> kGivenNames = {"Amy", "Bob", "Cy", "Di", "Eve", "Al", "Jo"};
const std::vector<std::string> kMiddles = {"", "Q", "J", " "};
const std::vector<std::string> kAddresses = {"12 Oak St", "1 Main St", "", "400 N Lake Shore Dr Apt 12B 9th", "7 Elm"};
const std::vector<std::string> kCities = {"Springfield", "Chicago", "Peoria", "", "Evanston", "Oak Park"};
const std::vector<std::string> kStates = {"IL", "il", "IN", "", "W"};
const std::vector<std::string> kZips = {"62701", "627011234", "", "60601", "6", "6270x"};
const std::vector<std::string> kPhones = {"3125550100", "   5550100", "", "3125550199", "(312) 555-0142",
                                          "8005550000", "555", "555-CALL"};
const std::vector<std::string> kLines = {"Sore throat", "Amoxicillin 250mg", "", "1 tab 3x daily",
                                         "Ibuprofen 400mg as needed for pain", "ask for Ann", "x"};
const std::vector<std::string> kPharmacyNames = {"Main Street Drug", "MAIN STREET DRUG", "Walgreens", "Osco",
                                                 "CVS", "Zeta Pharmacy", "A", "The Longest Named Pharmacy In Town",
                                                 ""};
const std::vector<std::string> kDates = {"01/05/93", "12/30/92", "02/01/93", "01/01/93", "06/15/94",
                                         "020193",   "1/2/93",   "13/01/93", "02/30/93", ""};
const std::vector<std::string> kTimes = {"0230p", "1200a", "1159p", "0900a", "2575a", "1261p"};
const std::vector<std::string> kSearchNames = {"smi", "S", "zzz", "a", "Clark", "Lee", "Vanderbiltingtonx", "d"};
// Values as a form stores them, for the calls and pharmacies the walk starts from.
const std::vector<std::string> kStoredZips = {"62701", "62701-1234", "", "60601"};

// The vocabulary of each text field of a form, by field number.
const std::vector<std::string>& VocabularyOf(Form form, int field) {
  static const std::vector<const std::vector<std::string>*> kPrescription = {
      &kDates, &kTimes, &kLastNames, &kGivenNames, &kMiddles, &kAddresses, &kCities, &kStates,
      &kZips,  &kPhones, &kPhones,   &kLines,      &kLines,   &kLines,     &kLines,  &kPharmacyNames};
  static const std::vector<const std::vector<std::string>*> kPharmacy = {&kPharmacyNames, &kAddresses, &kCities,
                                                                         &kStates,        &kZips,      &kPhones,
                                                                         &kLines};
  static const std::vector<const std::vector<std::string>*> kSearch = {&kSearchNames, &kPharmacyNames, &kDates};
  static const std::vector<const std::vector<std::string>*> kPrint = {&kLastNames, &kDates, &kDates};
  const auto at = static_cast<std::size_t>(field);
  switch (form) {
    case Form::kPrescription: return *kPrescription[at];
    case Form::kSubEntry:
    case Form::kPharmacy: return *kPharmacy[at];
    case Form::kSearch: return *kSearch[at];
    case Form::kPrint: return *kPrint[at];
  }
  return kLines;
}

// The fields the prescription form shows: all but the pharmacy block beyond its name.
std::string FormDifference(const Call& shown, const Call& call) {
  for (int field = 0; field <= kPharmacyName; ++field)
    if (shown[field] != call[field])
      return "field " + std::to_string(field) + " shows \"" + shown[field] + "\" where the call has \"" + call[field] +
             "\"";
  if (shown.minutes != call.minutes)
    return "the time shows minute " + std::to_string(shown.minutes) + " of the day where the call has " +
           std::to_string(call.minutes);
  return "";
}

// What a fresh prescription form shows: a new call of today, now.
Call FreshCall() {
  records::PatientRecord fresh{};
  records::NewPatientRecord(fresh);
  return CallOf(fresh);
}

// Keys compare as unsigned bytes, as the indexes order them (char_traits<char> does).
bool KeyBelow(const std::string& a, const std::string& b) { return a < b; }

// The facts whose key is the first one not below `wanted`: what a search for the first
// entry not below a key finds (which of several with that key is the index's business).
template <typename Fact, typename KeyOf>
std::vector<Fact> FirstNotBelow(const std::vector<Fact>& facts, const std::string& wanted, KeyOf key) {
  std::optional<std::string> best;
  for (const Fact& f : facts) {
    const std::string k = key(f);
    if (!KeyBelow(k, wanted) && (!best || KeyBelow(k, *best))) best = k;
  }
  std::vector<Fact> found;
  if (best)
    for (const Fact& f : facts)
      if (key(f) == *best) found.push_back(f);
  return found;
}

// The lowest and highest key of a set of facts.
template <typename Fact, typename KeyOf>
std::pair<std::string, std::string> KeyRange(const std::vector<Fact>& facts, KeyOf key) {
  std::pair<std::string, std::string> range{key(facts.front()), key(facts.front())};
  for (const Fact& f : facts) {
    range.first = std::min(range.first, key(f));
    range.second = std::max(range.second, key(f));
  }
  return range;
}

// What a phone in the picture's form dials: "(312) 555-0100" the eleven digits
// 13125550100, one without its area code the seven digits of the number. Nothing for a
// phone in another form.
std::optional<std::string> DialedDigits(const std::string& phone) {
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (phone[i] < '0' || phone[i] > '9') return false;
    return true;
  };
  if (phone.size() != 14 || phone[0] != '(' || phone.substr(4, 2) != ") " || phone[9] != '-' || !digits(6, 3) ||
      !digits(10, 4))
    return std::nullopt;
  const std::string number = phone.substr(6, 3) + phone.substr(10, 4);
  if (phone.substr(1, 3) == "   ") return number;
  if (!digits(1, 3)) return std::nullopt;
  return "1" + phone.substr(1, 3) + number;
}

// A device file's bytes from `offset` on; the offset moves past them.
std::string NewBytes(const char* path, std::size_t& offset) {
  const std::string all = store::testing::ReadWholeFile(path);
  if (all.size() < offset) return "";
  std::string fresh = all.substr(offset);
  offset = all.size();
  return fresh;
}

// The reports of a printer's output, each from its line of hyphens on.
std::vector<std::string> SplitReports(const std::string& printed) {
  const std::string rule = std::string(57, '-') + "\r\n";
  std::vector<std::string> reports;
  std::size_t at = printed.find(rule);
  if (at != 0 && !printed.empty()) reports.push_back(printed.substr(0, at));
  while (at != std::string::npos) {
    const std::size_t next = printed.find(rule, at + rule.size());
    reports.push_back(printed.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return reports;
}

std::string TitleShown() {
  std::string title;
  for (int col = 1; col <= kit::kScreenCols; ++col)
    if (kit::TheScreen().At(1, col).ch != 0xFF) title += static_cast<char>(kit::TheScreen().At(1, col).ch);
  return title;
}

}  // namespace

std::string Walker::FreshFirstName() { return OneOf(kGivenNames) + " #" + std::to_string(++serial_); }

// A few calls and pharmacies to start from, stored through the records as the program
// stores them (and as the forms would have stored them); the model learns them from the
// walk's own hand.
void Walker::Seed() {
  const int calls = Uniform(0, 12), pharmacies = Uniform(0, 6);
  for (int i = 0; i < pharmacies; ++i) {
    Pharmacy p{OneOf(kPharmacyNames), OneOf(kAddresses), OneOf(kCities), OneOf(kStates), OneOf(kStoredZips), ""};
    if (p[0].empty()) p[0] = "Osco";
    p[5] = "(312) 555-0" + std::to_string(100 + Uniform(0, 5));
    if (records::AddPharmacy(RecordOf(p))) model_.pharmacies.push_back(PharmacyOf(RecordOf(p)));
  }
  for (int i = 0; i < calls; ++i) {
    Call c;
    c[kLastName] = OneOf(kLastNames);
    c[kFirstName] = FreshFirstName();
    c[kCallDate] = "0" + std::to_string(Uniform(1, 9)) + "/" + std::to_string(10 + Uniform(0, 18)) + "/9" +
                   std::to_string(Uniform(2, 4));
    c.minutes = Uniform(0, 24 * 60 - 1);
    c[kHomePhone] = "(312) 555-01" + std::to_string(10 + Uniform(0, 89));
    c[kRx1Line1] = OneOf(kLines);
    c[kPharmacyName] = OneOf(kPharmacyNames);
    c[kPharmacyPhone] = "(312) 555-0100";
    c[kPharmacyComments1] = OneOf(kLines);
    if (records::AddPatient(RecordOf(c))) model_.calls.push_back(CallOf(RecordOf(c)));
  }
  CheckNow("as the walk stored them");
}

// ---- Steps every screen has -------------------------------------------------------------------

void Walker::RefusedKey(Shown shown, std::initializer_list<Key> candidates) {
  const std::vector<Key> keys(candidates);
  Press(OneOf(keys));
  ExpectSame(shown, "a key the screen does not take");
}

// The first cell where two screens differ ("row 5, column 12"), the cursor, or "".
std::string ScreenDifference(const kit::Screen& a, const kit::Screen& b) {
  for (int row = 1; row <= kit::kScreenRows; ++row)
    for (int col = 1; col <= kit::kScreenCols; ++col)
      if (a.At(row, col) != b.At(row, col)) return "row " + std::to_string(row) + ", column " + std::to_string(col);
  if (a.CursorRow() != b.CursorRow() || a.CursorCol() != b.CursorCol() || a.Cursor() != b.Cursor())
    return "the cursor";
  return "";
}

void Walker::AskForHelp(Shown shown) {
  under_help_ = shown;
  screen_under_help_ = kit::TheScreen();
  Press(kit::kF1);
  Step("F1 for help", [this, shown](Shown now) {
    if (now != Shown::kHelp) return Fail("F1 led to " + std::string(NameOf(now)) + ", not to the help");
    const screens::HelpOnScreen help = screens::HelpShown();
    if (help.help == nullptr) return Fail("the help is drawn, but no help is up");
    if (help.help->name != HelpNameOf(shown))
      return Fail("F1 on " + std::string(NameOf(shown)) + " showed the help of \"" + std::string(help.help->name) +
                  "\"");
    for (const std::string& problem : screens::testing::HelpKeyProblems(*help.help, *help.keys)) return Fail(problem);
  });
}

void Walker::StepHelp() {
  switch (Pick({8, 2, 3, 2})) {
    case 0: {
      Press(kit::kEsc);
      return Step("Esc on the help", [this](Shown now) {
        if (now != under_help_) return Fail("Esc on the help led to " + std::string(NameOf(now)));
        const std::string difference = ScreenDifference(kit::TheScreen(), screen_under_help_);
        if (!difference.empty()) Fail("the screen under the help came back changed at " + difference);
      });
    }
    case 1:
      Press(kit::kF1);
      return ExpectSame(Shown::kHelp, "F1 on the help");
    case 2:
      Press(OneOf(std::vector<Key>{kit::kPgDn, kit::kPgUp, kit::kDown, kit::kUp}));
      return ExpectScreens({Shown::kHelp}, "turn the help's page", false);
    default:
      return RefusedKey(Shown::kHelp, {kit::CharKey('x'), kit::kEnter, kit::kF2, kit::kTab, kit::kCtrlEnter});
  }
}

// Esc: to one of `to`, and the databases checked, as after every screen's end.
void Walker::Leave(std::set<Shown> to, const std::string& what) {
  Press(kit::kEsc);
  ExpectScreens(std::move(to), what, true);
}

// ---- Main menu ---------------------------------------------------------------------------------

void Walker::StepMainMenu() {
  constexpr char kItems[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
  switch (Pick({40, 3, 2, 1})) {
    case 0:
      return ChooseMenuItem(kItems[Pick({12, 5, 8, 7, 5, 14, 6, 6, 3, 2})]);
    case 1: {  // the highlight moved down from the first item, then Enter
      const int down = Uniform(0, 8);
      Press(kit::kHome);
      for (int i = 0; i < down; ++i) Press(kit::kDown);
      keys_.push_back(kit::kEnter);
      return ChooseMenuItem(kItems[down]);
    }
    case 2:
      return RefusedKey(Shown::kMainMenu, {kit::CharKey('x'), kit::kF5, kit::kTab, kit::AltKey('X')});
    default:
      return LeaveProgram();
  }
}

// A menu item (by its digit unless the step pressed keys for it): its screen, with its
// title, or the notice of an empty database.
void Walker::ChooseMenuItem(char item) {
  struct Opens {
    char item;
    Shown screen;
    const char* title;
    bool needs_calls, needs_pharmacies;
  };
  static const Opens kOpens[] = {
      {'1', Shown::kRxEntry, "Patient Entry Screen", false, false},
      {'2', Shown::kPharmacyEntry, "Pharmacy Entry Screen", false, false},
      {'3', Shown::kSearch, "Search Entry Screen", false, false},
      {'4', Shown::kPatientBrowser, "Patient Browsing Screen", true, false},
      {'5', Shown::kPharmacyBrowser, "Pharmacy Browsing Screen", false, true},
      {'6', Shown::kPatientEditBrowser, "Patient Edit Screen", true, false},
      {'7', Shown::kPharmacyEditBrowser, "Pharmacy Edit Screen", false, true},
      {'8', Shown::kPrint, "Print Patient Data", false, false},
      {'9', Shown::kPickList, "Pharmacies", false, true},
      {'0', Shown::kRebuildMenu, "Velmora", false, false},
  };
  const Opens o = *std::find_if(std::begin(kOpens), std::end(kOpens), [&](const Opens& x) { return x.item == item; });
  if (keys_.empty()) Press(kit::CharKey(static_cast<uint8_t>(item)));
  pick_for_phone_ = item == '9';
  if (item == '1') entry_block_ = {};
  const std::string what = std::string("menu item ") + item;
  Step(what, [this, o, what](Shown now) {
    if ((o.needs_calls && model_.calls.empty()) || (o.needs_pharmacies && model_.pharmacies.empty())) {
      ExpectMessage(now, o.needs_calls ? kNoPatients : kNoPharmacies, what, [this](Shown after) {
        if (after != Shown::kMainMenu) Fail(std::string("the notice of an empty database led to ") + NameOf(after));
      });
      return;
    }
    if (now != o.screen) return Fail(what + " opened " + NameOf(now));
    if (TitleShown() != o.title) return Fail("the title bar reads \"" + TitleShown() + "\" over " + NameOf(now));
    if (now == Shown::kRxEntry)
      if (const std::string d = FormDifference(ReadPrescriptionForm(), FreshCall()); !d.empty())
        Fail("a new call's form is not fresh: " + d);
  });
}

// Exit or Esc: the program ends; the walk starts it again (the databases closed and
// opened again), and it must come up with the main menu.
void Walker::LeaveProgram() {
  Press(Chance(50) ? kit::CharKey('E') : kit::kEsc);
  Step("leave the program", [this](Shown now) {
    if (!restarted_) return Fail("the main loop went on after Exit");
    restarted_ = false;
    if (now != Shown::kMainMenu) Fail(std::string("the program started again in ") + NameOf(now));
  });
}

void Walker::StepRebuildMenu() {
  switch (Pick({3, 3, 1})) {
    case 0:
      Press(kit::kEnter);
      return ExpectScreens({Shown::kRebuildPatients}, "choose Rebuild Patient Files", false);
    case 1:
      Press({kit::kDown, kit::kEnter});
      return ExpectScreens({Shown::kRebuildPharmacies}, "choose Rebuild Pharmacy Files", false);
    default:
      Press(kit::kEsc);
      return ExpectScreens({Shown::kMainMenu}, "leave the rebuild sub-menu", false);
  }
}

void Walker::StepRebuild(bool patients) {
  const Shown here = patients ? Shown::kRebuildPatients : Shown::kRebuildPharmacies;
  switch (Pick({4, 2, 1})) {
    case 0: return Rebuild(patients);
    case 1: return Leave({Shown::kMainMenu}, "leave the rebuild screen");
    default: return RefusedKey(here, {kit::kF3, kit::kEnter, kit::CharKey('r'), kit::kF10});
  }
}

// F2: the rebuild succeeds and the database holds what it held, renumbered.
void Walker::Rebuild(bool patients) {
  const Shown here = patients ? Shown::kRebuildPatients : Shown::kRebuildPharmacies;
  Press(kit::kF2);
  // The line is longer than the window: it shows cut at the right.
  const std::string wanted = std::string("Rebuiling of ") + (patients ? "Patient" : "Pharmacy") + " Files was success";
  Step("rebuild", [this, here, wanted](Shown now) {
    if (now != here) return Fail(std::string("the rebuild led to ") + NameOf(now));
    if (RebuildOutcome().rfind(wanted, 0) != 0) return Fail("the rebuild reports \"" + RebuildOutcome() + "\"");
    CheckNow("after the rebuild");
  });
}

void Walker::StepMessage() {
  if (Chance(10)) {  // the message window takes F2 and goes on waiting
    Press(kit::kF2);
    return ExpectSame(Shown::kMessage, "F2 on the message");
  }
  DismissMessage();
}

void Walker::DismissMessage() {
  Press(kit::kEsc);
  Expectation after = std::move(after_message_);
  after_message_ = nullptr;
  Step("dismiss \"" + MessageText() + "\"", std::move(after));
}

// ---- Forms -------------------------------------------------------------------------------------

void Walker::GoToField(Form form, int field) {
  const std::vector<FieldSpot>& fields = LayoutOf(form);
  const int count = static_cast<int>(fields.size());
  if (field <= count / 2 || Chance(20)) {
    Press(kit::kPgUp);
    // Enter moves on as Tab does, except in a field of several lines (to its next line).
    for (int i = 0; i < field; ++i)
      Press(fields[static_cast<std::size_t>(i)].kind != FieldKind::kLines && Chance(10) ? kit::kEnter : kit::kTab);
  } else {
    Press(kit::kPgDn);
    for (int i = count - 1; i > field; --i) Press(kit::kShiftTab);
  }
}

// A value of its kind typed over field `field`, cleared first; in a field of several
// lines, sometimes over one of its lines only. The first name of a call keeps its serial
// (a fresh one in the entry screen).
void Walker::TypeFormField(Form form, int field, bool edit) {
  const FieldSpot& spot = LayoutOf(form)[static_cast<std::size_t>(field)];
  GoToField(form, field);
  if (spot.kind == FieldKind::kLines && Chance(30)) {
    for (int line = Uniform(0, spot.lines - 1); line > 0; --line) Press(kit::kDown);
    Press({kit::kHome, kit::CtrlKey('Q'), kit::CtrlKey('Y')});
    Type(OneOf(kLines));
    return;
  }
  Press(kit::CtrlKey('Y'));
  if (spot.kind == FieldKind::kLines) {
    std::vector<std::string> lines;
    for (int i = Uniform(0, spot.lines); i > 0; --i) lines.push_back(OneOf(kLines));
    return TypeLines(lines, spot.Width());
  }
  if (form == Form::kPrescription && field == kRxFirstField)
    return Type(edit ? OneOf(kGivenNames) + " #" + std::to_string(editing_serial_) : FreshFirstName());
  Type(OneOf(VocabularyOf(form, field)));
}

// A few editing keys in a field, none that leaves it.
void Walker::FiddleField(Form form, int field) {
  GoToField(form, field);
  static const std::vector<Key> kEditing = {kit::kLeft,      kit::kRight,     kit::kHome,        kit::kEnd,
                                            kit::kBackspace, kit::kDel,       kit::kIns,         kit::kCtrlLeft,
                                            kit::kCtrlRight, kit::CharKey('z'), kit::CharKey('7'), kit::CtrlKey('U')};
  for (int i = Uniform(1, 5); i > 0; --i) Press(OneOf(kEditing));
}

// In a date or time that is not one: restored (Ctrl+U), or a move the form refuses with a
// beep. True when it took the step.
bool Walker::RecoverInvalidField(Form form, Shown shown) {
  const int field = FieldAtCursor(form);
  if (field < 0 || !ShowsInvalid(LayoutOf(form)[static_cast<std::size_t>(field)])) return false;
  if (Chance(70)) {
    Press(kit::CtrlKey('U'));
    Step("restore the field that is not a date or time", [this, form, field](Shown) {
      if (ShowsInvalid(LayoutOf(form)[static_cast<std::size_t>(field)])) Fail("Ctrl+U did not restore the field");
    });
    return true;
  }
  static const std::vector<Key> kMoves = {kit::kTab, kit::kShiftTab, kit::kCtrlEnter, kit::kEnter};
  Press(OneOf(kMoves));
  ExpectBeepAndSame(shown, "leave a field that is not a date or time");
  return true;
}

// ---- The prescription form (Enter Rx, and the patient edit screen) -------------------------------

void Walker::StepPrescriptionForm(bool edit) {
  const Shown here = edit ? Shown::kRxEdit : Shown::kRxEntry;
  if (RecoverInvalidField(Form::kPrescription, here)) return;
  switch (Pick({10, 2, 4, edit ? 5 : 6, edit ? 2 : 0, edit ? 3 : 2, edit ? 0 : 1, 1, 1})) {
    case 0: return TypeCallField(edit);
    case 1: {
      const int field = Uniform(0, kRxPharmacyField);
      FiddleField(Form::kPrescription, field == kRxFirstField ? kRxLastField : field);
      return ExpectScreens({here}, "edit keys in a field", false);
    }
    case 2:
      TypeFirstName(edit);
      return ExpectScreens({here}, "type the first name", false);
    case 3: return edit ? SaveEditedCall() : SaveNewCall();
    case 4: return DeleteCall();
    case 5: return OpenSubEntry(edit);
    case 6:
      Press(kit::kF2);
      return ExpectScreens({Shown::kPhone}, "phone the pharmacy", false);
    case 7: return RefusedKey(here, {kit::kF3, kit::kF6, kit::kF9, kit::AltKey('X')});
    default:
      return Leave({edit ? Shown::kPatientEditBrowser : Shown::kMainMenu},
                   edit ? "leave the edit screen" : "leave the entry screen");
  }
}

// A field other than the first name: the cursor ends in it.
void Walker::TypeCallField(bool edit) {
  const Shown here = edit ? Shown::kRxEdit : Shown::kRxEntry;
  int field = Uniform(0, kRxPharmacyField);
  if (field == kRxFirstField) field = kRxLastField;
  TypeFormField(Form::kPrescription, field, edit);
  Step("type into field " + std::to_string(field), [this, here, field](Shown now) {
    if (now != here) return Fail(std::string("typing into a field led to ") + NameOf(now));
    if (FieldAtCursor(Form::kPrescription) != field) Fail("the cursor is not in the field typed into");
  });
}

void Walker::TypeFirstName(bool edit) { TypeFormField(Form::kPrescription, kRxFirstField, edit); }

// Ctrl+Enter: the call shown is stored, and the form shows a fresh call.
void Walker::SaveNewCall() {
  const std::optional<int> serial = SerialInForm();
  if (!serial || *serial > serial_ || model_.FindCall(*serial) != nullptr) {
    TypeFirstName(false);
    return ExpectScreens({Shown::kRxEntry}, "type a first name with a new serial before saving", false);
  }
  Call call = ReadPrescriptionForm();
  SetBlock(call, entry_block_);
  Press(kit::kCtrlEnter);
  Step("save the new call", [this, call](Shown now) {
    if (now != Shown::kRxEntry) return Fail(std::string("saving a new call led to ") + NameOf(now));
    if (const std::string d = FormDifference(ReadPrescriptionForm(), FreshCall()); !d.empty())
      return Fail("the form after a save is not a fresh call (was the call stored?): " + d);
    model_.calls.push_back(call);
    entry_block_ = {};
    CheckNow("after a new call was saved");
  });
}

// Ctrl+Enter in the edit screen: the call is stored as the form shows it (with the
// pharmacy block the sub-entry left), and the view that follows shows it so.
void Walker::SaveEditedCall() {
  if (SerialInForm() != editing_serial_) {
    TypeFirstName(true);
    return ExpectScreens({Shown::kRxEdit}, "type the first name back before saving", false);
  }
  Call call = ReadPrescriptionForm();
  SetBlock(call, edit_block_);
  const int serial = editing_serial_;
  Press(kit::kCtrlEnter);
  Step("save the edited call", [this, call, serial](Shown now) {
    if (now != Shown::kPatientView) return Fail(std::string("saving the edited call led to ") + NameOf(now));
    if (!model_.ReplaceCall(serial, call)) return Fail("the walk lost the call it edited");
    viewed_serial_ = serial;
    stepped_from_serial_ = 0;
    if (const std::string d = PatientViewDifference(call); !d.empty())
      return Fail("after the save the view shows otherwise than saved: " + d);
    CheckNow("after the edited call was saved");
  });
}

// F2 in the edit screen: the call opened is deleted, and the main menu comes back.
void Walker::DeleteCall() {
  Press(kit::kF2);
  const int deleted = editing_serial_;
  Step("delete the call", [this, deleted](Shown now) {
    if (now != Shown::kMainMenu) return Fail(std::string("deleting a call led to ") + NameOf(now));
    if (!model_.RemoveCall(deleted)) return Fail("the walk lost the call it deleted");
    CheckNow("after a call was deleted");
  });
}

// Enter on the pharmacy field (sometimes typed first): the sub-entry, empty for a new
// call, with the call's pharmacy block in the edit screen.
void Walker::OpenSubEntry(bool edit) {
  const FieldSpot& name_field = LayoutOf(Form::kPrescription)[kRxPharmacyField];
  GoToField(Form::kPrescription, kRxPharmacyField);
  std::string name = StoredValue(name_field, ShownLine(name_field));
  if (Chance(20)) {
    name = OneOf(kPharmacyNames);
    Press(kit::CtrlKey('Y'));
    Type(name);
    name = name.substr(0, static_cast<std::size_t>(name_field.Width()));
  }
  Press(kit::kEnter);
  const PharmacyBlock block = edit ? edit_block_ : PharmacyBlock{};
  Step("open the pharmacy sub-entry", [this, edit, name, block](Shown now) {
    if (now != Shown::kSubEntry) return Fail(std::string("Enter on the pharmacy field led to ") + NameOf(now));
    const SubEntryValues shown = ReadSubEntry();
    SubEntryValues wanted;
    if (edit) {
      wanted.pharmacy = {name, block[0], block[1], block[2], block[3], block[4]};
      wanted.comments[0] = block[5];
      wanted.comments[1] = block[6];
    }
    if (shown.pharmacy != wanted.pharmacy || shown.comments[0] != wanted.comments[0] ||
        shown.comments[1] != wanted.comments[1])
      Fail("the sub-entry shows " + Describe(shown.pharmacy) + " where the call's pharmacy is " +
           Describe(wanted.pharmacy));
  });
}

// ---- The pharmacy sub-entry and the pick list ----------------------------------------------------

void Walker::StepSubEntry() {
  const bool edit = CellText(21, 1, kit::kScreenCols).find("Delete Record") != std::string::npos;
  const Shown below = edit ? Shown::kRxEdit : Shown::kRxEntry;
  switch (Pick({5, 1, 4, 3, 1, 1})) {
    case 0: return TypeSubEntryField();
    case 1:
      FiddleField(Form::kSubEntry, Uniform(0, kSubCommentsField));
      return ExpectScreens({Shown::kSubEntry}, "edit keys in a sub-entry field", false);
    case 2: return OpenPickList();
    case 3: return SaveSubEntry(edit);
    case 4: return RefusedKey(Shown::kSubEntry, {kit::kF3, kit::kF5, kit::kF10, kit::AltKey('X')});
    default:
      Press(kit::kEsc);
      return ExpectScreens({below}, "leave the sub-entry", false);
  }
}

void Walker::TypeSubEntryField() {
  const int field = Uniform(0, kSubCommentsField);
  TypeFormField(Form::kSubEntry, field, false);
  ExpectScreens({Shown::kSubEntry}, "type into sub-entry field " + std::to_string(field), false);
}

// F2: the directory in name order, or the notice that it is empty.
void Walker::OpenPickList() {
  Press(kit::kF2);
  pick_for_phone_ = false;
  Step("open the pick list", [this](Shown now) {
    if (model_.pharmacies.empty()) {
      ExpectMessage(now, kNoPharmacies, "the pick list on an empty directory", [this](Shown after) {
        if (after != Shown::kSubEntry) Fail(std::string("after the notice the walk is in ") + NameOf(after));
      });
      return;
    }
    if (now != Shown::kPickList) return Fail(std::string("F2 in the sub-entry led to ") + NameOf(now));
    if (TitleShown() != "Pharmacies") return Fail("the pick list's title bar reads \"" + TitleShown() + "\"");
    VerifyPharmacyPage(List::kPickList, 0);
  });
}

// Ctrl+Enter: the call takes the pharmacy block; in the entry screen a pharmacy whose
// phone is not in the directory yet joins it.
void Walker::SaveSubEntry(bool edit) {
  const SubEntryValues values = ReadSubEntry();
  Press(kit::kCtrlEnter);
  const Shown below = edit ? Shown::kRxEdit : Shown::kRxEntry;
  Step("save the sub-entry", [this, values, edit, below](Shown now) {
    if (now != below) return Fail(std::string("saving the sub-entry led to ") + NameOf(now));
    const FieldSpot& name_field = LayoutOf(Form::kPrescription)[kRxPharmacyField];
    if (StoredValue(name_field, ShownLine(name_field)) != values.pharmacy[0])
      return Fail("the call's pharmacy field does not show the sub-entry's pharmacy");
    const PharmacyBlock block = {values.pharmacy[1], values.pharmacy[2], values.pharmacy[3], values.pharmacy[4],
                                 values.pharmacy[5], values.comments[0], values.comments[1]};
    if (edit) {
      edit_block_ = block;
      return;
    }
    entry_block_ = block;
    model_.AddFromCall(values.pharmacy);
    CheckNow("after the sub-entry's pharmacy went to the directory");
  });
}

void Walker::StepPickList() {
  if (!VerifyPharmacyPage(List::kPickList, 0)) return;
  switch (Pick({4, 5, 1, 1})) {
    case 0: return MoveInList(List::kPickList, Shown::kPickList);
    case 1: return PickPharmacy();
    case 2: return RefusedKey(Shown::kPickList, {kit::CharKey('q'), kit::kF2, kit::kF5, kit::kTab});
    default:
      Press(kit::kEsc);
      return ExpectScreens({pick_for_phone_ ? Shown::kMainMenu : Shown::kSubEntry}, "leave the pick list", false);
  }
}

// Enter: the highlighted pharmacy fills the sub-entry, or (Phone Pharmacy) is dialled.
void Walker::PickPharmacy() {
  const ListPage page = ReadList(List::kPickList);
  const std::string row = page.current >= 0 ? page.rows[static_cast<std::size_t>(page.current)] : "";
  Press(kit::kEnter);
  ExpectPharmacyOpened(pick_for_phone_ ? Shown::kPhone : Shown::kSubEntry, row, list_offset_,
                       "pick the pharmacy of the row");
}

// ---- Lists -------------------------------------------------------------------------------------

// Keys that move the highlight and scroll the list; Ctrl+PgUp or Ctrl+PgDn last must
// show the first or the last entry highlighted.
void Walker::MoveInList(List list, Shown here) {
  static const std::vector<Key> kMoves = {kit::kUp,        kit::kDown,        kit::kPgUp,       kit::kPgDn,
                                          kit::kCtrlPgUp,  kit::kCtrlPgDn,    kit::kLeft,       kit::kRight,
                                          kit::kHome,      kit::kEnd,         kit::CharKey('+'), kit::CtrlKey('X'),
                                          kit::CtrlKey('E')};
  const int widest = list == List::kPatients ? kPatientScroll : kPharmacyScroll;
  Key last = kit::kNoKey;
  for (int i = Uniform(1, 4); i > 0; --i) {
    last = OneOf(kMoves);
    Press(last);
    if (last == kit::kLeft) list_offset_ = std::max(0, list_offset_ - 1);
    if (last == kit::kRight) list_offset_ = std::min(widest, list_offset_ + 1);
    if (last == kit::kHome) list_offset_ = 0;
    if (last == kit::kEnd) list_offset_ = widest;
  }
  const int edge = last == kit::kCtrlPgUp ? -1 : last == kit::kCtrlPgDn ? 1 : 0;
  Step("move in the list", [this, list, here, edge](Shown now) {
    if (now != here) return Fail(std::string("moving in the list led to ") + NameOf(now));
    if (list == List::kPatients) VerifyCallPage(edge);
    else VerifyPharmacyPage(list, edge);
  });
}

void Walker::StepPatientList(bool edit) {
  const Shown here = edit ? Shown::kPatientEditBrowser : Shown::kPatientBrowser;
  if (!VerifyCallPage(0)) return;
  switch (Pick({6, 4, 1, 1})) {
    case 0: return MoveInList(List::kPatients, here);
    case 1: return ChooseCall(edit);
    case 2: return RefusedKey(here, {kit::CharKey('a'), kit::kF2, kit::kF4, kit::kTab, kit::kIns});
    default: return Leave({Shown::kMainMenu}, "leave the list");
  }
}

// Enter: the call of the highlighted row in the view, or in the edit screen.
void Walker::ChooseCall(bool edit) {
  const ListPage page = ReadList(List::kPatients);
  const std::string row = page.current >= 0 ? page.rows[static_cast<std::size_t>(page.current)] : "";
  Press(kit::kEnter);
  if (edit) return ExpectCallInForm(row, list_offset_, "edit the call of the row");
  ExpectCallInView(row, list_offset_, "view the call of the row");
}

void Walker::StepPharmacyList(bool edit) {
  const Shown here = edit ? Shown::kPharmacyEditBrowser : Shown::kPharmacyBrowser;
  if (!VerifyPharmacyPage(List::kPharmacies, 0)) return;
  switch (Pick({5, 4, 1, 1})) {
    case 0: return MoveInList(List::kPharmacies, here);
    case 1: return ChoosePharmacy(edit);
    case 2: return RefusedKey(here, {kit::CharKey('a'), kit::kF2, kit::kF4, kit::kTab, kit::kIns});
    default: return Leave({Shown::kMainMenu}, "leave the list");
  }
}

void Walker::ChoosePharmacy(bool edit) {
  const ListPage page = ReadList(List::kPharmacies);
  const std::string row = page.current >= 0 ? page.rows[static_cast<std::size_t>(page.current)] : "";
  Press(kit::kEnter);
  ExpectPharmacyOpened(edit ? Shown::kPharmacyEdit : Shown::kPharmacyView, row, list_offset_,
                       "open the pharmacy of the row");
}

// A patient list shows the calls in name order: every row a call of the model, none
// twice, the page full as far as there are calls, no call left out between its first and
// last row.
bool Walker::VerifyCallPage(int edge) {
  if (list_offset_ != 0) return true;
  const ListPage page = ReadList(List::kPatients);
  std::vector<const Call*> shown;
  for (const std::string& row : page.rows) {
    const auto match = std::find_if(model_.calls.begin(), model_.calls.end(),
                                    [&](const Call& call) { return RowShows(List::kPatients, row, RowOf(call), 0); });
    if (match == model_.calls.end()) return Refute("the list shows a call no screen stored: \"" + row + "\"");
    if (std::find(shown.begin(), shown.end(), &*match) != shown.end())
      return Refute("the list shows a call twice: \"" + row + "\"");
    shown.push_back(&*match);
  }
  const std::size_t wanted = std::min<std::size_t>(model_.calls.size(), kPatientRows);
  if (shown.size() != wanted)
    return Refute("the list shows " + std::to_string(shown.size()) + " calls where there are " +
                std::to_string(wanted) + " to show");
  if (shown.empty()) return true;
  if (page.current < 0) return Refute("no row of the list is highlighted");
  for (std::size_t i = 1; i < shown.size(); ++i)
    if (KeyBelow(NameKey(*shown[i]), NameKey(*shown[i - 1])))
      return Refute("the list is not in name order at row " + std::to_string(i + 1));
  const std::string low = NameKey(*shown.front()), high = NameKey(*shown.back());
  for (const Call& call : model_.calls) {
    const std::string key = NameKey(call);
    if (KeyBelow(low, key) && KeyBelow(key, high) && std::find(shown.begin(), shown.end(), &call) == shown.end())
      return Refute("the list leaves out " + Describe(call));
  }
  const auto [first, last] = KeyRange(model_.calls, [](const Call& c) { return NameKey(c); });
  const std::string current = NameKey(*shown[static_cast<std::size_t>(page.current)]);
  if ((edge < 0 && current != first) || (edge > 0 && current != last))
    return Refute(std::string("Ctrl+") + (edge < 0 ? "PgUp" : "PgDn") + " did not highlight the " +
                (edge < 0 ? "first" : "last") + " call");
  return true;
}

// The same for a pharmacy list. Two pharmacies can show the same row (it keeps 24
// characters of the name, and the directory may hold a pharmacy twice), so a row stands
// for any pharmacy that shows it, and its key is known only within their keys.
bool Walker::VerifyPharmacyPage(List list, int edge) {
  if (list_offset_ != 0) return true;
  // A name of blanks with a character at its end shows as a blank row: such a page
  // cannot be read for what it holds.
  for (const Pharmacy& p : model_.pharmacies)
    if (Trimmed(RowOf(p).substr(0, 71)).empty()) return true;
  const ListPage page = ReadList(list);
  // What each pharmacy's row shows unscrolled, and how many pharmacies show each.
  const auto visible = [](const Pharmacy& p) {
    std::string row = RowOf(p).substr(0, 71);
    row.resize(71, ' ');
    return row;
  };
  std::map<std::string, int> rows_shown, rows_stored;
  for (const Pharmacy& p : model_.pharmacies) ++rows_stored[visible(p)];
  struct RowKeys {
    std::string low, high;  // the keys of the pharmacies the row may stand for
  };
  std::vector<RowKeys> shown;
  for (const std::string& row : page.rows) {
    if (++rows_shown[row] > rows_stored[row])
      return Refute(rows_stored[row] == 0 ? "the list shows a pharmacy not in the directory: \"" + row + "\""
                                          : "the list shows a pharmacy more often than the directory holds it: \"" +
                                                row + "\"");
    std::optional<RowKeys> keys;
    for (const Pharmacy& p : model_.pharmacies) {
      if (visible(p) != row) continue;
      const std::string key = NameKey(p);
      if (!keys) keys = RowKeys{key, key};
      keys->low = std::min(keys->low, key);
      keys->high = std::max(keys->high, key);
    }
    shown.push_back(*keys);
  }
  const std::size_t wanted = std::min<std::size_t>(model_.pharmacies.size(), kPharmacyRows);
  if (shown.size() != wanted)
    return Refute("the list shows " + std::to_string(shown.size()) + " pharmacies where there are " +
                  std::to_string(wanted) + " to show");
  if (shown.empty()) return true;
  if (page.current < 0) return Refute("no row of the list is highlighted");
  for (std::size_t i = 1; i < shown.size(); ++i)
    if (KeyBelow(shown[i].high, shown[i - 1].low))
      return Refute("the list is not in name order at row " + std::to_string(i + 1));
  // Every pharmacy whose key lies surely between the first and the last row is shown.
  const std::string& low = shown.front().high;
  const std::string& high = shown.back().low;
  std::map<std::string, int> inside;
  for (const Pharmacy& p : model_.pharmacies)
    if (KeyBelow(low, NameKey(p)) && KeyBelow(NameKey(p), high)) ++inside[visible(p)];
  for (const auto& [row, count] : inside)
    if (rows_shown[row] < count) return Refute("the list leaves out a pharmacy that shows as \"" + row + "\"");
  const auto [first, last] = KeyRange(model_.pharmacies, [](const Pharmacy& p) { return NameKey(p); });
  const RowKeys& current = shown[static_cast<std::size_t>(page.current)];
  if ((edge < 0 && current.low != first) || (edge > 0 && current.high != last))
    return Refute(std::string("Ctrl+") + (edge < 0 ? "PgUp" : "PgDn") + " did not highlight the " +
                  (edge < 0 ? "first" : "last") + " pharmacy");
  return true;
}

// The edit screen opened on the call of the row chosen (or of the view): a call of the
// model, shown as stored.
void Walker::ExpectCallInForm(const std::string& row, int offset, const std::string& how) {
  Step(how, [this, row, offset, how](Shown now) {
    if (now != Shown::kRxEdit) return Fail(how + " led to " + NameOf(now));
    const std::optional<int> serial = SerialInForm();
    const Call* call = serial ? model_.FindCall(*serial) : nullptr;
    if (call == nullptr) return Fail("the edit screen shows a call no screen stored");
    if (const std::string d = FormDifference(ReadPrescriptionForm(), *call); !d.empty())
      return Fail("the edit screen shows the call otherwise than stored: " + d);
    if (!row.empty() && !RowShows(List::kPatients, row, RowOf(*call), offset))
      return Fail("the edit screen opened " + Describe(*call) + ", not the call of the row chosen: \"" + row + "\"");
    editing_serial_ = *serial;
    edit_block_ = BlockOf(*call);
  });
}

const Call* Walker::CallShownInView() {
  const std::optional<int> serial = SerialInView();
  const Call* call = serial ? model_.FindCall(*serial) : nullptr;
  if (call == nullptr) {
    Fail("the patient view shows a call no screen stored");
    return nullptr;
  }
  if (const std::string d = PatientViewDifference(*call); !d.empty()) {
    Fail("the patient view shows the call otherwise than stored: " + d);
    return nullptr;
  }
  return call;
}

void Walker::ExpectCallInView(const std::string& row, int offset, const std::string& how) {
  Step(how, [this, row, offset, how](Shown now) {
    if (now != Shown::kPatientView) return Fail(how + " led to " + NameOf(now));
    const Call* call = CallShownInView();
    if (call == nullptr) return;
    if (!row.empty() && !RowShows(List::kPatients, row, RowOf(*call), offset))
      return Fail("the view opened " + Describe(*call) + ", not the call of the row chosen: \"" + row + "\"");
    viewed_serial_ = *SerialOf(*call);
    stepped_from_serial_ = 0;
  });
}

void Walker::ExpectPharmacyOpened(Shown wanted, const std::string& row, int offset, const std::string& how) {
  Step(how, [this, wanted, row, offset, how](Shown now) {
    if (now != wanted) return Fail(how + " led to " + NameOf(now));
    const Pharmacy shown = now == Shown::kPharmacyEdit ? ReadPharmacyForm()
                           : now == Shown::kPhone      ? ReadPhoneScreen()
                           : now == Shown::kSubEntry   ? ReadSubEntry().pharmacy
                                                       : ReadPharmacyView();
    if (model_.CountPharmacy(shown) == 0)
      return Fail(std::string(NameOf(now)) + " shows a pharmacy not in the directory: " + Describe(shown));
    if (!row.empty() && !RowShows(List::kPharmacies, row, RowOf(shown), offset))
      return Fail(std::string(NameOf(now)) + " shows " + Describe(shown) + ", not the pharmacy of the row chosen: \"" +
                  row + "\"");
    if (now == Shown::kPharmacyEdit) editing_pharmacy_ = shown;
    if (now == Shown::kPharmacyView) viewed_pharmacy_ = shown;
  });
}

// ---- The patient view ----------------------------------------------------------------------------

void Walker::StepPatientView() {
  switch (Pick({6, 3, 1, 1, 2})) {
    case 0: return StepCall(Chance(50));
    case 1: return EditShownCall();
    case 2: return PrintShownCall();
    case 3: return RefusedKey(Shown::kPatientView, {kit::kF6, kit::kEnter, kit::CharKey('a'), kit::kF10});
    default: return Leave({Shown::kPatientBrowser, Shown::kMainMenu}, "leave the view");
  }
}

// F2 or F3: the next or previous call in name order, wrapping at the ends; F2 then F3
// (or F3 then F2) comes back to the call it started from.
void Walker::StepCall(bool forward) {
  Press(forward ? kit::kF2 : kit::kF3);
  const int from = viewed_serial_;
  const int back_to = stepped_from_serial_ != 0 && stepped_forward_ != forward ? stepped_from_serial_ : 0;
  Step(forward ? "next call" : "previous call", [this, from, forward, back_to](Shown now) {
    if (now != Shown::kPatientView) return Fail(std::string("stepping in the view led to ") + NameOf(now));
    const Call* call = CallShownInView();
    const Call* old = model_.FindCall(from);
    if (call == nullptr) return;
    if (old == nullptr) return Fail("the walk lost the call it viewed");
    const int serial = *SerialOf(*call);
    if (back_to != 0 && serial != back_to) return Fail("stepping back did not return to the call stepped from");
    if (model_.calls.size() > 1 && serial == from) return Fail("the view did not move");
    const auto [first, last] = KeyRange(model_.calls, [](const Call& c) { return NameKey(c); });
    const std::string before = forward ? NameKey(*old) : NameKey(*call);
    const std::string after = forward ? NameKey(*call) : NameKey(*old);
    if (KeyBelow(after, before)) {
      if (before != last || after != first) return Fail("the view stepped to a call out of name order");
    } else {
      for (const Call& c : model_.calls)
        if (KeyBelow(before, NameKey(c)) && KeyBelow(NameKey(c), after))
          return Fail("the view stepped over " + Describe(c));
    }
    stepped_from_serial_ = from;
    stepped_forward_ = forward;
    viewed_serial_ = serial;
  });
}

void Walker::EditShownCall() {
  Press(kit::kF4);
  ExpectCallInForm("", 0, "edit the call shown");
}

// F5: the call's report on the printer, the view as it was.
void Walker::PrintShownCall() {
  const Call* call = model_.FindCall(viewed_serial_);
  if (call == nullptr) return Fail("the walk lost the call it views");
  const std::vector<std::vector<Call>> printed = {{*call}};
  const std::string before = console_.Dump();
  Press(kit::kF5);
  Step("print the call shown", [this, printed, before](Shown now) {
    if (now != Shown::kPatientView || console_.Dump() != before) return Fail("printing from the view changed it");
    ExpectPrinted(printed, "the view's print");
  });
}

// ---- Pharmacy forms, view and phone ----------------------------------------------------------------

void Walker::StepPharmacyForm(bool edit) {
  const Shown here = edit ? Shown::kPharmacyEdit : Shown::kPharmacyEntry;
  switch (Pick({8, 2, 5, edit ? 2 : 0, 1, 2})) {
    case 0: {
      const int field = Uniform(0, kPharmacyFieldCount - 1);
      TypeFormField(Form::kPharmacy, field, edit);
      return ExpectScreens({here}, "type into pharmacy field " + std::to_string(field), false);
    }
    case 1:
      FiddleField(Form::kPharmacy, Uniform(0, kPharmacyFieldCount - 1));
      return ExpectScreens({here}, "edit keys in a pharmacy field", false);
    case 2: return SavePharmacy(edit);
    case 3: return DeletePharmacy();
    case 4: return RefusedKey(here, {kit::kF3, kit::kF5, kit::kF9, kit::AltKey('X')});
    default:
      return Leave({Shown::kMainMenu}, edit ? "leave the pharmacy edit screen" : "leave the pharmacy entry");
  }
}

// Ctrl+Enter: a pharmacy without a name is refused with a notice; otherwise a new one is
// stored (the form empties) or the one edited is changed (its view follows).
void Walker::SavePharmacy(bool edit) {
  const Shown here = edit ? Shown::kPharmacyEdit : Shown::kPharmacyEntry;
  const Pharmacy typed = ReadPharmacyForm();
  const Pharmacy old = editing_pharmacy_;
  Press(kit::kCtrlEnter);
  Step(edit ? "save the pharmacy" : "save the new pharmacy", [this, typed, old, edit, here](Shown now) {
    if (typed[0].empty()) {
      ExpectMessage(now, kNameNeeded, "saving a pharmacy without a name", [this, here](Shown after) {
        if (after != here) Fail(std::string("after the notice the walk is in ") + NameOf(after));
      });
      return;
    }
    if (edit) {
      if (now != Shown::kPharmacyView) return Fail(std::string("saving the pharmacy led to ") + NameOf(now));
      if (ReadPharmacyView() != typed) return Fail("the view after the save shows other values than saved");
      if (!model_.ReplacePharmacy(old, typed)) return Fail("the walk lost the pharmacy it edited");
      viewed_pharmacy_ = typed;
      return CheckNow("after a pharmacy was changed");
    }
    if (now != Shown::kPharmacyEntry) return Fail(std::string("saving a new pharmacy led to ") + NameOf(now));
    if (ReadPharmacyForm() != Pharmacy{}) return Fail("the form after a save is not empty (was it stored?)");
    model_.pharmacies.push_back(typed);
    CheckNow("after a new pharmacy was saved");
  });
}

// F2 in the pharmacy edit screen: the pharmacy opened is deleted; the main menu follows.
void Walker::DeletePharmacy() {
  Press(kit::kF2);
  const Pharmacy old = editing_pharmacy_;
  Step("delete the pharmacy", [this, old](Shown now) {
    if (now != Shown::kMainMenu) return Fail(std::string("deleting a pharmacy led to ") + NameOf(now));
    if (!model_.RemovePharmacy(old)) return Fail("the walk lost the pharmacy it deleted");
    CheckNow("after a pharmacy was deleted");
  });
}

void Walker::StepPharmacyView() {
  switch (Pick({6, 3, 1, 2})) {
    case 0: return StepPharmacy(Chance(50));
    case 1: return ModifyShownPharmacy();
    case 2: return RefusedKey(Shown::kPharmacyView, {kit::kF5, kit::kEnter, kit::CharKey('a')});
    default:
      return Leave({Shown::kPharmacyBrowser, Shown::kMainMenu}, "leave the pharmacy view");
  }
}

// F2 or F3: the next or previous pharmacy in name order, wrapping at the ends.
void Walker::StepPharmacy(bool forward) {
  Press(forward ? kit::kF2 : kit::kF3);
  const Pharmacy from = viewed_pharmacy_;
  Step(forward ? "next pharmacy" : "previous pharmacy", [this, from, forward](Shown now) {
    if (now != Shown::kPharmacyView) return Fail(std::string("stepping in the view led to ") + NameOf(now));
    const Pharmacy shown = ReadPharmacyView();
    if (model_.CountPharmacy(shown) == 0) return Fail("the view stepped to a pharmacy not in the directory");
    const auto [first, last] = KeyRange(model_.pharmacies, [](const Pharmacy& p) { return NameKey(p); });
    const std::string before = forward ? NameKey(from) : NameKey(shown);
    const std::string after = forward ? NameKey(shown) : NameKey(from);
    if (KeyBelow(after, before)) {
      if (before != last || after != first) return Fail("the view stepped to a pharmacy out of name order");
    } else {
      for (const Pharmacy& p : model_.pharmacies)
        if (KeyBelow(before, NameKey(p)) && KeyBelow(NameKey(p), after))
          return Fail("the view stepped over " + Describe(p));
    }
    viewed_pharmacy_ = shown;
  });
}

void Walker::ModifyShownPharmacy() {
  Press(kit::kF4);
  const Pharmacy shown = viewed_pharmacy_;
  Step("modify the pharmacy shown", [this, shown](Shown now) {
    if (now != Shown::kPharmacyEdit) return Fail(std::string("F4 in the pharmacy view led to ") + NameOf(now));
    if (ReadPharmacyForm() != shown) return Fail("the edit screen shows another pharmacy than the view");
    editing_pharmacy_ = shown;
  });
}

void Walker::StepPhone() {
  if (Chance(35)) return Dial();
  Press(kit::kEsc);
  Step("leave the phone screen", [this](Shown now) {
    NewBytes(kWalkModemFile, modem_seen_);  // the hang-up
    if (now != Shown::kRxEntry && now != Shown::kMainMenu)
      Fail(std::string("leaving the phone screen led to ") + NameOf(now));
  });
}

// F2: the modem is reset and dials the number shown, which the screen says it dials.
void Walker::Dial() {
  const Pharmacy shown = ReadPhoneScreen();
  Press(kit::kF2);
  Step("dial", [this, shown](Shown now) {
    if (now != Shown::kPhone) return Fail(std::string("dialling led to ") + NameOf(now));
    if (!PhoneScreenShowsDialing(shown[5])) return Fail("the phone screen does not show the number dialled");
    const std::string sent = NewBytes(kWalkModemFile, modem_seen_);
    if (sent.rfind("ATZ\r\nATDT", 0) != 0 || sent.size() < 11 || sent.substr(sent.size() - 2) != "\r\n")
      return Fail("the modem was sent \"" + sent + "\"");
    if (const std::optional<std::string> digits = DialedDigits(shown[5]);
        digits && sent != "ATZ\r\nATDT" + *digits + "\r\n")
      Fail("the modem was sent \"" + sent + "\" to dial " + shown[5]);
  });
}

// ---- Search and print -------------------------------------------------------------------------------

// After "nothing found" the form is shown again, every field cleared, the cursor at the
// start of the field it is in: what the user types next is the whole of a new criterion.
void Walker::ExpectCriteriaFormAgain(Shown shown, Form form, const std::string& how) {
  after_message_ = [this, shown, form, how](Shown after) {
    if (after != shown) return Fail("after " + how + " the walk is in " + NameOf(after));
    const std::vector<std::string> criteria = ReadCriteria(form);
    for (std::size_t i = 0; i < criteria.size(); ++i)
      if (!criteria[i].empty() && criteria[i] != kBlankDate)
        return Fail("after " + how + " field " + std::to_string(i) + " still shows \"" + criteria[i] + "\"");
    const int field = FieldAtCursor(form);
    if (field < 0 || !CursorAtStartOf(form, field))
      Fail("after " + how + " the cursor does not stand at the start of the field");
  };
}

void Walker::StepSearch() {
  if (RecoverInvalidField(Form::kSearch, Shown::kSearch)) return;
  switch (Pick({6, 1, 5, 1, 1})) {
    case 0:
      TypeFormField(Form::kSearch, Uniform(0, 2), false);
      return ExpectScreens({Shown::kSearch}, "type a search criterion", false);
    case 1:
      FiddleField(Form::kSearch, Uniform(0, 2));
      return ExpectScreens({Shown::kSearch}, "edit keys in a criterion", false);
    case 2: return FindRecord();
    case 3: return RefusedKey(Shown::kSearch, {kit::kF2, kit::kF3, kit::kF5, kit::AltKey('X')});
    default: return Leave({Shown::kMainMenu}, "leave the search");
  }
}

// Ctrl+Enter: by the last name if one is given, else by the pharmacy name, else by the
// date: the first record not below it in its view, or the notice that there is none.
void Walker::FindRecord() {
  const std::vector<std::string> criteria = ReadCriteria(Form::kSearch);
  const std::string &name = criteria[0], &pharmacy = criteria[1], &date = criteria[2];
  Press(kit::kCtrlEnter);
  if (name.empty() && pharmacy.empty() && (date.empty() || date == kBlankDate))
    return ExpectSame(Shown::kSearch, "find with every criterion empty");
  if (name.empty() && !pharmacy.empty()) {
    const std::vector<Pharmacy> found = FirstNotBelow(model_.pharmacies, records::UpperText(records::FitText(pharmacy, 25)),
                                                      [](const Pharmacy& p) { return NameKey(p); });
    Step("find a pharmacy by name", [this, found](Shown now) {
      if (found.empty()) {
        if (ExpectMessage(now, kNoRecords, "a pharmacy search that finds nothing", nullptr))
          ExpectCriteriaFormAgain(Shown::kSearch, Form::kSearch, "a search that found nothing");
        return;
      }
      if (now != Shown::kPharmacyView) return Fail(std::string("a pharmacy search led to ") + NameOf(now));
      const Pharmacy shown = ReadPharmacyView();
      if (std::find(found.begin(), found.end(), shown) == found.end())
        return Fail("the search shows " + Describe(shown) + ", not the first pharmacy not below the name typed");
      viewed_pharmacy_ = shown;
    });
    return;
  }
  const bool by_name = !name.empty();
  const std::vector<Call> found =
      by_name ? FirstNotBelow(model_.calls, records::UpperText(records::FitText(name, 15)),
                              [](const Call& c) { return NameKey(c); })
              : FirstNotBelow(model_.calls, date, [](const Call& c) { return DateKey(c); });
  const std::string nothing = by_name ? kNoMatch : kNoRecords;
  Step(by_name ? "find a call by name" : "find a call by date", [this, found, nothing](Shown now) {
    if (found.empty()) {
      if (ExpectMessage(now, nothing, "a search that finds nothing", nullptr))
        ExpectCriteriaFormAgain(Shown::kSearch, Form::kSearch, "a search that found nothing");
      return;
    }
    if (now != Shown::kPatientView) return Fail(std::string("a search that finds a call led to ") + NameOf(now));
    const Call* call = CallShownInView();
    if (call == nullptr) return;
    if (std::find(found.begin(), found.end(), *call) == found.end())
      return Fail("the search shows " + Describe(*call) + ", not the first call not below the criterion");
    viewed_serial_ = *SerialOf(*call);
    stepped_from_serial_ = 0;
  });
}

bool Walker::ExpectPrinted(const std::vector<std::vector<Call>>& alternatives, const std::string& how) {
  std::vector<std::string> printed = SplitReports(NewBytes(kWalkPrinterFile, printer_seen_));
  std::sort(printed.begin(), printed.end());
  for (const std::vector<Call>& calls : alternatives) {
    std::vector<std::string> reports;
    for (const Call& call : calls) reports.push_back(screens::CallReport(RecordOf(call)));
    std::sort(reports.begin(), reports.end());
    if (reports == printed) return true;
  }
  Fail(how + " printed " + std::to_string(printed.size()) + " reports, not those of the calls it should have");
  return false;
}

void Walker::StepPrint() {
  if (RecoverInvalidField(Form::kPrint, Shown::kPrint)) return;
  switch (Pick({5, 2, 1, 5, 1, 1})) {
    case 0:
      TypeFormField(Form::kPrint, Uniform(0, 2), false);
      return ExpectScreens({Shown::kPrint}, "type a print criterion", false);
    case 1: return TypePeriod();
    case 2:
      FiddleField(Form::kPrint, Uniform(0, 2));
      return ExpectScreens({Shown::kPrint}, "edit keys in a criterion", false);
    case 3: return PrintCalls();
    case 4: return RefusedKey(Shown::kPrint, {kit::kF2, kit::kF3, kit::kF5, kit::AltKey('X')});
    default: return Leave({Shown::kMainMenu}, "leave the print screen");
  }
}

// No name, and both dates of a period.
void Walker::TypePeriod() {
  GoToField(Form::kPrint, 0);
  Press(kit::CtrlKey('Y'));
  static const std::vector<std::string> kFrom = {"01/01/93", "01/05/93", "06/01/93", "12/30/92", "02/28/94"};
  static const std::vector<std::string> kTo = {"01/05/93", "12/31/94", "06/30/93", "01/31/93", "01/04/93"};
  Press({kit::kTab, kit::CtrlKey('Y')});
  Type(OneOf(kFrom));
  Press({kit::kTab, kit::CtrlKey('Y')});
  Type(OneOf(kTo));
  ExpectScreens({Shown::kPrint}, "type a period", false);
}

// Ctrl+Enter: by the last name if one is given (every call of that name key), else from a
// date (the first call not below it), else a period (every call in it); or the notice
// that there is nothing, after which the form starts again (or, for a name that finds
// another name, the menu follows).
void Walker::PrintCalls() {
  const std::vector<std::string> criteria = ReadCriteria(Form::kPrint);
  const std::string& name = criteria[0];
  const bool from_given = criteria[1] != kBlankDate, to_given = criteria[2] != kBlankDate;
  Press(kit::kCtrlEnter);
  const auto nothing = [this](Shown now, const std::string& what) {
    if (ExpectMessage(now, kNoSuchRecord, what, nullptr))
      ExpectCriteriaFormAgain(Shown::kPrint, Form::kPrint, "a print that found nothing");
  };
  if (!name.empty()) {
    const std::string key = records::UpperText(records::FitText(name, 15));
    const std::vector<Call> found = FirstNotBelow(model_.calls, key, [](const Call& c) { return NameKey(c); });
    const bool same_name = !found.empty() && NameKey(found.front()) == key;
    Step("print by name", [this, found, same_name, nothing](Shown now) {
      if (found.empty()) return nothing(now, "printing a name after every name stored");
      if (!same_name) {
        ExpectMessage(now, kNoSuchRecord, "printing a name not stored", [this](Shown after) {
          if (after != Shown::kMainMenu) Fail(std::string("after the notice the walk is in ") + NameOf(after));
        });
        return;
      }
      if (now != Shown::kMainMenu) return Fail(std::string("printing by name led to ") + NameOf(now));
      if (ExpectPrinted({found}, "printing by name")) CheckNow("after printing");
    });
    return;
  }
  if (from_given && !to_given) {
    const std::vector<Call> found = FirstNotBelow(model_.calls, criteria[1], [](const Call& c) { return DateKey(c); });
    Step("print from a date", [this, found, nothing](Shown now) {
      if (found.empty()) return nothing(now, "printing from a date after every call");
      if (now != Shown::kMainMenu) return Fail(std::string("printing from a date led to ") + NameOf(now));
      std::vector<std::vector<Call>> one_of;
      for (const Call& c : found) one_of.push_back({c});
      if (ExpectPrinted(one_of, "printing from a date")) CheckNow("after printing");
    });
    return;
  }
  if (!from_given) return ExpectSame(Shown::kPrint, "print with nothing to print by");
  const auto first = kit::DateValue("01/01/93", "mm/dd/yy");
  const auto from = kit::DateValue(criteria[1], "mm/dd/yy"), to = kit::DateValue(criteria[2], "mm/dd/yy");
  std::vector<Call> period;
  if (from && to && *from >= *first && *to >= *first && *to >= *from)
    for (const Call& c : model_.calls)
      if (const auto day = kit::DateValue(c[kCallDate], "mm/dd/yy"); day && *day >= *from && *day <= *to)
        period.push_back(c);
  Step("print a period", [this, period, nothing](Shown now) {
    if (period.empty()) return nothing(now, "printing a period without calls");
    if (now != Shown::kMainMenu) return Fail(std::string("printing a period led to ") + NameOf(now));
    if (ExpectPrinted({period}, "printing a period")) CheckNow("after printing");
  });
}

}  // namespace velmora::shell::testing
