// The single-call report and the printer it goes to.

#include <string>

#include "screens/patient/call_printer.h"
#include "screens/patient/patient_screens.h"
#include "shell/conventions.h"

namespace velmora::screens {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr int kRuleWidth = 57;
// What the printer gets in place of a control code found in a record's text: a record
// may hold any byte (an import takes "←" as 0x1B, an old or damaged slot anything), and
// a control code sent as it is would work the printer (an escape sequence, a form
// feed, a line end inside a field). "?" does nothing on any printer, keeps every column
// of the report where it was, and shows that something stood there; a blank would
// hide it, and a "." could be read as a decimal point in a dose.
constexpr char kInertByte = '?';

bool ControlCode(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// One line of the report. Only the report's own line end goes to the printer as a
// control code: the texts the lines are made of never hold one.
void Line(std::string& out, std::string_view text) {
  for (const char c : text) out += ControlCode(c) ? kInertByte : c;
  out += kLineEnd;
}

// A prescription's four lines: the label with the first, six blanks before the others.
void Prescription(std::string& out, std::string_view label, const records::CommentLine (&rx)[4]) {
  Line(out, std::string(label) + rx[0].Get());
  for (int i = 1; i < 4; ++i) Line(out, "      " + rx[i].Get());
}

}  // namespace

std::string CallReport(const records::PatientRecord& call) {
  std::string out;
  Line(out, std::string(kRuleWidth, '-'));
  Line(out, "");
  Line(out, "Date:  " + call.CallDate.Get() + "      Time:  " + kit::FormatTime(call.CallTime, "hh:mm te"));
  Line(out, "");
  Line(out, "Name:  " + call.FirstName.Get() + " " + call.LastName.Get());
  Line(out, "Address:  " + call.Address.Get());
  Line(out, "          " + call.City.Get() + " , " + call.State.Get() + "  " + call.Zip.Get());
  Line(out, "Home Phone:  " + call.HomePhone.Get());
  Line(out, "Work Phone:  " + call.WorkPhone.Get());
  Line(out, "");
  Line(out, "Chief Complaint:  " + call.Comments[0].Get());
  Line(out, std::string(18, ' ') + call.Comments[1].Get());
  Line(out, "");
  Line(out, "Pharmacy:  " + call.PharmacyName.Get());
  Line(out, "");
  Prescription(out, "Rx 1: ", call.Rx1);
  if (!call.Rx2[0].Empty()) Prescription(out, "Rx 2: ", call.Rx2);
  if (!call.Rx3[0].Empty()) {
    Prescription(out, "Rx 3 :", call.Rx3);
    Line(out, "");
  }
  return out;
}

bool PrintCalls(std::span<const records::PatientRecord> calls) {
  patient::CallPrinter printer;
  for (const records::PatientRecord& call : calls)
    if (!printer.Print(call)) break;
  return printer.Finish();
}

namespace patient {

bool CallPrinter::Print(const records::PatientRecord& call) {
  if (failed_) return false;
  // The printer is opened with the first report: a printer switched on after the
  // program started is found, and one that cannot be used is told at once.
  if (!device_.Open(platform::Device::kPrinter) || !device_.Write(CallReport(call))) {
    failed_ = true;
    device_.Close();
    return false;
  }
  ++printed_;
  return true;
}

bool CallPrinter::Finish() {
  device_.Close();
  if (!failed_) return true;
  shell::ShowMessage("Printer not ready: " + std::to_string(printed_) + (printed_ == 1 ? " call" : " calls") +
                     " printed");
  return false;
}

}  // namespace patient

}  // namespace velmora::screens
