#include "kit/term/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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
                        {U'€', kNoKey, true},           {0x00, kNoKey, false},
                        // The glyphs of codes below 32 and of 127 are refused, never typed as those codes.
                        {U'☺', kNoKey, true},           {U'←', kNoKey, true},  // 0x01, 0x1B
                        {U'•', kNoKey, true},           {U'♪', kNoKey, true},  // 0x07, 0x0D
                        {U'¶', kNoKey, true},           {U'§', kNoKey, true},  // 0x14, 0x15: on many keyboards
                        {U'▼', kNoKey, true},           {U'⌂', kNoKey, true},  // 0x1F, 0x7F
                        {U'░', CharKey(0xB0), false},   {U'\u00A0', CharKey(0xFF), false}};
  for (const auto& c : cases) {
    const DecodedKey d = DecodeChar(c.ch);
    EXPECT_EQ(d.key, c.key) << std::hex << uint32_t(c.ch);
    EXPECT_EQ(d.refused, c.refused) << std::hex << uint32_t(c.ch);
  }
  EXPECT_EQ(CtrlKey('K'), 0x250B);
  EXPECT_EQ(CtrlKey('D'), 0x2004);
  EXPECT_EQ(DecodeAlt(U'x'), AltKey('x'));
  EXPECT_EQ(DecodeAlt(U'1'), 0x7800);
  EXPECT_EQ(DecodeAlt(U'!'), kNoKey);  // no PC code
}

// Expected values are mostly plain numbers, so a wrong key constant cannot hide a wrong mapping.
// Shifted function keys are numbered in steps of twelve: 14 is Shift+F2, 26 is Ctrl+F2 and 50 is
// Alt+F2. A number out of range, a number that does not parse and a modifier the kit does not use
// all give kNoKey.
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

// Everything a decoder makes of `bytes`, then of the silence after them: the keys, how
// many sequences it refused (each one beep), and whether a begun sequence still waits
// for the rest of its bytes.
struct Decoded {
  std::vector<Key> keys;
  int refused = 0;
  bool unended = false;
  bool operator==(const Decoded&) const = default;
};

// Drains until Next returns nothing. A refusal is only counted, and mouse events are passed over.
void Collect(KeyDecoder& decoder, bool idle, Decoded* out) {
  while (const auto in = decoder.Next(idle)) {
    if (in->refused) ++out->refused;
    else if (in->event.type == InputEvent::Type::kKey) out->keys.push_back(in->event.key);
  }
}

Decoded DecodeAll(std::string_view bytes, bool byte_by_byte = false, bool utf8 = true) {
  KeyDecoder decoder(utf8);
  Decoded out;
  if (byte_by_byte) {
    for (char b : bytes) {
      decoder.Feed(std::string_view(&b, 1));
      Collect(decoder, false, &out);
    }
  } else {
    decoder.Feed(bytes);
    Collect(decoder, false, &out);
  }
  Collect(decoder, true, &out);
  EXPECT_FALSE(decoder.Waiting());
  out.unended = decoder.InSequence();
  return out;
}

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  os << "keys";
  for (Key k : d.keys) os << ' ' << std::hex << k;
  return os << ", refused " << std::dec << d.refused << (d.unended ? ", unended" : "");
}

std::string Printable(std::string_view bytes) {
  std::string out;
  // Unsigned, because a negative char would be sign-extended by %02x to eight digits and cut off
  // by the small buffer.
  for (unsigned char c : bytes) {
    if (c == 0x1B) out += "ESC";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
    else out += static_cast<char>(c);
  }
  return out;
}

