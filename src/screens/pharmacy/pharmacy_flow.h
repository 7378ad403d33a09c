// How the pharmacy browser, view and edit screen hand control to one another: a view
// left with Esc goes back to the browser (unless the search screen opened it), an edit
// ends the view it came from. The screens return what should come next instead of
// calling the browser from inside the view, so that browsing back and forth any
// number of times does not nest the screens ever deeper.
#pragma once

#include <string_view>

#include "kit/kit.h"
#include "records/records.h"

namespace velmora::screens {

enum class NextScreen { kMenu, kBrowser };

NextScreen RunPharmacyView(records::PharmacyRecord& pharmacy);
NextScreen RunPharmacyEdit(const records::PharmacyRecord& pharmacy);

// The pharmacy forms' hooks: the help text on entering a field, nothing on leaving it,
// the error beep, and mouse input when a mouse is present.
void InstallPharmacyFormHooks(kit::EntryForm& form);

// The first pharmacy in name order, into `pharmacy`; false when the directory is empty.
bool ReadFirstPharmacy(records::PharmacyRecord& pharmacy);

// The notice of an empty directory.
inline constexpr std::string_view kNoPharmacies = "There are no Pharmacy Records in the Database.";

}  // namespace velmora::screens
