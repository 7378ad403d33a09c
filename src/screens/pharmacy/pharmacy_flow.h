// The screens of the pharmacy flow (record_flow.h) and what the pharmacy screens share
// among themselves. Private to screens/pharmacy.
#pragma once

#include <string_view>

#include "kit/kit.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::screens {

Next RunPharmacyView(OpenPharmacy& open);
Next RunPharmacyEdit(OpenPharmacy& open);
bool ChoosePharmacy(BrowseMode mode, OpenPharmacy& open);

inline constexpr FlowScreens<records::PharmacyRecord> kPharmacyFlow{&ChoosePharmacy, &RunPharmacyView,
                                                                    &RunPharmacyEdit};

// The pharmacy forms' hooks: the help text on entering a field, nothing on leaving it,
// and the error beep.
void InstallPharmacyFormHooks(kit::EntryForm& form);

// True when the directory holds a pharmacy: the first in name order could be read.
bool AnyPharmacy();

// The notice of an empty directory.
inline constexpr std::string_view kNoPharmacies = "There are no Pharmacy Records in the Database.";

}  // namespace velmora::screens
