/*
 * Turns the kit's cell buffer back into what a user would see: it names the screen on top from its
 * frame texts, then reads fields, views, windows and list rows at fixed places. Tables carry those
 * places, and CellText takes nearly every value out of the buffer for the readers. Form readers
 * pass the shown text through StoredValue to get what the form would store, while the view and row
 * functions go the other way and compare expected text with the cells. Nothing here draws or
 * remembers the screen, so a result describes the buffer at the moment of the call. The readers do
 * not check which screen is up; Recognize has to settle that first, or they return whatever text
 * lies at those places.
 */
#include "shell/testing/walk_screen.h"

#include <algorithm>

#include "kit/kit.h"
#include "screens/patient/patient_screens.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::shell::testing {

using namespace kit::literals;

namespace {

// Searches the whole row, so a marker matches at whatever column its frame puts it. The cells hold
// CP437 bytes, which is why markers with line-drawing characters need the _cp literal and plain
// ASCII ones do not.
bool RowHas(int row, std::string_view marker) {
  return CellText(row, 1, kit::kScreenCols).find(marker) != std::string::npos;
}

// A picture's length is also its field's width on the screen, so a changed picture moves the end
// of the field. LayoutOf copies these strings on its first call; calling it from another file's
// static initializer could find them not yet constructed.
const std::string kX15(15, 'x'), kX25(25, 'x'), kX30(30, 'x');
const std::string kZipPicture = "99999-9999", kPhonePicture = "(999) 999-9999", kDatePicture = "mm/dd/yy",
                  kTimePicture = "hh:mm te";

// Tells the cells a user types into from the picture's literals. The same letter depends on the
// kind: 'd' is a slot in a date but not in a time, and the slashes, colons and brackets are slots
// in none.
bool IsSlot(FieldKind kind, char p) {
  switch (kind) {
    case FieldKind::kDate: return p == 'm' || p == 'd' || p == 'y';
    case FieldKind::kTime: return p == 'h' || p == 'm' || p == 's' || p == 't' || p == 'e';
    default: return p == 'x' || p == '9';
  }
}

// Keeps the literals and blanks the slots: "mm/dd/yy" gives "  /  /  ".
std::string BlankShown(const FieldSpot& field) {
  std::string blank = field.picture;
  for (char& c : blank)
    if (IsSlot(field.kind, c)) c = ' ';
  return blank;
}

// Screen rows and columns of the pharmacy's six values where a window shows them at
// the pharmacy form's interior places (2,10), (3,13), (4,10), (5,11), (5,27), (6,11).
Pharmacy ReadPharmacyAt(int top, int left) {
  constexpr struct {
    int row, col, width;
  } kSpots[kPharmacyFieldCount] = {{2, 10, 25}, {3, 13, 30}, {4, 10, 30}, {5, 11, 2}, {5, 27, 10}, {6, 11, 14}};
  Pharmacy pharmacy;
  for (int i = 0; i < kPharmacyFieldCount; ++i) {
    const auto& spot = kSpots[i];
    // Places and window origin both count from 1, hence the two subtractions. With the origin (8,
    // 19), the name at (2, 10) is read from screen row 9, column 28.
    pharmacy[static_cast<std::size_t>(i)] = Trimmed(CellText(top + spot.row - 1, left + spot.col - 1, spot.width));
  }
  return pharmacy;
}

// Where a list's content lies on the screen. A row is row_width long but shows only width columns,
// so the difference is how far it scrolls (70 - 58 = 12 for patients). The attribute in current
// marks the highlighted row.
struct ListPlace {
  int left, top, width, height, row_width;
  uint8_t normal, current;
};
// The pharmacy browser and the pick list share place and size and differ in colours alone.
// RowShows gives the same answer for either, but ReadList needs the right one to find the
// highlight.
ListPlace PlaceOf(List list) {
  switch (list) {
    case List::kPatients: return {10, 5, 58, 16, 70, 0x9E, 0xF1};
    case List::kPharmacies: return {5, 5, 71, 11, 80, 0x9E, 0xF1};
    case List::kPickList: return {5, 5, 71, 11, 80, 0x4F, 0x3E};
  }
  return {};
}

}  // namespace

