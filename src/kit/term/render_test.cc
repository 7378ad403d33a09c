#include "kit/term/render.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(StyleFor(0x4F, 256), (Style{15, 1}));
}

TEST(Render, EightColoursUseBoldAndDarkBackgrounds) {
  EXPECT_EQ(StyleFor(0xF1, 8), (Style{4, 7}));
  Style bright{7, 1};
  bright.bold = true;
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
  EXPECT_FALSE(mono(0x01).reverse);
  EXPECT_TRUE(mono(0x00).hidden);
  EXPECT_TRUE(mono(0xF1).reverse);  // a colour value on a monochrome display still reads
}

}  // namespace
}  // namespace velmora::kit::term