TEST(KeyDecoder, SequencesByTheirGrammar) {
  struct Case { std::string bytes; Decoded decoded; };
  const Case cases[] = {
      // The xterm forms of the named keys, whatever the terminal description lists.
      {"\x1b[A", {{kUp}}},             {"\x1bOA", {{kUp}}},            {"\x1b[1;5A", {{kCtrlUp}}},
      {"\x1b[1;3B", {{0xA000}}},       {"\x1b[1;2D", {{kLeft}}},       {"\x1b[1;5C", {{kCtrlRight}}},
      {"\x1b[H", {{kHome}}},           {"\x1b[1~", {{kHome}}},         {"\x1b[7~", {{kHome}}},
      {"\x1bOH", {{kHome}}},           {"\x1b[F", {{kEnd}}},           {"\x1b[4~", {{kEnd}}},
      {"\x1b[8~", {{kEnd}}},           {"\x1b[1;5F", {{kCtrlEnd}}},    {"\x1b[5~", {{kPgUp}}},
      {"\x1b[6~", {{kPgDn}}},          {"\x1b[6;5~", {{kCtrlPgDn}}},   {"\x1b[5;5~", {{kCtrlPgUp}}},
      {"\x1b[2~", {{kIns}}},           {"\x1b[3~", {{kDel}}},          {"\x1b[3;5~", {{0x9300}}},
      {"\x1b[Z", {{kShiftTab}}},       {"\x1bOP", {{kF1}}},            {"\x1bOS", {{kF4}}},
      {"\x1b[1;2P", {{kShiftF1}}},     {"\x1b[11~", {{kF1}}},          {"\x1b[[A", {{kF1}}},
      {"\x1b[[E", {{kF5}}},            {"\x1b[15~", {{kF5}}},          {"\x1b[17~", {{kF6}}},
      {"\x1b[21~", {{kF10}}},          {"\x1b[23~", {{kF11}}},         {"\x1b[24~", {{kF12}}},
      {"\x1b[15;5~", {{0x6200}}},      {"\x1b[24;3~", {{0x8C00}}},     {"\x1bOM", {{kEnter}}},
      {"\x1bOp", {{CharKey('0')}}},    {"\x1bO5A", {{kCtrlUp}}},       {"\x1bOa", {{kCtrlUp}}},
      // Modified keys: CSI k;m u and modifyOtherKeys' CSI 27;m;k ~, for every key.
      {"\x1b[13;5u", {{kCtrlEnter}}},  {"\x1b[13;2u", {{kEnter}}},     {"\x1b[13;3u", {{0x1C00}}},
      {"\x1b[9;5u", {{0x9400}}},       {"\x1b[9;2u", {{kShiftTab}}},   {"\x1b[127;5u", {{0x0E7F}}},
      {"\x1b[27;5u", {{kEsc}}},        {"\x1b[97;5u", {{CtrlKey('A')}}}, {"\x1b[97;3u", {{AltKey('a')}}},
      {"\x1b[97;2u", {{CharKey('A')}}}, {"\x1b[97;7u", {{AltKey('a')}}}, {"\x1b[50;5u", {{0x0300}}},
      {"\x1b[49;5u", {{}, 1}},         {"\x1b[97;5:3u", {}},           {"\x1b[57399u", {{}, 1}},
      {"\x1b[27;5;13~", {{kCtrlEnter}}}, {"\x1b[27;2;13~", {{kEnter}}}, {"\x1b[27;5;9~", {{0x9400}}},
      {"\x1b[27;3;57~", {{0x8000}}},   {"\x1b[27;5;49~", {{}, 1}},     {"\x1b[27;5~", {{}, 1}},
      // Alt with any key: Esc before it.
      {"\x1b" "9", {{0x8000}}},           {"\x1bx", {{AltKey('x')}}},     {"\x1b\r", {{0x1C00}}},
      {"\x1b\x7f", {{0x0E00}}},       {"\x1b\t", {{0xA500}}},        {"\x1b-", {{0x8200}}},
      {"\x1b!", {{}, 1}},              {"\x1b\xc3\xa9", {{}, 1}},
      // What it cannot map is dropped whole, with one beep at most, and the rest is kept.
      {"\x1b[99~x", {{CharKey('x')}, 1}}, {"\x1b[1;5X", {{}, 1}},      {"\x1b[?1;2c", {{}, 1}},
      {"\x1bOZ", {{}, 1}},             {"\x1b[200~ab\x1b[201~", {{CharKey('a'), CharKey('b')}}},
      {"\x1b[I\x1b[O", {}},           {"\x1b[12\x1b[A", {{kUp}, 1}}, {"\x1b[1\x01", {{CtrlKey('A')}, 1}},
      {"\x1b[2$~", {{}, 1}},
      // Esc alone is Esc once the silence comes; a begun sequence waits on for its end.
      {"\x1b", {{kEsc}}},              {"\x1b\x1b", {{kEsc, kEsc}}},  {"\x1b\x1b[A", {{kEsc, kUp}}},
      {"\x1b[", {{}, 0, true}},        {"\x1bO", {{}, 0, true}},       {"\x1b[1;5", {{}, 0, true}},
      {"\x1b[M ", {{}, 0, true}},      {"\x1b[[", {{}, 0, true}},      {"\x1bO1;", {{}, 0, true}},
      // ... and a byte that no sequence holds ends it: Alt with the introducer's key
      // when nothing came between, else dropped; that byte then acts.
      {"\x1b[\r", {{0x1A00, kEnter}}}, {"\x1bO\x1b", {{AltKey('O'), kEsc}}}, {"\x1b[1;5\r", {{kEnter}, 1}},
      // Characters.
      {"\r\n\t", {{kEnter, kCtrlEnter, kTab}}}, {"\xc3\xa9", {{0x82}}}, {"\xe2\x82\xac", {{}, 1}},
      {"\xc3", {{}, 1}},               {"\xff", {{}, 1}},              {"a\xc3(", {{CharKey('a'), CharKey('(')}, 1}},
      {"\xed\xa0\x80", {{}, 1}},     {"\xc0\xaf", {{}, 2}},
      // A control code's glyph, in every form a terminal sends a character: refused.
      {"a\xe2\x86\x90" "b", {{CharKey('a'), CharKey('b')}, 1}}, {"\x1b[8592u", {{}, 1}},
      {"\x1b[27;1;8226~", {{}, 1}},   {"\x1b\xe2\x99\xaa", {{}, 1}},  {"\x1b[8962;2u", {{}, 1}},
      {"\x1b[" + std::string(100, '1') + "Ax", {{CharKey('x')}, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.decoded) << Printable(c.bytes);
    EXPECT_EQ(DecodeAll(c.bytes, true), c.decoded) << Printable(c.bytes) << ", byte by byte";
  }
  // Without UTF-8 each byte is one ISO 8859-1 character.
  EXPECT_EQ(DecodeAll("\xe9", false, false), (Decoded{{0x82}}));
}

TEST(KeyDecoder, EscAloneWaitsOnlyForTheShortDelay) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.Next());  // it may be the start of a sequence
  EXPECT_TRUE(decoder.Waiting());
  decoder.Feed("[1;5");
  EXPECT_FALSE(decoder.Next());
  EXPECT_FALSE(decoder.Waiting());  // a begun sequence no longer waits for the delay
  EXPECT_TRUE(decoder.InSequence());
  decoder.Feed("A");
  auto in = decoder.Next();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->event.key, kCtrlUp);
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.Next());
  in = decoder.Next(true);  // the delay passed with nothing after it
  ASSERT_TRUE(in);
  EXPECT_EQ(in->event.key, kEsc);
  EXPECT_FALSE(decoder.Waiting());
}

