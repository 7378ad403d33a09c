// Printing calls: the single-call report sent to the printer one call after another, all
// of one print as one job (a queue of the spooler prints it only when it has taken the
// job whole). After the printer refuses a report nothing more is sent, and Finish tells
// the user in the message window how many calls went out, or for a queue of the spooler
// which queue refused and why. Private to screens/patient.
#pragma once

#include <functional>
#include <string_view>

#include "platform/platform.h"
#include "records/records.h"

namespace velmora::screens::patient {

class CallPrinter {
 public:
  // Sends the call's report; false once the printer could not be opened or written.
  bool Print(const records::PatientRecord& call);
  // True when every report went out; otherwise the user has been told.
  bool Finish();
  int Printed() const { return printed_; }

 private:
  platform::Printer printer_;
  int sent_ = 0;     // reports written to the printer
  int printed_ = 0;  // of those, the ones the printer took for good
  bool failed_ = false;
};

// Visits, in key-2 order from the first date text not below `from_text` and once
// around the index, every call dated from the from date through the to date ("mm/dd/yy",
// two-digit years 1980 to 2079), until `visit` answers false. `any` tells whether a call
// was visited. False, visiting nothing, when the period is refused: a date that is not
// one, either date before 01/01/93, or the to date before the from date.
bool ForEachCallInPeriod(std::string_view from_text, std::string_view to_text,
                         const std::function<bool(const records::PatientRecord&)>& visit, bool& any);

}  // namespace velmora::screens::patient
