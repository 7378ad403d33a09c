// A request to stop a long command between two of its units. While a StopSignals lives,
// SIGINT (Ctrl-C), SIGTERM and SIGHUP only note that they came: the unit under way (an
// import's row, added whole or not at all) is finished, the command looks at Received()
// before the next one, ends cleanly (the database closed, its journal clean), says how
// far it got and ends with 128 + the signal, the status the signal itself would have
// given. A signal that was ignored when the command started stays ignored, and further
// signals cut no unit short either. Once it is gone, the signals do as they did before.
#pragma once

#include <string>

namespace velmora::db {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal that came, 0 while none has.
  int Received() const;
  // "SIGINT (Ctrl-C)", "SIGTERM", "SIGHUP".
  static std::string Name(int signal);
};

}  // namespace velmora::db
