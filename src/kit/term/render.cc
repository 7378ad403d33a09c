/*
 * Turns PC attributes into terminal styles and CP437 drawing glyphs into VT100 line drawing
 * letters. DisplayColors settles the colour count, and StyleFor branches on such a count. No
 * function keeps state, so they can be called in any order.
 */
#include "kit/term/render.h"

namespace velmora::kit::term {

// The mask 0x0A keeps bits 1 and 3 in place. Brown, 6, gives 2 | 0 | 1 = 3.
int AnsiColor(int pc) { return (pc & 0x0A) | ((pc & 1) << 2) | ((pc >> 2) & 1); }

Style StyleFor(uint8_t attr, int colors) {
  // Bit 7 is read as background brightness, not as blinking.
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  Style s;
  if (colors >= 16) {
    s.fg = AnsiColor(fg);
    s.bg = AnsiColor(bg);
    return s;
  }
  if (colors >= 8) {
    s.fg = AnsiColor(fg & 7);
    s.bg = AnsiColor(bg & 7);
    s.bold = (fg & 8) != 0;
    return s;
  }
  // Monochrome: what a monochrome adapter made of the attribute.
  s.fg = s.bg = -1;
  // A bright foreground on its own dark colour, such as 0x08, stays visible as bold.
  if ((fg & 7) == (bg & 7) && (fg & 8) == 0) {
    s.hidden = true;
    return s;
  }
  // PC colour numbers are compared without brightness, so 0xF1 (7 over 1) is reversed and 0x1F is
  // not.
  s.reverse = (bg & 7) > (fg & 7);
  s.underline = (fg & 7) == 1 && (bg & 7) == 0;
  s.bold = (fg & 8) != 0;
  return s;
}

int DisplayColors(bool has_colors, int terminal_colors, const char* no_color) {
  // A negative count, as terminfo gives for a missing number, also ends here.
  if (!has_colors || (no_color != nullptr && *no_color != '\0') || terminal_colors < 8) return 0;
  return terminal_colors >= 16 ? 16 : 8;
}

// Single, double and mixed frames share one letter.
char AcsLetter(uint8_t code) {
  switch (code) {
    case 0xC4: case 0xCD: return 'q';
    case 0xB3: case 0xBA: return 'x';
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';
    case 0xB0: case 0xB1: case 0xB2: return 'a';
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return '0';
    case 0x10: case 0x1A: return '+';
    case 0x11: case 0x1B: return ',';
    case 0x1E: case 0x18: return '-';
    case 0x1F: case 0x19: return '.';
    case 0x04: return '`';
    case 0xF8: return 'f';
    case 0xF1: return 'g';
    case 0x07: case 0xF9: case 0xFA: return '~';
    case 0xF3: return 'y';
    case 0xF2: return 'z';
    case 0xE3: return '{';
    case 0x9C: return '}';
    default: return 0;
  }
}

}  // namespace velmora::kit::term