TEST(KeyDecoder, MouseReports) {
  using T = InputEvent::Type;
  // Reports send the column first, while the event lists the row first: "<0;10;5" is row 5, column
  // 10.
  struct Case { std::string bytes; std::optional<InputEvent> event; };
  // The X10 form adds 32 to each value and sends it as one byte, so column 10 travels as 42.
  auto x10 = [](int code, int col, int row) {
    return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + col) + static_cast<char>(32 + row);
  };
  // Button codes 0, 1 and 2 become buttons 1, 2 and 3. Adding 32 marks a move, so 35 is 32 + 3, a
  // move with no button held. The last case has 32 added to its code but not to its positions, and
  // still means a press of button 1.
  const Case cases[] = {
      {"\x1b[<0;10;5M", InputEvent{T::kMousePress, kNoKey, 5, 10, 1}},
      {"\x1b[<0;10;5m", InputEvent{T::kMouseRelease, kNoKey, 5, 10, 1}},
      {"\x1b[<2;3;4M", InputEvent{T::kMousePress, kNoKey, 4, 3, 3}},
      {"\x1b[<1;3;4M", InputEvent{T::kMousePress, kNoKey, 4, 3, 2}},
      {"\x1b[<35;20;7M", InputEvent{T::kMouseMove, kNoKey, 7, 20, 0}},
      {"\x1b[<32;20;7M", InputEvent{T::kMouseMove, kNoKey, 7, 20, 1}},
      {"\x1b[<16;20;7M", InputEvent{T::kMousePress, kNoKey, 7, 20, 1}},  // with Ctrl
      {"\x1b[<0;300;200M", InputEvent{T::kMousePress, kNoKey, 200, 300, 1}},
      {"\x1b[<64;1;1M", std::nullopt},  // the wheel
      {"\x1b[<0;0;5M", std::nullopt},
      {"\x1b[<0;5M", std::nullopt},
      {x10(0, 10, 5), InputEvent{T::kMousePress, kNoKey, 5, 10, 1}},
      {x10(3, 10, 5), InputEvent{T::kMouseRelease, kNoKey, 5, 10, 0}},
      {x10(2, 80, 25), InputEvent{T::kMousePress, kNoKey, 25, 80, 3}},
      {"\x1b[32;10;5M", InputEvent{T::kMousePress, kNoKey, 5, 10, 1}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    decoder.Feed(c.bytes);
    const auto in = decoder.Next(true);
    EXPECT_FALSE(decoder.Waiting()) << Printable(c.bytes);
    if (!c.event) {
      // Silence and a refusal are both accepted here; only an event would be wrong.
      EXPECT_TRUE(!in || in->refused) << Printable(c.bytes);
      continue;
    }
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(in) << Printable(c.bytes);
    EXPECT_FALSE(in->refused);
    EXPECT_EQ(in->event.type, c.event->type) << Printable(c.bytes);
    EXPECT_EQ(in->event.button, c.event->button) << Printable(c.bytes);
    EXPECT_EQ(in->event.row, c.event->row) << Printable(c.bytes);
    EXPECT_EQ(in->event.col, c.event->col) << Printable(c.bytes);
  }
}

