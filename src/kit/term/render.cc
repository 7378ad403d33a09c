#include "kit/term/render.h"

namespace velmora::kit::term {

int AnsiColor(int pc) { return (pc & 0x0A) | ((pc & 1) << 2) | ((pc >> 2) & 1); }

Style StyleFor(uint8_t attr, int colors) {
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
  if ((fg & 7) == (bg & 7) && (fg & 8) == 0) {
    s.hidden = true;
    return s;
  }
  s.reverse = (bg & 7) > (fg & 7);
  s.underline = (fg & 7) == 1 && (bg & 7) == 0;
  s.bold = (fg & 8) != 0;
  return s;
}

}  // namespace velmora::kit::term
