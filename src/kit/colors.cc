/*
 * Builds colour sets from raw bytes and resolves a role to one attribute, asking Monochrome() at
 * each call.
 */
#include "kit/colors.h"

#include "kit/screen.h"

namespace velmora::kit {

ColorSet ColorSet::FromBytes(std::initializer_list<uint8_t> bytes) {
  ColorSet set;
  std::size_t i = 0;
  for (uint8_t b : bytes) {
    // Byte i belongs to pair i / 2, so bytes past the 62nd are dropped.
    if (i / 2 >= set.pairs.size()) break;
    if (i % 2 == 0) set.pairs[i / 2].color = b; else set.pairs[i / 2].mono = b;
    ++i;
  }
  return set;
}

uint8_t ColorSet::Attr(ColorRole role) const { return ChooseAttr((*this)[role]); }

uint8_t ChooseAttr(ColorPair pair) { return Monochrome() ? pair.mono : pair.color; }

}  // namespace velmora::kit
