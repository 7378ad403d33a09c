// The idle cover: a screen left without a key for a set time is covered by a plain
// screen that shows nothing of what was on it, so that nobody passing the front desk
// reads a patient's data off an unattended terminal. The next key or mouse click brings
// the screen back as it was, cell for cell, and does nothing else. The cover is shown in
// place of the cell buffer and never drawn into it: whatever waits for input (a form half
// filled in, a menu, a list) finds everything as it left it.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/console.h"
#include "kit/screen.h"

namespace velmora::kit {

// The text the cover shows, and nothing else.
inline constexpr std::string_view kCoverTitle = "Velmora";
inline constexpr std::string_view kCoverPrompt = "The screen is covered. Press any key to go on.";

// How the cover looks: every cell `fill` but its two lines of text. No cell is blank, so
// that a terminal is sent every cell written over, never an erase: a terminal that keeps
// what an erase takes in its scrollback (tmux does) would keep the screen covered there.
struct CoverLook {
  Cell fill{0xB0, 0x07};   // ░
  uint8_t text_attr = 0x70;
};

// Covers the screen after `idle_ms` milliseconds (platform::MonotonicMs) without input;
// 0, as at start, never.
void SetIdleCover(uint32_t idle_ms, const CoverLook& look = {});
uint32_t IdleCoverAfter();

// True while the cover is shown: Refresh() then shows the cover, not the buffer.
bool ScreenCovered();
// The cover as the console shows it.
const Screen& CoverScreen();

// The next input event from `console`, for ReadEvent: when the wait runs past the idle
// time the screen is covered until a key or a mouse press, which is taken away (a mouse
// move only moves the pointer, unseen), and the wait goes on.
InputEvent NextEventUnderCover(Console& console);

}  // namespace velmora::kit