// The texts carry their article because callers join them into failure sentences such as "F1 led
// to the help".
const char* NameOf(Shown shown) {
  switch (shown) {
    case Shown::kUnknown: return "an unknown screen";
    case Shown::kMainMenu: return "the main menu";
    case Shown::kRebuildMenu: return "the rebuild sub-menu";
    case Shown::kMessage: return "a message";
    case Shown::kRxEntry: return "the prescription entry form";
    case Shown::kRxEdit: return "the patient edit form";
    case Shown::kSubEntry: return "the pharmacy sub-entry";
    case Shown::kPickList: return "the pharmacy pick list";
    case Shown::kPatientBrowser: return "the patient browser";
    case Shown::kPatientEditBrowser: return "the patient edit browser";
    case Shown::kPatientView: return "the patient view";
    case Shown::kPharmacyEntry: return "the pharmacy entry form";
    case Shown::kPharmacyEdit: return "the pharmacy edit form";
    case Shown::kPharmacyBrowser: return "the pharmacy browser";
    case Shown::kPharmacyEditBrowser: return "the pharmacy edit browser";
    case Shown::kPharmacyView: return "the pharmacy view";
    case Shown::kPhone: return "the phone screen";
    case Shown::kSearch: return "the search form";
    case Shown::kPrint: return "the print form";
    case Shown::kRebuildPatients: return "the patient rebuild screen";
    case Shown::kRebuildPharmacies: return "the pharmacy rebuild screen";
    case Shown::kHelp: return "the help";
  }
  return "?";
}

// The walk compares these with the name of the help on screen, so they must match it exactly. A
// browser and its edit twin share one help.
const char* HelpNameOf(Shown shown) {
  switch (shown) {
    case Shown::kMainMenu: return "Main Menu";
    case Shown::kRebuildMenu: return "Rebuild Database";
    case Shown::kMessage: return "Message";
    case Shown::kRxEntry: return "Prescription Entry";
    case Shown::kRxEdit: return "Patient Edit";
    case Shown::kSubEntry: return "Pharmacy of the Call";
    case Shown::kPickList: return "Pharmacies";
    case Shown::kPatientBrowser:
    case Shown::kPatientEditBrowser: return "Patient Records";
    case Shown::kPatientView: return "Patient Information";
    case Shown::kPharmacyEntry: return "Pharmacy Entry";
    case Shown::kPharmacyEdit: return "Pharmacy Edit";
    case Shown::kPharmacyBrowser:
    case Shown::kPharmacyEditBrowser: return "Pharmacy Records";
    case Shown::kPharmacyView: return "Pharmacy Information";
    case Shown::kPhone: return "Phone Pharmacy";
    case Shown::kSearch: return "Database Search";
    case Shown::kPrint: return "Print";
    case Shown::kRebuildPatients: return "Rebuild Patient Files";
    case Shown::kRebuildPharmacies: return "Rebuild Pharmacy Files";
    case Shown::kUnknown:
    case Shown::kHelp: return "";
  }
  return "";
}

// Gives one byte per cell, so positions in the string map straight to columns. Each column goes to
// At as it is; the caller has to keep the range within the row.
std::string CellText(int row, int col, int count) {
  std::string text;
  for (int c = col; c < col + count; ++c) text += static_cast<char>(kit::TheScreen().At(row, c).ch);
  return text;
}

// The byte 0xFF counts as a blank too. The cast is needed where char is signed, since 0xFF would
// then compare as -1. Leading blanks stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || static_cast<uint8_t>(text.back()) == 0xFF)) text.pop_back();
  return text;
}

