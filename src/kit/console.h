// The console: where the kit's screen is shown and where keys and mouse events come
// from. The terminal back end (term/) and the headless console for tests (testing/)
// implement it; the rest of the kit talks only to this interface, and only through
// the one console installed with SetConsole. Nothing here fails: a console that
// cannot show something shows less, and one that has no input left says so.
#pragma once

#include <cstdint>
#include <optional>

#include "kit/keys.h"

namespace velmora::kit {

class Screen;

struct InputEvent {
  enum class Type : uint8_t { kKey, kMouseMove, kMousePress, kMouseRelease };
  Type type = Type::kKey;
  Key key = kNoKey;
  int row = 0;     // mouse events: screen row and column, from 1
  int col = 0;
  int button = 0;  // 1 left, 2 middle, 3 right
};

class Console {
 public:
  virtual ~Console() = default;
  // Shows the screen; sending only what changed is the console's business.
  virtual void Present(const Screen& screen) = 0;
  // Waits for the next key or mouse event.
  virtual InputEvent NextEvent() = 0;
  // Waits for the next event until platform::MonotonicMs() reaches `deadline_ms`;
  // nothing when none came by then. A console that keeps no time waits as NextEvent.
  virtual std::optional<InputEvent> NextEventBy(uint64_t /*deadline_ms*/) { return NextEvent(); }
  // The error beep.
  virtual void Beep() = 0;
  // True when the display has fewer than 8 colours: colour pairs give their mono value.
  virtual bool Monochrome() const = 0;
  // True when the console reports mouse events.
  virtual bool MousePresent() const = 0;
};

// The installed console (none at start: the kit then draws into its buffer only and
// reads Esc, so that nothing waits forever).
void SetConsole(Console* console);
Console* CurrentConsole();

}  // namespace velmora::kit
