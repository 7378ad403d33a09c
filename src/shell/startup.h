// Start-up and shut-down of the program, one step each, called in order by main():
// the command line, the databases' folder, the idle cover, the screen, the record store,
// the two databases, the close on a termination signal, and the closing steps. A step
// that cannot go on says why on one line and ends the program (exit code 2 for a wrong
// argument or setting, else 1), leaving every database file as it was.
// How this meets a Linux terminal (console lines, exit status, signals): docs/program.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/kit.h"
#include "kit/term/terminal.h"
#include "store/filesets.h"

namespace velmora::shell {

// What the command line asks of a start.
struct StartRequest {
  std::string folder;  // -C DIR: the databases' folder; empty when not given
};

// --help, --version or an argument the program does not take: the answer (standard
// output, or one line on standard error for a wrong argument) and the exit code.
// Nothing for a start, which `request` then describes. No file is touched either way.
std::optional<int> AnswerCommandLine(int argc, char** argv, StartRequest& request);

// Changes into the databases' folder: -C DIR, else VELMORA_DIR when it is set and not
// empty, else the current directory stays. A folder that cannot be entered ends the
// program with one line (exit code 2) before anything is opened.
void EnterDatabaseFolder(const StartRequest& request);

// VELMORA_IDLE_MINUTES: the screen is covered after that many minutes without a key
// (idle_cover.h); unset or empty, never. A value that is not a whole number of minutes
// from 1 to kMostIdleMinutes ends the program with one line (exit code 2): a cover
// asked for and not given would leave patients' data on an unattended screen.
inline constexpr int kMostIdleMinutes = 1440;
void SetUpIdleCover();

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
