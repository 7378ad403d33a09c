// The numbered invariants that headers promise are checked in debug builds, where they
// must hold: a broken one ends the process at once with its text on standard error,
// before anything built on it reaches a file. Release builds (NDEBUG) leave the checks
// out: a check is written `if constexpr (!kCheckInvariants) return;` ahead of its work.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velmora::platform {

#ifdef NDEBUG
inline constexpr bool kCheckInvariants = false;
#else
inline constexpr bool kCheckInvariants = true;
#endif

// `what` names the header and the invariant's number, then says what broke.
inline void ExpectInvariant(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmora::platform
