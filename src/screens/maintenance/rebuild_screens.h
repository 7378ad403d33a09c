// The two rebuild screens, one per database: what a rebuild is for, and the rebuild on
// F2 with its outcome on the screen. Whatever the rebuild comes to, the database is
// open again afterwards (or, when it cannot be opened, the user is told so).
#pragma once

namespace velmora::screens {

void RebuildPatientScreen();
void RebuildPharmacyScreen();

}  // namespace velmora::screens