// The first match wins, because the frame of a covered screen can still be visible around the
// window on top. A new window must be tested before every screen it can cover. A title whose
// bottom line is not recognized gives kUnknown instead of a guess.
Shown Recognize() {
  // Topmost first: the help covers any screen, the message window any but the help, the
  // pick list and the phone screen cover the forms they are opened from, the sub-entry
  // the prescription form. The help's frame stands higher the more lines it has.
  for (int row = 2; row <= 10; ++row)
    if (RowHas(row, "┤ Help: "_cp)) return Shown::kHelp;
  if (RowHas(9, "┤ Message ├"_cp)) return Shown::kMessage;
  // The pharmacy view has this same title on the same row, so the bottom line decides. This test
  // has to stay ahead of the view's, which looks at the title alone.
  if (RowHas(7, "┤ Pharmacy Information ├"_cp) && RowHas(16, "┤ <F2>: Phone Pharmacy   <ESC>: Exit ├"_cp))
    return Shown::kPhone;
  if (RowHas(4, "╡ Pharmacy Records ╞"_cp)) {
    if (RowHas(16, "╡ <Enter> : Select Record  <ESC) : Exit ╞"_cp)) return Shown::kPickList;
    if (RowHas(16, "╡ <Enter> : View Record  <ESC) : Exit ╞"_cp)) return Shown::kPharmacyBrowser;
    if (RowHas(16, "╡ <ENTER>:View Edit/View Record  <ESC>:Exit ╞"_cp)) return Shown::kPharmacyEditBrowser;
    return Shown::kUnknown;
  }
  // Markers are compared byte for byte, spelling included. This one comes before the prescription
  // form's test because that form's title would match as well while the sub-entry lies over it.
  if (RowHas(6, "┤ Pharamacy Information ├"_cp)) return Shown::kSubEntry;
  // The double-line ends of this title set the two pharmacy forms apart from the view, whose title
  // has the same words on the same row between single-line ends.
  if (RowHas(7, "╡ Pharmacy Information ╞"_cp)) {
    if (RowHas(15, "┤ <CTL><ENTER>: Save   <ESC>: Exit ├"_cp)) return Shown::kPharmacyEntry;
    if (RowHas(15, "┤ <CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape ├"_cp)) return Shown::kPharmacyEdit;
    return Shown::kUnknown;
  }
  if (RowHas(7, "┤ Pharmacy Information ├"_cp)) return Shown::kPharmacyView;
  if (RowHas(3, "┤ Patient Information ├"_cp)) return Shown::kPatientView;
  if (RowHas(4, "┤ Patient Records ├"_cp) && RowHas(21, "┤ <Enter>: View Record  <ESC>: Exit ├"_cp))
    return Shown::kPatientBrowser;
  if (RowHas(4, "╡ Patient Records ╞"_cp) && RowHas(21, "╡ <Enter> : Edit/View Record  <ESC) : Exit ╞"_cp))
    return Shown::kPatientEditBrowser;
  if (RowHas(3, "╡ Velmora ╞"_cp)) {
    if (RowHas(21, "<F2>: Delete Record"_cp)) return Shown::kRxEdit;
    if (RowHas(21, "<F2>: Phone Pharmacy"_cp)) return Shown::kRxEntry;
    return Shown::kUnknown;
  }
  if (RowHas(4, "┤ Database Search ├"_cp)) return Shown::kSearch;
  if (RowHas(6, "┤ Print ├"_cp)) return Shown::kPrint;
  if (RowHas(7, "┤ Rebuild Patient Files ├"_cp)) return Shown::kRebuildPatients;
  if (RowHas(7, "┤ Rebuild Pharmacy Files ├"_cp)) return Shown::kRebuildPharmacies;
  // The main menu's frame stays up while its sub-menu is open, so the sub-menu shows only by its
  // item text on row 21.
  if (RowHas(3, "┤ Main Menu ├"_cp)) return RowHas(21, "Rebuild Patient Files") ? Shown::kRebuildMenu : Shown::kMainMenu;
  return Shown::kUnknown;
}

