/*
 * Feeds lists of beep times to a fresh bell and counts the rings, so the clock is simulated and no
 * test waits.
 */
#include "kit/term/bell.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::kit::term {
namespace {

TEST(Bell, BeepsWithinOneBeepsLengthOfTheLastBellAreThatBell) {
  struct Case { const char* what; std::vector<int> asked_at_ms; int rings; };
  // A bell is followed by silence until 100 ms have passed: asked every 30 ms, it rings at 0, 120,
  // 240 and so on to 960, which makes 9. With a beep every 60 ms, the bell at 120 silences 180.
  const Case cases[] = {
      {"one beep", {0}, 1},
      {"a paste's surplus, all at once", std::vector<int>(300, 5), 1},
      {"a burst within the beep", {0, 1, 50, 99}, 1},
      {"the next beep once it has ended", {0, 100}, 2},
      {"a held key, every 30 ms for a second", {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360, 390,
                                                420, 450, 480, 510, 540, 570, 600, 630, 660, 690, 720, 750, 780, 810,
                                                840, 870, 900, 930, 960, 990}, 9},
      {"counted from the last bell, not the last beep", {0, 60, 120, 180}, 2},
  };
  for (const Case& c : cases) {
    Bell bell;
    const Bell::Clock::time_point start{};
    int rings = 0;
    for (int ms : c.asked_at_ms) rings += bell.Ring(start + std::chrono::milliseconds(ms)) ? 1 : 0;
    EXPECT_EQ(rings, c.rings) << c.what;
  }
}

}  // namespace
}  // namespace velmora::kit::term
