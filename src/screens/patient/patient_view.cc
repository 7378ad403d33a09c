// The patient row, the full name and city line, and the patient view.

#include <string>

#include "screens/patient/patient_flow.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr int kRowNameWidth = 30;

// Characters 0 to 32 taken off both ends.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

std::string PatientRow(const records::PatientRecord& call) {
  const std::string name = call.LastName.Get() + ", " + call.FirstName.Get();
  return records::FitText(name, kRowNameWidth) + " " + std::string(Trimmed(call.HomePhone.View()));
}

std::string FullName(const records::PatientRecord& call) {
  const std::string middle = call.MiddleInitial.Get() + ". ";
  const std::string first(Trimmed(call.FirstName.View())), last(Trimmed(call.LastName.View()));
  if (middle != ". " && middle != " . ") return first + " " + middle + last;
  return first + " " + last;
}

std::string CityLine(std::string_view city, std::string_view state) {
  return std::string(Trimmed(city)) + ", " + std::string(state) + ".";
}

namespace patient {

namespace {

constexpr kit::Columns kViewColumns{2, 79};
constexpr kit::Rows kViewRows{4, 20};
constexpr uint8_t kLabelAttr = 0x9E;
constexpr uint8_t kValueAttr = 0x9F;
constexpr int kSeparatorRow = 13;

constexpr kit::Command kCmdNext = kit::kCmdUser0;      // F2
constexpr kit::Command kCmdPrevious = kit::kCmdUser1;  // F3
constexpr kit::Command kCmdEdit = kit::kCmdUser2;      // F4
constexpr kit::Command kCmdPrint = kit::kCmdUser3;     // F5

// Every label and value of the call; with `padded` each value is blank-filled to its
// width, so that a redraw leaves nothing of the call shown before.
void DrawCall(const kit::Window& w, const records::PatientRecord& call, bool padded) {
  const auto label = [&](int row, int col, std::string_view text) { w.Write(row, col, text, kLabelAttr); };
  const auto value = [&](int row, int col, std::string text, std::size_t width) {
    w.Write(row, col, padded ? Padded(std::move(text), width) : text, kValueAttr);
  };
  const auto lines = [&](int row, int col, const records::CommentLine* first, int count) {
    for (int i = 0; i < count; ++i) value(row + i, col, first[i].Get(), 25);
  };
  label(1, 2, "Date :");
  w.Write(1, 10, call.CallDate.View(), kValueAttr);
  label(1, 21, "Time :");
  w.Write(1, 29, kit::FormatTime(call.CallTime, "hh:mm te"), kValueAttr);
  label(2, 2, "Name :");
  value(2, 10, FullName(call), 34);
  label(3, 2, "Address :");
  value(3, 13, call.Address.Get(), 30);
  value(4, 13, CityLine(call.City.View(), call.State.View()), 35);
  value(5, 25, call.Zip.Get(), 10);
  label(6, 2, "Home Phone :");
  value(6, 16, call.HomePhone.Get(), 14);
  label(7, 2, "Work Phone :");
  value(7, 16, call.WorkPhone.Get(), 14);
  label(8, 2, "Comments :");
  lines(8, 14, call.Comments, 4);
  label(1, 46, "Rx1 :");
  lines(1, 53, call.Rx1, 4);
  label(5, 46, "Rx2 :");
  lines(5, 53, call.Rx2, 4);
  label(9, 46, "Rx3 :");
  lines(9, 53, call.Rx3, 4);

  // From the left frame column to the last interior one: the right frame keeps its "│".
  const std::string separator =
      "├──────────────────────────┤ Pharmacy Information ├────────────────────────────┤"_cp;
  w.WriteInFrame(kSeparatorRow, 0, std::string_view(separator).substr(0, static_cast<std::size_t>(w.Interior().Width()) + 1),
                 kLabelAttr);
  label(14, 2, "Name :");
  value(14, 10, call.PharmacyName.Get(), 25);
  label(15, 2, "Address :");
  value(15, 13, call.PharmacyAddress.Get(), 30);
  value(16, 13, CityLine(call.PharmacyCity.View(), call.PharmacyState.View()), 34);
  value(17, 25, call.PharmacyZip.Get(), 10);
  label(14, 40, "Phone :");
  value(14, 47, call.PharmacyPhone.Get(), 14);
  label(15, 40, "Comments :");
  lines(15, 50, call.PharmacyComments, 2);
}

}  // namespace

Next RunPatientView(OpenCall& open) {
  WindowScreen view({kViewColumns, kViewRows, FormColors(), "┤ Patient Information ├"_cp,
                     "┤ <F2>: Next  <F3>: Previous  <F4>: Edit  <F5>: Print  <ESC>: Exit ├"_cp},
                    {{kCmdNext, kit::kF2}, {kCmdPrevious, kit::kF3}, {kCmdEdit, kit::kF4}, {kCmdPrint, kit::kF5}});
  if (!view.Ready()) return Next::kMenu;
  DrawCall(view.Window(), open.record, false);
  // However the call was reached (a search by date included), Next and Previous step
  // through the name index from it. The call is shown as it is stored (its name as
  // typed, not the upper-cased key).
  records::StandOnPatient(open.record, open.number, records::kPatientNameKey);

  for (;;) {
    switch (const kit::Command command = view.Read()) {
      case kCmdNext:
      case kCmdPrevious:
        StepOpenRecord(open, records::kPatientNameKey, command == kCmdNext, &records::StepPatient);
        DrawCall(view.Window(), open.record, true);
        break;
      case kCmdEdit:
        return Next::kEdit;
      case kCmdPrint:
        PrintCalls({&open.record, 1});
        break;
      case kit::kCmdQuit:
        return AfterView(open);
      default:
        break;
    }
  }
}

}  // namespace patient

void PatientView(OpenCall& open) { RunRecordFlow(Next::kView, open, patient::kCallFlow); }

}  // namespace velmora::screens