// An entry's index is its field number, used by the kRx and kSub constants and by the readers that
// loop over a form, so entries may not be reordered alone. In the prescription form, entries 11 to
// 14 are the comments and the three prescriptions, and 15 is the pharmacy name. The tables are
// static, so returned references stay valid.
const std::vector<FieldSpot>& LayoutOf(Form form) {
  static const std::vector<FieldSpot> kPrescription = {
      {5, 11, kDatePicture, 1, FieldKind::kDate, false},
      {5, 30, kTimePicture, 1, FieldKind::kTime},
      {6, 13, kX15},
      {7, 13, kX15},
      {8, 12, "x"},
      {9, 14, kX30},
      {10, 11, kX30},
      {11, 12, "xx"},
      {11, 26, kZipPicture},
      {12, 17, kPhonePicture},
      {13, 17, kPhonePicture},
      {14, 15, kX25, 4, FieldKind::kLines},
      {5, 54, kX25, 4, FieldKind::kLines},
      {10, 54, kX25, 4, FieldKind::kLines},
      {15, 54, kX25, 4, FieldKind::kLines},
      {19, 15, kX25},
  };
  static const std::vector<FieldSpot> kSubEntry = {
      {8, 23, kX25}, {9, 26, kX30}, {10, 23, kX30}, {11, 24, "xx"}, {11, 40, kZipPicture}, {12, 24, kPhonePicture},
      {13, 27, kX25, 2, FieldKind::kLines},
  };
  static const std::vector<FieldSpot> kPharmacy = {
      {9, 24, kX25}, {10, 27, kX30}, {11, 24, kX30}, {12, 25, "xx"}, {12, 41, kZipPicture}, {13, 25, kPhonePicture},
  };
  static const std::vector<FieldSpot> kSearch = {
      {6, 32, kX15}, {10, 33, kX25}, {14, 29, kDatePicture, 1, FieldKind::kDate, false},
  };
  static const std::vector<FieldSpot> kPrint = {
      {8, 32, kX15}, {12, 29, kDatePicture, 1, FieldKind::kDate, false}, {13, 29, kDatePicture, 1, FieldKind::kDate, false},
  };
  switch (form) {
    case Form::kPrescription: return kPrescription;
    case Form::kSubEntry: return kSubEntry;
    case Form::kPharmacy: return kPharmacy;
    case Form::kSearch: return kSearch;
    case Form::kPrint: return kPrint;
  }
  return kPrint;
}

std::string ShownLine(const FieldSpot& field, int line) { return CellText(field.row + line, field.col, field.Width()); }

// Cuts after the last slot that is not blank; blanks and literals before it stay. A phone shown as
// "(312) 555-    " has its last typed digit at index 8 and gives "(312) 555", without the hyphen.
// A field with nothing typed gives "", although its literals are on the screen.
std::string StoredValue(const FieldSpot& field, const std::string& shown) {
  if (!field.trimmed) return shown;
  std::size_t end = 0;
  for (std::size_t i = 0; i < shown.size() && i < field.picture.size(); ++i)
    if (IsSlot(field.kind, field.picture[i]) && shown[i] != ' ') end = i + 1;
  return shown.substr(0, end);
}

// An all-blank date is accepted, being a date not given. A time has no such exception: whatever
// ParseTime refuses counts as invalid.
bool ShowsInvalid(const FieldSpot& field) {
  const std::string shown = ShownLine(field);
  if (field.kind == FieldKind::kDate) return shown != BlankShown(field) && !kit::ParseDate(shown, field.picture);
  if (field.kind == FieldKind::kTime) return !kit::ParseTime(shown, field.picture);
  return false;
}

// A field of several lines covers all its rows. The cell just past a field's last column belongs
// to no field, like the labels.
int FieldAtCursor(Form form) {
  const int row = kit::TheScreen().CursorRow(), col = kit::TheScreen().CursorCol();
  const std::vector<FieldSpot>& fields = LayoutOf(form);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldSpot& f = fields[i];
    if (row >= f.row && row < f.row + f.lines && col >= f.col && col < f.col + f.Width()) return static_cast<int>(i);
  }
  return -1;
}

