// The single-call report and the printer it goes to.

#include <string>

#include "screens/patient/call_printer.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"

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

namespace {

// The message window's width (columns 15 to 65): a message longer than this is cut.
constexpr std::size_t kMessageWidth = 51;
constexpr std::string_view kNotReady = "Printer not ready: ";
constexpr std::string_view kJobTitle = "Velmora calls";

// The report as the spooler's text filters read it: UTF-8, each CP437 character as the
// one the screen shows for it, the CR LF line ends kept (a report holds no other
// control code).
std::string SpoolerText(std::string_view report) {
  std::string out;
  out.reserve(report.size() + report.size() / 4);
  for (const char c : report) {
    if (c == '\r' || c == '\n')
      out += c;
    else
      kit::AppendUtf8(out, kit::Cp437ToUnicode(static_cast<uint8_t>(c)));
  }
  return out;
}

// CP437 for a text the spooler gave (UTF-8), with no control code left in it.
std::string FromSpooler(std::string_view text) {
  std::string out = kit::Cp437FromUtf8(text);
  for (char& c : out)
    if (ControlCode(c)) c = kInertByte;
  return out;
}

// "Printer not ready: " and what the spooler's queue said. A queue's name too long for
// the message window is shortened, so that the reason after it is still read.
std::string QueueNotReady(const platform::Printer& printer) {
  const std::string problem = FromSpooler(printer.Problem()), queue = FromSpooler(printer.ProblemQueue());
  std::string said = std::string(kNotReady) + problem;
  constexpr std::string_view kShortened = "...";
  const std::size_t excess = said.size() > kMessageWidth ? said.size() - kMessageWidth : 0;
  if (excess > 0 && problem.starts_with(queue) && queue.size() > excess + kShortened.size())
    said = std::string(kNotReady) + queue.substr(0, queue.size() - excess - kShortened.size()) +
           std::string(kShortened) + problem.substr(queue.size());
  return said;
}

}  // namespace

bool CallPrinter::Print(const records::PatientRecord& call) {
  if (failed_) return false;
  // The printer is opened with the first report: a printer switched on after the
  // program started is found, and one that cannot be used is told at once.
  if (!printer_.Open(kJobTitle)) {
    failed_ = true;
    return false;
  }
  const std::string report = CallReport(call);
  if (!printer_.Write(printer_.Spooled() ? SpoolerText(report) : report)) {
    failed_ = true;
    printer_.Finish();
    return false;
  }
  ++sent_;
  if (!printer_.Spooled()) printed_ = sent_;  // a device has it now
  return true;
}

bool CallPrinter::Finish() {
  if (!failed_ && sent_ > 0) {
    if (printer_.Finish())
      printed_ = sent_;
    else
      failed_ = true;
  }
  if (!failed_) return true;
  if (!printer_.Problem().empty()) {
    ShowMessage(QueueNotReady(printer_));
  } else {
    ShowMessage(std::string(kNotReady) + std::to_string(printed_) + (printed_ == 1 ? " call" : " calls") +
                       " printed");
  }
  return false;
}

}  // namespace patient

}  // namespace velmora::screens