TEST(KeyDecoder, TheTerminalsOwnSequencesFillWhatTheGrammarLacks) {
  KeyDecoder decoder;
  // The scan code sits in the high byte, so adding 0x200 moves two keys on, from Shift+F1 to
  // Shift+F3, 0x5600.
  decoder.AddSequence("\x1b[25~", kShiftF1 + 0x200);
  decoder.AddSequence("\x1b[A", kDown);  // the xterm form keeps its meaning
  // Alt+! has no PC code, so without this entry the same bytes are refused.
  decoder.AddSequence("\x1b!", kF1);
  decoder.AddSequence("x", kF2);          // not a sequence: ignored
  // One feed holds all four, so each sequence must end exactly where the next begins.
  decoder.Feed("\x1b[25~\x1b[A\x1b!x");
  std::vector<Key> keys;
  while (const auto in = decoder.Next(true)) keys.push_back(in->event.key);
  EXPECT_EQ(keys, (std::vector<Key>{0x5600, kUp, kF1, CharKey('x')}));
}

// Pieces with a pause after each: what comes after an introducer belongs to its
// sequence however late it comes (a slow line), so none of it is ever typed text.
TEST(KeyDecoder, ABegunSequenceIsTakenWholeWhateverThePause) {
  struct Case { std::vector<std::string> pieces; Decoded decoded; };
  const Case cases[] = {
      {{"\x1b[1;5", "A"}, {{kCtrlUp}}},
      {{"\x1b[", "1;5A"}, {{kCtrlUp}}},
      {{"\x1b[1", ";", "5", "~"}, {{kCtrlHome}}},
      {{"\x1bO", "P"}, {{kF1}}},
      {{"\x1b[[", "B"}, {{kF2}}},
      {{"\x1b[M", " *", "%x"}, {{CharKey('x')}}},  // an X10 mouse report, then x
      {{"\x1b[", "99999999999999999999A"}, {{}, 1}},
      // The delay still makes a lone Esc the Esc key: what follows it is on its own.
      {{"\x1b", "[A"}, {{kEsc, CharKey('['), CharKey('A')}}},
      // A sequence that never ends holds whatever comes until a byte ends it: a key that
      // is a final byte is dropped with it, Esc and Enter end it and act.
      {{"\x1b[1;", "", "", "x"}, {{}, 1}},
      {{"\x1b[1;", "", "\x1b"}, {{kEsc}, 1}},
      {{"\x1b[1;", "\r"}, {{kEnter}, 1}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    Decoded out;
    std::string all;
    for (const std::string& piece : c.pieces) {
      decoder.Feed(piece);
      Collect(decoder, false, &out);
      Collect(decoder, true, &out);  // the pause
      all += piece;
    }
    out.unended = decoder.InSequence();
    EXPECT_FALSE(decoder.Waiting()) << Printable(all);
    EXPECT_EQ(out, c.decoded) << Printable(all);
  }
}

TEST(KeyDecoder, AnEndlessSequenceIsDroppedAsItArrives) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[");
  int refused = 0;
  for (int i = 0; i < 10000; ++i) {
    decoder.Feed("1;");
    while (const auto in = decoder.Next(i % 2 == 0)) refused += in->refused ? 1 : 0;  // pauses or none
    ASSERT_LE(decoder.HeldBytes(), KeyDecoder::kLongestSequence + 4);
    ASSERT_TRUE(decoder.InSequence());
  }
  decoder.Feed("~z");
  std::vector<Key> keys;
  while (const auto in = decoder.Next(true)) {
    if (in->refused) ++refused;
    else keys.push_back(in->event.key);
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(keys, std::vector<Key>{CharKey('z')});
}

}  // namespace
}  // namespace velmora::kit::term