// Leading literals are skipped, since typing starts at the first slot: the home phone lies at
// column 17, but its "(" puts the start at column 18.
bool CursorAtStartOf(Form form, int field) {
  const FieldSpot& f = LayoutOf(form)[static_cast<std::size_t>(field)];
  int first = 0;
  while (first < f.Width() && !IsSlot(f.kind, f.picture[static_cast<std::size_t>(first)])) ++first;
  return kit::TheScreen().CursorRow() == f.row && kit::TheScreen().CursorCol() == f.col + first;
}

Call ReadPrescriptionForm() {
  const std::vector<FieldSpot>& fields = LayoutOf(Form::kPrescription);
  const auto value = [&](int i, int line = 0) {
    const FieldSpot& f = fields[static_cast<std::size_t>(i)];
    return StoredValue(f, ShownLine(f, line));
  };
  Call call;
  call[kCallDate] = value(kRxDateField);
  const auto seconds = kit::ParseTime(ShownLine(fields[kRxTimeField]), kTimePicture);
  // The model keeps minutes, so 02:30 pm, 52200 seconds into the day, becomes 870. A time that
  // does not parse gives -1, which equals no minute of a day.
  call.minutes = seconds ? *seconds / 60 : -1;
  // Must follow the order of form fields 2 to 10, because entry i takes the value of field
  // kRxLastField + i.
  constexpr int kSingleFields[] = {kLastName, kFirstName, kMiddleInitial, kAddress, kCity,
                                   kState,    kZip,       kHomePhone,     kWorkPhone};
  for (int i = 0; i < 9; ++i) call[kSingleFields[i]] = value(kRxLastField + i);
  // Each of the four text blocks has four lines in the form and four consecutive slots in the
  // call, so one line number serves both sides.
  for (int line = 0; line < 4; ++line) {
    call[kComments1 + line] = value(kRxCommentsField, line);
    call[kRx1Line1 + line] = value(kRxCommentsField + 1, line);
    call[kRx2Line1 + line] = value(kRxCommentsField + 2, line);
    call[kRx3Line1 + line] = value(kRxCommentsField + 3, line);
  }
  call[kPharmacyName] = value(kRxPharmacyField);
  return call;
}

// Relies on the layout listing the six pharmacy fields first, in the order of Pharmacy, with the
// comments as the seventh entry.
SubEntryValues ReadSubEntry() {
  const std::vector<FieldSpot>& fields = LayoutOf(Form::kSubEntry);
  SubEntryValues values;
  for (int i = 0; i < kPharmacyFieldCount; ++i) {
    const FieldSpot& f = fields[static_cast<std::size_t>(i)];
    values.pharmacy[static_cast<std::size_t>(i)] = StoredValue(f, ShownLine(f));
  }
  const FieldSpot& comments = fields[kSubCommentsField];
  for (int line = 0; line < 2; ++line) values.comments[line] = StoredValue(comments, ShownLine(comments, line));
  return values;
}

// No field here keeps its full length, so an empty form reads as equal to Pharmacy{}; the walk
// uses that to see that a save cleared the form.
Pharmacy ReadPharmacyForm() {
  Pharmacy pharmacy;
  const std::vector<FieldSpot>& fields = LayoutOf(Form::kPharmacy);
  for (int i = 0; i < kPharmacyFieldCount; ++i) {
    const FieldSpot& f = fields[static_cast<std::size_t>(i)];
    pharmacy[static_cast<std::size_t>(i)] = StoredValue(f, ShownLine(f));
  }
  return pharmacy;
}

std::vector<std::string> ReadCriteria(Form form) {
  std::vector<std::string> criteria;
  for (const FieldSpot& f : LayoutOf(form)) criteria.push_back(StoredValue(f, ShownLine(f)));
  return criteria;
}

