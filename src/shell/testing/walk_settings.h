// How long a screen walk runs, and what it came to. Shared by the walk's public face
// (screen_walk.h) and its driver (walker.h).
#pragma once

#include <cstdint>
#include <string>

namespace velmora::shell::testing {

struct WalkSettings {
  uint32_t seed = 1;
  int steps = 2000;  // steps to take (one step is one decision: a key or a few)
};

struct WalkResult {
  bool passed = true;
  int steps = 0;  // steps taken
  int keys = 0;   // keys pressed
  int checks = 0;  // database checks made
  // What went wrong, at which step, and the last steps before it.
  std::string failure;
};

}  // namespace velmora::shell::testing
