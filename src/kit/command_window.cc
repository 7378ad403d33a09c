/*
 * Reads commands for a window in a loop and keeps the last one, which is how a caller learns after
 * Process why the loop ended. Help is handled inside the read, so it does not replace the last
 * command. A fatal error stays in error_ and keeps Process from running until TakeError or
 * ClearErrors clears it.
 */
#include "kit/command_window.h"

namespace velmora::kit {

CommandWindow::CommandWindow(Columns columns, Rows rows, const ColorSet& colors, uint16_t options,
                             CommandProcessor& commands, int unit)
    : Window(columns, rows, colors, options), commands_(&commands), unit_(unit) {}

CommandInput CommandWindow::ReadCommand() {
  for (;;) {
    CommandInput in = commands_->Read();
    if (in.command == kCmdHelp) {
      if (help_) help_();
      else commands_->Help(CurrentHelpNumber());
      continue;
    }
    last_command_ = in.command;
    last_key_ = in.key;
    return in;
  }
}

void CommandWindow::Process() {
  // Set before the early return, so a window that cannot run reads as ended by an error.
  last_command_ = kCmdError;
  if (!Ok() || error_ != 0) return;
  if (!Shown()) Show();
  HideCursor();
  for (;;) {
    ReadCommand();
    if (EndsProcessing(last_command_)) return;
  }
}

bool CommandWindow::EndsProcessing(Command command) const {
  return command == kCmdSelect || command == kCmdQuit || command == kCmdError || command == kCmdNested ||
         command == kCmdSave || command >= kCmdUser0;
}

void CommandWindow::ReportError(int code, std::string_view message) {
  if (code < kFirstWarning) error_ = code;
  if (error_hook_) error_hook_(unit_, code, message);
  else Beep();
}

int CommandWindow::TakeError() {
  const int e = error_;
  error_ = 0;
  return e;
}

}  // namespace velmora::kit
