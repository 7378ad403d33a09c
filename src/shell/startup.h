// Start-up and shut-down of the program, one step each, called in order by main():
// the command line, the screen, the record store, the two databases, the close on a
// termination signal, and the closing steps. A step that cannot go on says why on one
// line and ends the program with exit code 1, leaving every database file as it was.
// How this meets a Linux terminal (console lines, exit status, signals): docs/program.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kit/kit.h"
#include "kit/term/terminal.h"
#include "store/filesets.h"

namespace velmora::shell {

// --help, --version or an argument the program does not take: the answer (standard
// output, or standard error for a wrong argument) and the exit code. Nothing for a
// plain start. No file is touched either way.
std::optional<int> AnswerCommandLine(int argc, char** argv);

// Takes the terminal for the screen (bright backgrounds, no blinking); it is given
// back on every way out. Without a terminal the program ends here.
std::unique_ptr<kit::term::Terminal> TakeScreen();

// The databases' console lines shown on the screen as they are written, and their
// wait for Enter read from the keyboard.
void ShowConsoleOnScreen();

// Starts the record store as `settings` say (the program's: store::StoreSettings with
// the expanded memory VELMORA_EMS names); when it cannot start, "Dorvik it is not
// Working!" and the store's status, then exit code 1.
void StartStore(const store::StoreSettings& settings);

// Opens the patient, then the pharmacy database, making each one that does not exist
// yet; any other failure ends the program with its line (exit code 1).
void OpenDatabases();

// SIGTERM, SIGHUP and SIGINT close both databases before the program ends.
void CloseDatabasesOnSignal();

// Closes the patient database, then (only if that worked) the pharmacy database, then
// stops the store; "File not Closed" when a close failed. True when all were closed.
bool CloseDatabases();

// The closing steps after the main loop; the program's exit code (0, or 1 when a
// database could not be closed).
int ShutDown(std::unique_ptr<kit::MenuWindow> open_menu);

}  // namespace velmora::shell
