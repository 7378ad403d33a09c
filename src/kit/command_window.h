// Command windows: windows that read commands through a command processor, remember
// the last one, and report problems through an error hook. Error codes below 10000
// are fatal: the window keeps the code, its processing ends with kCmdError and
// TakeError hands the code over. Codes from 10000 up are warnings: reported (the
// default hook beeps) and forgotten.
#pragma once

#include <functional>
#include <string_view>

#include "kit/commands.h"
#include "kit/window.h"

namespace velmora::kit {

inline constexpr int kFirstWarning = 10000;

class CommandWindow : public Window {
 public:
  using ErrorHook = std::function<void(int unit, int code, std::string_view message)>;

  CommandWindow(Columns columns, Rows rows, const ColorSet& colors, uint16_t options, CommandProcessor& commands,
                int unit = 0);

  // Reads one command (showing the screen first); the help command runs the window's
  // help, or the processor's help hook when the window has none, and is read past.
  CommandInput ReadCommand();
  Command LastCommand() const { return last_command_; }
  Key LastKey() const { return last_key_; }
  void SetLastCommand(Command command) { last_command_ = command; }

  // Shows the window if it is not shown and reads commands until one ends processing.
  virtual void Process();
  // Which commands end Process: select, quit, error, nested, save and the user commands.
  virtual bool EndsProcessing(Command command) const;

  void SetErrorHook(ErrorHook hook) { error_hook_ = std::move(hook); }
  void ReportError(int code, std::string_view message);
  // The fatal error kept (0 when none), and taking it (which clears it).
  int Error() const { return error_; }
  int TakeError();
  void ClearErrors() { error_ = 0; }

  void SetHelpNumber(int help) { help_number_ = help; }
  // What the help command (F1) shows while this window reads. Windows that share one
  // processor each keep their own help this way.
  void SetHelp(std::function<void()> help) { help_ = std::move(help); }
  CommandProcessor& Commands() { return *commands_; }
  int Unit() const { return unit_; }

 protected:
  // The help number for the help hook at this moment (a form gives its field's).
  virtual int CurrentHelpNumber() const { return help_number_; }

 private:
  CommandProcessor* commands_;
  int unit_;
  Command last_command_ = kCmdNone;
  Key last_key_ = kNoKey;
  int error_ = 0;
  int help_number_ = 0;
  std::function<void()> help_;
  ErrorHook error_hook_;
};

}  // namespace velmora::kit
