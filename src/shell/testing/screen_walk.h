// The screen walk: the program's main loop driven headless by random sequences of the
// keys the screens take (and some they refuse), chosen step by step from what the screen
// shows, over random calls and pharmacies. A model of both databases is kept from what
// each screen reports (a save that comes back to a fresh form without a message stored
// the call it showed), and after every save, delete, rebuild and screen exit the open
// databases are checked against it and by the store's and the records' own checks.
// The same seed gives the same walk; a failure names the step and the steps before it.
#pragma once

#include "shell/testing/walk_settings.h"

namespace velmora::shell::testing {

// Runs the walk on the databases of the current directory, which the caller has opened
// (records::PatientFiles and PharmacyFiles, the store started), as the program holds
// them. The walk fills them with a few calls and pharmacies of its own first, points
// the printer and the modem at files of the current directory, and leaves both
// databases open.
WalkResult RunScreenWalk(const WalkSettings& settings);

}  // namespace velmora::shell::testing
