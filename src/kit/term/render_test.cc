/*
 * Checks the colour, style and glyph mappings against literal values, with no terminal involved.
 * The style tests go through the three branches of StyleFor in turn, for sixteen, eight and no
 * colours, and reuse some attributes to show how the same byte changes between them.
 */
#include "kit/term/render.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::kit::term {
namespace {

TEST(Render, PcColoursToAnsi) {
  // PC: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 grey, +8 bright.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(AnsiColor(pc), ansi[pc]) << pc;
}

TEST(Render, SixteenColoursKeepBrightBackgrounds) {
  EXPECT_EQ(StyleFor(0xF1, 16), (Style{4, 15}));
  EXPECT_EQ(StyleFor(0x71, 16), (Style{4, 7}));
  // 256 colours take the sixteen-colour branch: background 4, PC red, becomes ANSI 1.
  EXPECT_EQ(StyleFor(0x4F, 256), (Style{15, 1}));
}

TEST(Render, EightColoursUseBoldAndDarkBackgrounds) {
  // Background 15 loses its brightness and becomes 7; bold stays off because only the foreground
  // sets it.
  EXPECT_EQ(StyleFor(0xF1, 8), (Style{4, 7}));
  Style bright{7, 1};
  bright.bold = true;
  // Foreground 15 splits into colour 7 and bold.
  EXPECT_EQ(StyleFor(0x4F, 8), bright);
}

TEST(Render, MonochromeValues) {
  auto mono = [](uint8_t a) { return StyleFor(a, 0); };
  EXPECT_EQ(mono(0x07), (Style{-1, -1}));
  Style bold{-1, -1};
  bold.bold = true;
  EXPECT_EQ(mono(0x0F), bold);
  EXPECT_TRUE(mono(0x70).reverse);
  EXPECT_TRUE(mono(0x01).underline);
  // Underline needs a black background and blue foreground, and 0 is not above 1, so it is not
  // reversed.
  EXPECT_FALSE(mono(0x01).reverse);
  EXPECT_TRUE(mono(0x00).hidden);
  EXPECT_TRUE(mono(0xF1).reverse);  // a colour value on a monochrome display still reads
}

TEST(Render, ColourCountAndNoColor) {
  struct Case { bool has_colors; int colors; const char* no_color; int shown; };
  // A count of 2 or -1 means monochrome even when the terminal claims colours.
  const Case cases[] = {{true, 256, nullptr, 16}, {true, 16, nullptr, 16}, {true, 8, nullptr, 8},
                        {true, 256, "1", 0},      {true, 8, "yes", 0},     {true, 256, "", 16},  // set but empty: colour
                        {false, 0, nullptr, 0},   {true, 2, nullptr, 0},   {true, -1, nullptr, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(DisplayColors(c.has_colors, c.colors, c.no_color), c.shown) << c.colors << " " << (c.no_color ? c.no_color : "-");
}

TEST(Render, LineDrawingWithoutUnicode) {
  const char* const frames = "\xC9\xCD\xBB\xBA\xC8\xBC\xDA\xC4\xBF\xB3\xC0\xD9\xC3\xB4\xC5\xD1\xCF";
  // Guards the literal: seventeen glyphs must be seventeen bytes.
  EXPECT_EQ(std::string(frames).size(), 17u);
  std::string letters;
  for (const char* p = frames; *p != 0; ++p) letters += AcsLetter(static_cast<uint8_t>(*p));
  // The double frame and the single frame both spell lqkxmj; the tees and the cross follow.
  EXPECT_EQ(letters, "lqkxmjlqkxmjtunwv");
  EXPECT_EQ(AcsLetter(0xB2), 'a');  // shades
  EXPECT_EQ(AcsLetter(0xDB), '0');  // the full block
  EXPECT_EQ(AcsLetter(0x10), '+');  // the menu marker
  EXPECT_EQ(AcsLetter('A'), 0);     // letters stay letters
  EXPECT_EQ(AcsLetter(0x82), 0);    // and the rest falls back to ASCII
}

}  // namespace
}  // namespace velmora::kit::term
