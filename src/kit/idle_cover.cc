#include "kit/idle_cover.h"

#include <string>

#include "platform/clock.h"

namespace velmora::kit {
namespace {

constexpr int kCoverTitleRow = 12;
constexpr int kCoverPromptRow = 14;

// Owned here: set by SetIdleCover (the program's start-up), and the cover's state.
uint32_t g_idle_ms = 0;
bool g_covered = false;

Screen MakeCover(const CoverLook& look) {
  Screen cover;
  cover.Fill(kWholeScreen, look.fill.ch, look.fill.attr);
  // Each line with a blank either side of it, on the fill.
  const auto centred = [&](int row, std::string_view text) {
    const std::string padded = " " + std::string(text) + " ";
    cover.Write(row, (kScreenCols - static_cast<int>(padded.size())) / 2 + 1, padded, look.text_attr);
  };
  centred(kCoverTitleRow, kCoverTitle);
  centred(kCoverPromptRow, kCoverPrompt);
  cover.SetCursorShape(CursorShape::kHidden);
  return cover;
}

Screen& Cover() {
  static Screen cover = MakeCover({});
  return cover;
}

bool Wakes(const InputEvent& event) {
  return event.type == InputEvent::Type::kKey || event.type == InputEvent::Type::kMousePress;
}

// The cover stands in for the buffer on the console while it is up.
void SetCovered(bool covered) {
  g_covered = covered;
  SetStandInScreen(covered ? &Cover() : nullptr);
}

}  // namespace

void SetIdleCover(uint32_t idle_ms, const CoverLook& look) {
  g_idle_ms = idle_ms;
  SetCovered(false);
  Cover() = MakeCover(look);
}
uint32_t IdleCoverAfter() { return g_idle_ms; }
bool ScreenCovered() { return g_covered; }

const Screen& CoverScreen() { return Cover(); }

InputEvent NextEventUnderCover(Console& console) {
  for (;;) {
    if (g_idle_ms == 0) return console.NextEvent();
    if (!g_covered) {
      const std::optional<InputEvent> event = console.NextEventBy(platform::MonotonicMs() + g_idle_ms);
      if (event) return *event;
      SetCovered(true);
      Refresh();
      continue;
    }
    const InputEvent event = console.NextEvent();
    if (Wakes(event)) {
      SetCovered(false);
      Refresh();
    } else if (event.type == InputEvent::Type::kMouseMove) {
      MoveMousePointer(event.row, event.col);
    }
  }
}

}  // namespace velmora::kit
