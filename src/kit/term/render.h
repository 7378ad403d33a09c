// How a PC attribute is shown on a terminal of 16, 8 or no colours: ANSI colour
// numbers (the PC order swaps red and blue), bold for a bright foreground and a dark
// twin for a bright background where only 8 colours exist, and for monochrome the
// display's own rule (0x07 normal, 0x0F bright, 0x70 reverse, 0x01 underline, 0x00
// hidden). Pure functions, tested without a terminal.
#pragma once

#include <cstdint>

namespace velmora::kit::term {

// The ANSI number of a PC colour 0..15 (bits 0 and 2 swapped, brightness kept).
int AnsiColor(int pc_color);

struct Style {
  int fg = 7, bg = 0;  // ANSI colours; -1 when the display has none
  bool bold = false, reverse = false, underline = false, hidden = false;
  bool operator==(const Style&) const = default;
};

// `colors`: the terminal's colour count (16 or more, 8, or fewer = monochrome).
Style StyleFor(uint8_t attr, int colors);

// The colour count to draw with: 16, 8, or 0 (monochrome) for a terminal without
// colours, with fewer than 8, or whenever NO_COLOR is set to anything but "".
int DisplayColors(bool has_colors, int terminal_colors, const char* no_color);

// For a terminal whose locale cannot show Unicode: the letter of the terminal's line
// drawing set (the VT100 alternate characters: 'q' a horizontal line, 'l' a top-left
// corner, 'a' a shade ...) standing for a CP437 glyph, or 0 when it has none.
char AcsLetter(uint8_t code);

}  // namespace velmora::kit::term