// Reports the first difference only. The name and city lines are joined by the screens' own
// helpers from a record made of the call, so their joining rules are not repeated here.
std::string PatientViewDifference(const Call& call) {
  const records::PatientRecord r = RecordOf(call);
  // Window rows and columns (the interior starts at screen row 4, column 2) and the
  // visible width: the pharmacy address ends where the label "Comments :" begins.
  struct Value {
    int row, col, width;
    std::string text;
  };
  std::vector<Value> values = {
      {1, 10, 8, call[kCallDate]},
      {1, 29, 8, kit::FormatTime(call.minutes * 60, kTimePicture)},
      {2, 10, 34, screens::FullName(r)},
      {3, 13, 30, call[kAddress]},
      {4, 13, 35, screens::CityLine(r.City.View(), r.State.View())},
      {5, 25, 10, call[kZip]},
      {6, 16, 14, call[kHomePhone]},
      {7, 16, 14, call[kWorkPhone]},
      {14, 10, 25, call[kPharmacyName]},
      {15, 13, 27, call[kPharmacyAddress]},
      {16, 13, 34, screens::CityLine(r.PharmacyCity.View(), r.PharmacyState.View())},
      {17, 25, 10, call[kPharmacyZip]},
      {14, 47, 14, call[kPharmacyPhone]},
      {15, 50, 25, call[kPharmacyComments1]},
      {16, 50, 25, call[kPharmacyComments1 + 1]},
  };
  // The prescriptions stack in the right column at window rows 1 to 4, 5 to 8 and 9 to 12; the
  // comments take rows 8 to 11 on the left.
  for (int line = 0; line < 4; ++line) {
    values.push_back({8 + line, 14, 25, call[kComments1 + line]});
    values.push_back({1 + line, 53, 25, call[kRx1Line1 + line]});
    values.push_back({5 + line, 53, 25, call[kRx2Line1 + line]});
    values.push_back({9 + line, 53, 25, call[kRx3Line1 + line]});
  }
  for (const Value& v : values) {
    // Window row 1, column 1 is screen row 4, column 2, so the name at (2, 10) is read from (5,
    // 11).
    const std::string shown = Trimmed(CellText(3 + v.row, 1 + v.col, v.width));
    // Cut first, then trimmed: the cut can end on a blank, which the shown side has lost as well.
    // Text beyond the visible width is not compared.
    const std::string expected = Trimmed(v.text.substr(0, static_cast<std::size_t>(v.width)));
    if (shown != expected)
      return "at window row " + std::to_string(v.row) + ", column " + std::to_string(v.col) + " it shows \"" + shown +
             "\" where the call has \"" + expected + "\"";
  }
  return "";
}

// The same cells as the name entry in PatientViewDifference, window (2, 10) with width 34; if the
// name moves, both must change.
std::optional<int> SerialInView() { return SerialIn(Trimmed(CellText(5, 11, 34))); }

std::optional<int> SerialInForm() {
  const FieldSpot& first = LayoutOf(Form::kPrescription)[kRxFirstField];
  return SerialIn(StoredValue(first, ShownLine(first)));
}

// The view and the phone screen lay out their values alike and differ only in the left edge, by
// four columns.
Pharmacy ReadPharmacyView() { return ReadPharmacyAt(8, 19); }
Pharmacy ReadPhoneScreen() { return ReadPharmacyAt(8, 15); }

bool PhoneScreenShowsDialing(const std::string& phone) {
  // The number is written from the colon of "Dialing :" on (window row 8: the label at
  // column 3, the number at column 11); an empty one leaves the colon.
  const std::string number = Trimmed(CellText(15, 25, 14));
  // The label fills columns 17 to 24 and its colon would stand at 25, where the number starts and
  // overwrites it. The label is compared with its trailing blank, so it must not be trimmed.
  return CellText(15, 17, 8) == "Dialing " && number == (phone.empty() ? ":" : Trimmed(phone));
}

