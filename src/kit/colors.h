// Colour sets: 31 (colour, monochrome) attribute pairs, one per part of a window, and
// ChooseAttr, which picks the half the display can show. A set is 62 bytes, colour
// value first in each pair. Pair roles (index, from 0):
//    0 window text          8 field                 16 (reserved)
//    1 control characters   9 (reserved)            17..19 (reserved)
//    2 frame                10 (reserved)           20 highlighted item, browser's current entry
//    3 header and footer    11..13 (reserved)       21..30 (reserved)
//    4 shadow               14 current field
//    5 alert                15 menu selection character
//    6 prompt / label       7 prompt of the current field
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace velmora::kit {

struct ColorPair {
  uint8_t color = 0x07;
  uint8_t mono = 0x07;
  bool operator==(const ColorPair&) const = default;
};

enum class ColorRole : uint8_t {
  kText = 0,
  kControl = 1,
  kFrame = 2,
  kHeader = 3,
  kShadow = 4,
  kAlert = 5,
  kPrompt = 6,
  kPromptCurrent = 7,
  kField = 8,
  kFieldCurrent = 14,
  kMenuHotkey = 15,
  kHighlight = 20,
};

inline constexpr int kColorPairs = 31;

struct ColorSet {
  std::array<ColorPair, kColorPairs> pairs{};

  // From the 62 bytes of a set (colour, mono, colour, mono ...); missing pairs stay 07/07.
  static ColorSet FromBytes(std::initializer_list<uint8_t> bytes);
  const ColorPair& operator[](ColorRole role) const { return pairs[static_cast<int>(role)]; }
  const ColorPair& Pair(int index) const { return pairs[static_cast<std::size_t>(index)]; }
  // The attribute of a role on this display.
  uint8_t Attr(ColorRole role) const;
};

// The colour value on colour displays, the monochrome value on monochrome ones.
uint8_t ChooseAttr(ColorPair pair);
inline uint8_t ChooseAttr(uint8_t color, uint8_t mono) { return ChooseAttr(ColorPair{color, mono}); }

}  // namespace velmora::kit
