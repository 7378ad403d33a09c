// The patient screens: logging a call (with the pharmacy sub-entry, the pick list and
// dialling the call's pharmacy), the patient browsers, the patient view, the edit screen
// with its delete, the search for calls and pharmacies, and printing calls. Each screen
// builds and releases its own windows and returns to its caller; a form that cannot be
// built ends the program with "Error initializing entry screen: " and exit code 1. A
// save, change or delete the store refuses, and a printer that cannot be written, are
// told in the message window; nothing the user typed is dropped in silence.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "records/records.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::screens {

// Main-menu item 1: logs calls into CurrentPatient (prepared by the shell) until Esc.
void PrescriptionEntry();

// Main-menu items 4 (view) and 6 (edit): every call in last-name order.
void PatientBrowser(BrowseMode mode);

// One call with Next (F2), Previous (F3), Edit (F4) and Print (F5); CurrentRecordNumber
// must name it. Esc opens the browser again unless the search screen opened the view.
void PatientView(records::PatientRecord& call);

// Main-menu item 3: a call by last name or date, or a pharmacy by name, in its view.
void RecordSearch();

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
