// The error beep on a terminal: the terminal's bell, written at once and never waited
// for, so that no beep holds up the keys after it. The PC speaker's beep lasted 100 ms;
// beeps asked for while one still sounds (the surplus of a paste into a full field, a
// held key) are that one sound. A burst of refusals therefore rings once, a held key
// about ten times a second, and a terminal that flashes for its bell does not flash once
// for every refused character of a paste.
#pragma once

#include <chrono>

namespace velmora::kit::term {

class Bell {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kBeepLength{100};

  // Whether a beep asked for at `now` rings the bell: none has rung for a beep's length.
  bool Ring(Clock::time_point now) {
    if (rung_ && now - last_ < kBeepLength) return false;
    rung_ = true;
    last_ = now;
    return true;
  }

 private:
  bool rung_ = false;
  Clock::time_point last_{};
};

}  // namespace velmora::kit::term
