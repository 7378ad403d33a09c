/*
 * Checks the conversions between CP437, Unicode, UTF-8 and ASCII on chosen glyphs, on a full round
 * trip and on malformed input.
 */
#include "kit/cp437.h"

#include <gtest/gtest.h>

namespace velmora::kit {
namespace {

TEST(Cp437, GlyphsTheScreensUse) {
  struct Case { uint8_t code; char32_t ch; };
  const Case cases[] = {{0x01, U'☺'}, {0x04, U'♦'}, {0x10, U'►'}, {0x1F, U'▼'}, {0x7F, U'⌂'},
                        {0xB2, U'▓'}, {0xB3, U'│'}, {0xB4, U'┤'}, {0xB5, U'╡'}, {0xC3, U'├'},
                        {0xC4, U'─'}, {0xC6, U'╞'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xDA, U'┌'},
                        {0xDB, U'█'}, {0xDF, U'▀'}, {0x82, U'é'}, {0xE1, U'ß'}, {0x00, U' '}};
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.code), c.ch) << std::hex << int(c.code);
}

TEST(Cp437, EveryCodeButZeroComesBackThroughUtf8) {
  // Starts at 1 because code 0 shows as a blank and would come back as 0x20.
  for (int code = 1; code < 256; ++code) {
    const std::string one(1, static_cast<char>(code));
    EXPECT_EQ(Cp437FromUtf8(Utf8FromCp437(one)), one) << code;
  }
}

TEST(Cp437, LiteralsAndCharactersWithoutACode) {
  using namespace literals;
  EXPECT_EQ("┤ Message ├"_cp, "\xB4 Message \xC3");
  EXPECT_EQ(Cp437FromUtf8("a€b"), "a?b");         // no euro sign in CP437
  // The two bytes left of a three-byte character give one '?' together, not one each.
  EXPECT_EQ(Cp437FromUtf8("a\xE2\x94"), "a?");    // cut sequence
  EXPECT_EQ(Cp437FromUtf8("\xFFz"), "?z");        // not UTF-8 at all
  EXPECT_FALSE(UnicodeToCp437(U'€'));
  EXPECT_EQ(UnicodeToCp437(U'╝'), 0xBC);
}

TEST(Cp437, AsciiStandInsForLineDrawing) {
  EXPECT_EQ(Cp437ToAscii(0xDA), '+');
  EXPECT_EQ(Cp437ToAscii(0xC4), '-');
  EXPECT_EQ(Cp437ToAscii(0xBA), '|');
  EXPECT_EQ(Cp437ToAscii(0xB2), '#');
  EXPECT_EQ(Cp437ToAscii('A'), 'A');
  EXPECT_EQ(Cp437ToAscii(0xFF), ' ');
}

}  // namespace
}  // namespace velmora::kit
