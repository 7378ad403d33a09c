#include "tools/velmora-db/stop_signals.h"

#include <signal.h>

namespace velmora::db {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Owned here: the first stop signal received, and the actions from before.
volatile sig_atomic_t received = 0;
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

extern "C" void NoteStopSignal(int sig) {
  if (received == 0) received = sig;
}

}  // namespace

StopSignals::StopSignals() {
  received = 0;
  for (size_t i = 0; i < kSignalCount; ++i) {
    installed[i] = false;
    struct sigaction current {};
    if (sigaction(kStopSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &NoteStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    // The store's reads and writes go on as if nothing came: the unit is finished whole.
    action.sa_flags = SA_RESTART;
    installed[i] = sigaction(kStopSignals[i], &action, &previous[i]) == 0;
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (installed[i]) sigaction(kStopSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

int StopSignals::Received() const { return received; }

std::string StopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace velmora::db
