// velmora: the program the practice's staff use. Start-up runs step by step in the
// order below; each step that cannot go on ends the program itself (startup.h).
#include <cstdlib>
#include <optional>
#include <utility>

#include "shell/dispatch.h"
#include "shell/main_loop.h"
#include "shell/startup.h"
#include "store/filesets.h"

int main(int argc, char** argv) {
  using namespace velmora::shell;
  StartRequest request;
  if (const std::optional<int> answered = AnswerCommandLine(argc, argv, request)) return *answered;
  SetUpIdleCover();
  EnterDatabaseFolder(request);

  // The record store installs its own end-of-program close when it starts; the
  // speaker needs no switching off (a beep is one bell, never a tone left on).
  auto terminal = TakeScreen();
  ShowConsoleOnScreen();
  // The store on the emulated expanded-memory driver (VELMORA_EMS=0 leaves it out), so
  // that the page buffer takes its 300 slots there.
  StartStore({.expanded_memory = velmora::store::ExpandedMemoryNamed(std::getenv("VELMORA_EMS"))});
  OpenDatabases();
  CloseDatabasesOnSignal();

  auto open_menu = RunMainLoop(Screens());
  return ShutDown(std::move(open_menu));
}
