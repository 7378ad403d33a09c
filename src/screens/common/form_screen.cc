/*
 * Takes a form from its key set-up to its closing. The keys go into the shared FormCommands map,
 * BuiltForm lets only a working form through, and RunForm loops on it.
 */
#include "screens/common/form_screen.h"

#include "screens/common/conventions.h"

namespace velmora::screens {

void SetUpFormCommands(std::initializer_list<KeyCommand> keys, bool keep_outer_keys) {
  // Without the reset, keys added for an earlier form would stay bound.
  if (!keep_outer_keys) ResetFormCommands();
  for (const KeyCommand& key : keys) FormCommands().AddCommand(key.command, key.key);
  SetUpMouse(FormCommands());
}

std::unique_ptr<kit::EntryForm> BuiltForm(std::unique_ptr<kit::EntryForm> form) {
  if (!form->Ok()) EndAfterFormFailure(form->Status());
  return form;
}

kit::Command RunForm(kit::EntryForm& form, const std::function<FormAnswer(kit::Command)>& answer) {
  kit::Command command = kit::kCmdQuit;
  for (;;) {
    form.Process();
    command = form.LastCommand();
    // Esc and errors end the loop without asking `answer`.
    if (command == kit::kCmdQuit) break;
    if (command == kit::kCmdError) {
      ReportFatalFormError(form.TakeError());
      break;
    }
    if (answer(command) == FormAnswer::kClose) break;
  }
  CloseForm(form);
  return command;
}

}  // namespace velmora::screens
