// The patient screens: logging a call (with the pharmacy sub-entry, the pick list and
// dialling the call's pharmacy), the patient browsers, the patient view, the edit screen
// with its delete, the search for calls and pharmacies, and printing calls. Each screen
// builds and releases its own windows and returns to its caller; a form that cannot be
// built ends the program with "Error initializing entry screen: " and exit code 1. What a
// screen works on is its own, handed on to the screen it opens and back. A save, change
// or delete the store refuses, and a printer that cannot be written, are told in the
// message window; nothing the user typed is dropped in silence.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "records/records.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::screens {

// A call a view or the edit screen has open, with its slot.
using OpenCall = OpenRecord<records::PatientRecord>;

// What the prescription entry screen works on while it runs: the call in its form, and
// the pharmacy F2 dials, the one last entered or picked in the pharmacy sub-entry.
struct CallEntry {
  records::PatientRecord call{};
  records::PharmacyRecord pharmacy{};
};

// Main-menu item 1: logs calls, each from a fresh one of today, until Esc.
void PrescriptionEntry();
// The same over `entry`, which is left as the screen closed.
void PrescriptionEntry(CallEntry& entry);

// Main-menu items 4 (view) and 6 (edit): every call in last-name order. Gives back the
// call last shown or edited (number 0 when none was chosen).
OpenCall PatientBrowser(BrowseMode mode);

// One call with Next (F2), Previous (F3), Edit (F4) and Print (F5). Esc opens the
// browser again unless `open` came from the search; `open` is left on the call last
// shown.
void PatientView(OpenCall& open);

// What the search screen found and showed last, as its view left it (number 0 for the
// kind it did not show).
struct SearchResult {
  OpenCall call;
  OpenPharmacy pharmacy;
};

// Main-menu item 3: a call by last name or date, or a pharmacy by name, in its view.
SearchResult RecordSearch();

// Main-menu item 8: the calls of one patient, one from a date, or those of a period.
void PrintScreen();

// The line a browser shows for a call: "Last, First" in 30 columns, then the phone.
std::string PatientRow(const records::PatientRecord& call);
// "John Q. Smith", or "John Smith" when there is no middle initial.
std::string FullName(const records::PatientRecord& call);
// "Springfield, IL.": the trimmed city, the state as stored.
std::string CityLine(std::string_view city, std::string_view state);

// The single-call report as the printer receives it: lines ending in CR LF.
std::string CallReport(const records::PatientRecord& call);
// Sends one report per call to the printer. A printer that cannot be opened or
// written is told in the message window with how many were printed; false then.
bool PrintCalls(std::span<const records::PatientRecord> calls);

}  // namespace velmora::screens
