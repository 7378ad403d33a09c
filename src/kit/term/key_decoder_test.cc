#include "kit/term/key_decoder.h"

#include <gtest/gtest.h>

namespace velmora::kit::term {
namespace {

TEST(KeyDecoder, Characters) {
  struct Case { char32_t ch; Key key; bool refused; };
  const Case cases[] = {{0x0D, kEnter, false},          {0x0A, kCtrlEnter, false},  // Ctrl-J is Ctrl+Enter
                        {0x1B, kEsc, false},            {0x09, kTab, false},
                        {0x7F, kBackspace, false},      {0x08, CtrlKey('H'), false},
                        {0x0B, CtrlKey('K'), false},    {0x04, CtrlKey('D'), false},
                        {0x13, CtrlKey('S'), false},    {0x11, CtrlKey('Q'), false},
                        {0x03, CtrlKey('C'), false},    {0x1A, CtrlKey('Z'), false},
                        {U'a', CharKey('a'), false},    {U'~', CharKey('~'), false},
                        {U'é', CharKey(0x82), false},   {U'½', CharKey(0xAB), false},
                        {U'€', kNoKey, true},           {U'☺', kNoKey, true},  // control-range glyphs are not typed
                        {0x00, kNoKey, false}};
  for (const auto& c : cases) {
    const DecodedKey d = DecodeChar(c.ch);
    EXPECT_EQ(d.key, c.key) << std::hex << uint32_t(c.ch);
    EXPECT_EQ(d.refused, c.refused) << std::hex << uint32_t(c.ch);
  }
  EXPECT_EQ(CtrlKey('K'), 0x250B);
  EXPECT_EQ(CtrlKey('D'), 0x2004);
  EXPECT_EQ(DecodeAlt(U'x'), AltKey('x'));
  EXPECT_EQ(DecodeAlt(U'1'), kNoKey);
}

TEST(KeyDecoder, NamedKeys) {
  struct Case { const char* name; Key key; };
  const Case cases[] = {{"KEY_F(1)", 0x3B00},  {"KEY_F(2)", 0x3C00},  {"KEY_F(5)", 0x3F00},   {"KEY_F(10)", 0x4400},
                        {"KEY_F(12)", 0x8600}, {"KEY_F(14)", 0x5500}, {"KEY_F(26)", 0x5F00},  {"KEY_F(50)", 0x6900},
                        {"kNXT5", 0x7600},     {"kPRV5", 0x8400},     {"kUP5", kCtrlUp},      {"kLFT5", 0x7300},
                        {"KEY_UP", 0x4800},    {"KEY_DOWN", 0x5000},  {"KEY_HOME", 0x4700},   {"KEY_END", 0x4F00},
                        {"KEY_PPAGE", 0x4900}, {"KEY_NPAGE", 0x5100}, {"KEY_IC", 0x5200},     {"KEY_DC", 0x5300},
                        {"KEY_BTAB", 0x0F00},  {"KEY_BACKSPACE", 0x0E08}, {"KEY_ENTER", 0x1C0D},
                        {"velmora-ctrl-enter", 0x1C0A}, {"KEY_F(99)", kNoKey}, {"KEY_F(x)", kNoKey},
                        {"kNXT3", kNoKey},     {"", kNoKey}};
  for (const auto& c : cases) EXPECT_EQ(DecodeKeyName(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace velmora::kit::term
