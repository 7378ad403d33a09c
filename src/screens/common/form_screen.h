// The life every form screen shares: the entry forms' key map made ready with the
// screen's own keys and the mouse; a form that could not be built ends the program
// ("Error initializing entry screen: N", exit code 1); the form processed, each command
// it ends with handed to the screen, until Esc, the error command (reported on standard
// output as "Fatal error N") or the screen's own answer; then the form closed. The
// record a form edits in place belongs to the screen that builds the form.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include "kit/kit.h"
#include "screens/common/conventions.h"

namespace velmora::screens {

// FormCommands made ready for a form screen: the entry forms' key map with `keys` added,
// and mouse input when a mouse is present. A form opened over another form screen (the
// pharmacy sub-entry) passes `keep_outer_keys`: the outer screen's keys stay bound, since
// it goes on with them afterwards.
void SetUpFormCommands(std::initializer_list<KeyCommand> keys, bool keep_outer_keys = false);

// `form` when it was built; otherwise the program ends (EndAfterFormFailure).
std::unique_ptr<kit::EntryForm> BuiltForm(std::unique_ptr<kit::EntryForm> form);

// What a screen makes of a command its form ended with.
enum class FormAnswer { kStay, kClose };

// Processes `form` until Esc, the error command or `answer` giving kClose for another
// command, then closes it (CloseForm). Gives back the command that ended it.
kit::Command RunForm(kit::EntryForm& form, const std::function<FormAnswer(kit::Command)>& answer);

}  // namespace velmora::screens