std::string MessageText() {
  std::string text = Trimmed(CellText(11, 15, 51));
  const std::size_t start = text.find_first_not_of(' ');
  // A blank line has no first character, and substr would throw on npos; it gives "" instead.
  // Dropping the leading blanks lets callers compare the text wherever it starts in the line.
  return start == std::string::npos ? "" : text.substr(start);
}

std::string RebuildOutcome() {
  std::string text = Trimmed(CellText(15, 15, 51));
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

ListPage ReadList(List list) {
  const ListPlace place = PlaceOf(list);
  ListPage page;
  for (int row = place.top; row < place.top + place.height; ++row) {
    const std::string text = CellText(row, place.left, place.width);
    // The first cell's attribute stands for the whole row.
    const bool highlighted = kit::TheScreen().At(row, place.left).attr == place.current;
    // The first blank row ends the list, unless it is highlighted: an entry can show nothing but
    // blanks, for instance when scrolled to the right, and the highlight proves it is there.
    if (!highlighted && Trimmed(text).empty()) break;
    // Taken before the row is added, so it is that row's index: a highlight on the third row gives
    // 2.
    if (highlighted) page.current = static_cast<int>(page.rows.size());
    page.rows.push_back(text);
  }
  return page;
}

bool RowShows(List list, const std::string& shown, const std::string& row, int offset) {
  const ListPlace place = PlaceOf(list);
  // The row is cut to the length the list keeps before it is scrolled. For patients at offset 12,
  // characters 12 to 69 remain, just the 58 columns shown.
  const std::string kept = row.substr(0, std::min<std::size_t>(row.size(), static_cast<std::size_t>(place.row_width)));
  std::string visible = offset < static_cast<int>(kept.size()) ? kept.substr(static_cast<std::size_t>(offset)) : "";
  // Cuts a long rest and pads a short one, since `shown` comes from ReadList at full content
  // width. An offset past the end leaves a row of blanks.
  visible.resize(static_cast<std::size_t>(place.width), ' ');
  return visible == shown;
}

// Goes through the stored record and the screens' row builder, so the result is comparable with a
// list's row by way of RowShows.
std::string RowOf(const Call& call) { return screens::PatientRow(RecordOf(call)); }

std::string RowOf(const Pharmacy& pharmacy) {
  records::PharmacyRecord record = RecordOf(pharmacy);
  return screens::PharmacyRow(record);
}

std::vector<std::string> MainMenuScreenProblems() {
  std::vector<std::string> problems;
  const kit::Screen& screen = kit::TheScreen();
  std::string title;
  for (int col = 1; col <= kit::kScreenCols; ++col) {
    const kit::Cell cell = screen.At(1, col);
    // A cell is left out of the title only when both its character and its attribute are 0xFF; a
    // blank drawn in another colour counts as text and makes the comparison fail.
    if (cell.ch != 0xFF || cell.attr != 0xFF) title += static_cast<char>(cell.ch);
  }
  if (title != "Velmora") problems.push_back("the title bar reads \"" + title + "\" over the main menu");
  // Beside the menu (columns 23 to 60 hold it with its frame and shadow) only the
  // background, or console output (in 0x07) that came after the screen was drawn.
  for (int row = 2; row <= 24; ++row)
    for (int col = 1; col <= kit::kScreenCols; ++col) {
      if (col >= 23 && col <= 60) continue;
      const kit::Cell cell = screen.At(row, col);
      // Two kinds of cell pass: the background, which needs both its character and its colour, and
      // anything at all in the console's colour.
      if ((cell.ch != 0xB2 || cell.attr != 0x71) && cell.attr != 0x07) {
        problems.push_back("row " + std::to_string(row) + " shows \"" + Trimmed(CellText(row, 1, kit::kScreenCols)) +
                           "\" beside the main menu");
        // Leaves the column loop only: one problem per row is enough, as its text shows the whole
        // row, and the rows below are still examined.
        break;
      }
    }
  return problems;
}

}  // namespace velmora::shell::testing
