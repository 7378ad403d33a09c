// The pharmacy screens: entering pharmacies, the pick list (the way into phoning one as
// well), the pharmacy browsers, the pharmacy view and the edit screen with its delete,
// and the phone screen that dials a pharmacy through the modem. Each screen builds and
// releases its own windows and returns to its caller; a form that cannot be built ends
// the program with "Error initializing entry screen: " and exit code 1.
#pragma once

#include <memory>

#include "kit/kit.h"
#include "records/records.h"

namespace velmora::screens {

// The pharmacy chosen in a browser or shown in the view, as stored: the before-image
// of a change and the record a delete removes. Set by the pick list, the browsers and
// the view; read by the edit screen.
extern records::PharmacyRecord SavedPharmacy;

// The six-field pharmacy form over `record` (interior columns 15 to 65, rows 8 to 14),
// shared by the entry and edit screens. Status() of the result is 0 when it was built.
std::unique_ptr<kit::EntryForm> BuildPharmacyDisplayForm(records::PharmacyRecord& record,
                                                         const kit::ColorSet& colors);
// The field-entry hook of the pharmacy forms: the field's help text on row 25.
void ShowPharmacyEntryHelp(kit::EntryForm& form, int field);

// Main-menu item 2: adds pharmacies until Esc.
void PharmacyEntry();

// The line a browser shows for a pharmacy: name (one blank in front, cut to 25),
// address (30) and city. The padded name and address are stored back into `record`.
std::string PharmacyRow(records::PharmacyRecord& record);

// The pick list: the chosen pharmacy goes to PharmacyForm (its six fields) and to
// SavedPharmacy; with PhoneMode set it is dialled at once. Its record number is given
// back (0 when none was chosen) and nowhere else: CurrentRecordNumber, which names the
// record the calling screen saves and deletes, is left alone.
store::RecordNumber PharmacyPickList();

// Main-menu items 5 (view) and 7 (edit): the pharmacy directory in name order.
enum class BrowseMode { kView, kEdit };
void PharmacyBrowser(BrowseMode mode);

// One pharmacy with Next (F2), Previous (F3) and Modify (F4); Next and Previous replace
// `pharmacy`. Esc opens the browser again unless the search screen opened the view.
// CurrentRecordNumber must name the pharmacy shown.
void PharmacyView(records::PharmacyRecord& pharmacy);

// Changes or deletes one pharmacy; SavedPharmacy and CurrentRecordNumber must hold it
// as stored.
void PharmacyEdit(const records::PharmacyRecord& pharmacy);

// Shows `pharmacy` (callers pass PharmacyForm's) and dials its phone on F2.
void PhonePharmacy(const records::PharmacyRecord& pharmacy);

}  // namespace velmora::screens
