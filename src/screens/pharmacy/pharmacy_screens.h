// The pharmacy screens: entering pharmacies, the pick list (the way into phoning one as
// well), the pharmacy browsers, the pharmacy view and the edit screen with its delete,
// and the phone screen that dials a pharmacy through the modem. Each screen builds and
// releases its own windows, keeps what it works on to itself and returns to its caller;
// a form that cannot be built ends the program with "Error initializing entry screen: "
// and exit code 1.
#pragma once

#include <memory>

#include "kit/kit.h"
#include "records/records.h"
#include "screens/common/record_flow.h"

namespace velmora::screens {

// A pharmacy a view or the edit screen has open, with its slot.
using OpenPharmacy = OpenRecord<records::PharmacyRecord>;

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

// The pick list: the pharmacy chosen, as stored, with its number; number 0 when none
// was (Esc, an empty directory, or a pharmacy no longer there to read).
OpenPharmacy PharmacyPickList();

// Main-menu item 9: the pick list, then the phone screen on the pharmacy chosen.
void PhoneChosenPharmacy();

// Main-menu items 5 (view) and 7 (edit): the pharmacy directory in name order. Gives
// back the pharmacy last shown or edited (number 0 when none was chosen).
OpenPharmacy PharmacyBrowser(BrowseMode mode);

// One pharmacy with Next (F2), Previous (F3) and Modify (F4); Esc opens the browser
// again unless `open` came from the search. `open` is left on the pharmacy last shown.
void PharmacyView(OpenPharmacy& open);

// Changes or deletes the pharmacy `open` holds as stored.
void PharmacyEdit(OpenPharmacy& open);

// Shows `pharmacy` and dials its phone on F2.
void PhonePharmacy(const records::PharmacyRecord& pharmacy);

}  // namespace velmora::screens
