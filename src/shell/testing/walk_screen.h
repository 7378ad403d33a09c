// What the screen walk sees: which screen is up, and the values its fields, rows and
// windows show, read from the kit's cell buffer as a user reads the terminal. The
// layouts here are the places where each screen shows what it shows; a value is read
// as the form would store it (a form drops the blanks and picture literals after the
// last character typed, except in the date fields that keep their full length).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/testing/walk_model.h"

namespace velmora::shell::testing {

enum class Shown {
  kUnknown,
  kMainMenu,
  kRebuildMenu,  // the main menu with its rebuild sub-menu open
  kMessage,
  kRxEntry,      // the prescription form of Enter Rx
  kRxEdit,       // the same form in the patient edit screen
  kSubEntry,     // the pharmacy sub-entry over either
  kPickList,
  kPatientBrowser,
  kPatientEditBrowser,
  kPatientView,
  kPharmacyEntry,
  kPharmacyEdit,
  kPharmacyBrowser,
  kPharmacyEditBrowser,
  kPharmacyView,
  kPhone,
  kSearch,
  kPrint,
  kRebuildPatients,
  kRebuildPharmacies,
  kHelp,  // the help window over any of them
};
const char* NameOf(Shown shown);
// The name the help of a screen goes by ("Prescription Entry"), "" for none.
const char* HelpNameOf(Shown shown);

// The screen on top, from its frame texts.
Shown Recognize();

// The text of cells as CP437 bytes, and with trailing blanks dropped.
std::string CellText(int row, int col, int count);
std::string Trimmed(std::string text);

// ---- Forms ---------------------------------------------------------------------------

enum class FieldKind { kText, kDate, kTime, kLines };

struct FieldSpot {
  int row, col;         // screen position of the field's first cell
  std::string picture;  // of one line
  int lines = 1;
  FieldKind kind = FieldKind::kText;
  bool trimmed = true;  // stored up to the last character typed
  int Width() const { return static_cast<int>(picture.size()); }
};

enum class Form { kPrescription, kSubEntry, kPharmacy, kSearch, kPrint };
const std::vector<FieldSpot>& LayoutOf(Form form);

// Prescription form field numbers.
inline constexpr int kRxDateField = 0, kRxTimeField = 1, kRxLastField = 2, kRxFirstField = 3, kRxCommentsField = 11,
                     kRxPharmacyField = 15;
// Sub-entry: Name .. Phone, then the two comment lines.
inline constexpr int kSubCommentsField = 6;

// Line `line` of a field as shown (the picture's length), and as the form stores it.
std::string ShownLine(const FieldSpot& field, int line = 0);
std::string StoredValue(const FieldSpot& field, const std::string& shown);
// True when leaving the field would be refused: a date or time that is not one.
bool ShowsInvalid(const FieldSpot& field);
// The field the cursor stands in, or -1.
int FieldAtCursor(Form form);
// True when the cursor stands on the first cell of field `field`, line 0.
bool CursorAtStartOf(Form form, int field);

// The prescription form as it would be stored; the pharmacy block beyond its name is
// left empty (the form does not show it).
Call ReadPrescriptionForm();
// The sub-entry: the pharmacy's six fields and its two comment lines.
struct SubEntryValues {
  Pharmacy pharmacy;
  std::string comments[2];
};
SubEntryValues ReadSubEntry();
Pharmacy ReadPharmacyForm();
// The search form: last name, pharmacy name, date (as stored: "  /  /  " when blank).
std::vector<std::string> ReadCriteria(Form form);

// ---- Views and windows -----------------------------------------------------------------

// Where the patient view shows `call` differently, or "" when it shows it exactly.
std::string PatientViewDifference(const Call& call);
// The serial the patient view's name shows, and the one of the prescription form.
std::optional<int> SerialInView();
std::optional<int> SerialInForm();
// The pharmacy the pharmacy view or the phone screen shows.
Pharmacy ReadPharmacyView();
Pharmacy ReadPhoneScreen();
bool PhoneScreenShowsDialing(const std::string& phone);
// The text of the message window, and the rebuild screen's outcome line.
std::string MessageText();
std::string RebuildOutcome();

// ---- Browsers ------------------------------------------------------------------------

enum class List { kPatients, kPharmacies, kPickList };
struct ListPage {
  std::vector<std::string> rows;  // the rows holding an entry, as shown (content width)
  int current = -1;               // the highlighted one
};
ListPage ReadList(List list);
// True when `shown` is `row` (a row builder's line) scrolled by `offset` columns.
bool RowShows(List list, const std::string& shown, const std::string& row, int offset);
std::string RowOf(const Call& call);
std::string RowOf(const Pharmacy& pharmacy);

// ---- Main menu -----------------------------------------------------------------------

// Problems of the main menu's screen: the title bar reading other than "Velmora", or
// anything but the background (or console output) beside the menu.
std::vector<std::string> MainMenuScreenProblems();

}  // namespace velmora::shell::testing
