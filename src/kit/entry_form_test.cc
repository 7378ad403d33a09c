/*
 * Drives an EntryForm with scripted keys and checks the command it ends with, the bytes it stores
 * in a packed record and what the headless screen shows while it waits. FormTest builds a form of
 * seven fields over `rec`; a test picks a field with Go, queues input with Run or straight on
 * `console`, and reads the record once Process has returned. Checks that must see the form at work
 * are queued with Then, between the keys. Form, record and beep count carry over from run to run
 * within a test, so later expectations build on earlier ones.
 */
#include "kit/entry_form.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kit/cp437.h"
#include "kit/testing/headless.h"

namespace velmora::kit {
namespace {

using testing::HeadlessConsole;

#pragma pack(push, 1)
// The byte arrays are Pascal strings: a length byte, then the text. Each is one byte longer than
// its field's picture, so "mm/dd/yy" needs 9 bytes and the 25 columns of a comment line need 26.
// Packing puts `time` at offset 9, which is not aligned for an int32_t.
struct CallRecord {
  uint8_t date[9];
  int32_t time;
  uint8_t name[16];
  uint8_t zip[11];
  uint8_t phone[15];
  uint8_t comments[2][26];
  uint8_t pharmacy[26];
};
#pragma pack(pop)

const ColorSet kColors = ColorSet::FromBytes(
    {0xf1, 0x0f, 0x9e, 0x0f, 0xf4, 0x07, 0xf4, 0x70, 0x08, 0x0f, 0x4f, 0x70, 0xf1, 0x07, 0xf0, 0x07, 0x17, 0x07,
     0xf4, 0x07, 0xb0, 0x0f, 0x17, 0x07, 0x13, 0x07, 0x13, 0x0f, 0x30, 0x70, 0x3e, 0x0f, 0x3f, 0x70, 0x1e, 0x0f});

std::string Get(const uint8_t* pstring) { return std::string(reinterpret_cast<const char*>(pstring + 1), pstring[0]); }
// Writes no terminator and checks no bound: the caller keeps `s` within the array less its length
// byte. Bytes after a shorter text keep their old values, which Get does not read.
void Put(uint8_t* pstring, std::string_view s) {
  pstring[0] = static_cast<uint8_t>(s.size());
  std::memcpy(pstring + 1, s.data(), s.size());
}
// Copies the bytes out because `time` is unaligned in the packed record, and EXPECT_EQ takes its
// arguments by reference, which a packed member cannot be bound to.
int32_t TimeOf(const CallRecord& r) {
  int32_t t;
  std::memcpy(&t, reinterpret_cast<const uint8_t*>(&r) + offsetof(CallRecord, time), sizeof t);
  return t;
}

// Field numbers as SetNextField, CurrentField and the hooks use them. They follow the order of the
// Add calls in FormTest's constructor, so a field added or moved there must be added or moved here
// too.
enum : int { kDate, kTime, kName, kZip, kPhone, kComments, kPharmacy };

class FormTest : public ::testing::Test {
 protected:
  // The form gets pointers into `rec`, so the record has to stay where it is as long as the form
  // is used. The last number given to a field is its help number, which is not its index: the
  // phone is field 4 with help 9.
  FormTest() : commands(FormKeyMap()), form({2, 79}, {4, 20}, kColors, kWindowDefaults, commands) {
    std::memset(&rec, 0, sizeof rec);
    Put(rec.date, "01/05/93");
    // 14:30:15. The picture has no place for seconds, so this shows as "02:30 pm", and a time
    // typed anew is stored with its seconds at zero.
    const int32_t t = 14 * 3600 + 30 * 60 + 15;
    std::memcpy(&rec.time, &t, sizeof t);
    form.SetWrap(true);
    form.AddLabel({1, 2}, "    Patient Information");
    // The option holds for the fields added after it, so it is switched off for the date and on
    // again for the rest. A cleared date is therefore stored as eight characters, a cleared phone
    // as an empty string.
    form.SetFieldOption(kFieldStoreTrimmed, false);
    form.AddDateField("Date : ", {2, 2}, {2, 10}, "mm/dd/yy", rec.date, 0);
    form.SetFieldOption(kFieldStoreTrimmed, true);
    // Limits of 0 and 0 do not confine the time: 09:45 am is accepted here, while TimeLimits
    // passes real ones.
    form.AddTimeField("Time : ", {2, 21}, {2, 29}, "hh:mm te", &rec.time, 0, 0, 1);
    form.AddTextField("L Name : ", {3, 2}, {3, 12}, "xxxxxxxxxxxxxxx", rec.name, 2);
    form.AddTextField("Zip : ", {8, 18}, {8, 25}, "99999-9999", rec.zip, 8);
    form.AddTextField("Home Phone : ", {9, 2}, {9, 16}, "(999) 999-9999", rec.phone, 9);
    form.AddLinesField("Comments : ", {11, 2}, {11, 14}, 25, rec.comments, 'x', 11);
    form.AddNestedField("Pharmacy : ", {16, 2}, {16, 14}, std::string(25, 'x'), rec.pharmacy, 15);
    form.SetBeforeField([this](EntryForm&, int f) { hooks.push_back(f); });
    // Leaving field f is logged as -1 - f, so that leaving field 0 (-1) differs from entering it
    // (0).
    form.SetAfterField([this](EntryForm&, int f) { hooks.push_back(-1 - f); });
  }
  // The keys go behind whatever the test has already queued on `console`, then Process runs until
  // a command ends the form. A script without such a command ends in Esc, which gives kCmdQuit.
  Command Run(std::initializer_list<Key> keys, std::string_view typed = "", std::initializer_list<Key> after = {}) {
    console.Keys(keys).Type(typed).Keys(after);
    form.Process();
    return form.LastCommand();
  }
  // Clears the log after the move, so that `hooks` holds just what the next run causes.
  void Go(int field) {
    form.SetNextField(field);
    hooks.clear();
  }

  HeadlessConsole console;
  // Declared before `form`, since members are built in this order and the form's constructor is
  // given it. A key bound here later, such as F2, works in the form already built.
  CommandProcessor commands;
  CallRecord rec;
  EntryForm form;
  std::vector<int> hooks;
};

TEST_F(FormTest, ShowsPromptsAndStoredValues) {
  ASSERT_TRUE(form.Ok());
  // Stored after the fields were added and still shown, so the form reads the record when it is
  // displayed, not when a field is added.
  Put(rec.name, "Smith");
  // Interior column c is screen column c + 1, as interior row r is screen row r + 3: the name
  // field at {3, 12} stands at row 6, column 13.
  console.Then([this] {
    EXPECT_EQ(console.Text(5, 3, 16), "Date :  01/05/93");  // interior row 2 is screen row 5
    EXPECT_EQ(console.Text(5, 22, 16), "Time :  02:30 pm");
    EXPECT_EQ(console.Text(6, 13, 15), "Smith          ");
    EXPECT_EQ(console.Text(11, 26, 10), "     -    ");
    EXPECT_EQ(console.Text(12, 17, 14), "(   )    -    ");
    EXPECT_EQ(console.AttrAt(5, 11), 0x30);  // the field being edited
    EXPECT_EQ(console.AttrAt(6, 13), 0x17);  // the others
    EXPECT_EQ(console.AttrAt(6, 3), 0xF1);   // prompts
    EXPECT_EQ(console.Text(4, 3, 23), "    Patient Information");
    EXPECT_EQ(TheScreen().CursorRow(), 5);
    EXPECT_EQ(TheScreen().CursorCol(), 11);
  });
  EXPECT_EQ(Run({kEsc}), kCmdQuit);
}

TEST_F(FormTest, PictureRefusesCharactersWithABeep) {
  Go(kZip);
  // The 'a' is refused and takes no slot, so the 3 after it lands in the third.
  EXPECT_EQ(Run({}, "12a345", {kTab}), kCmdQuit);  // the script ends in Esc, after the Tab stored it
  EXPECT_EQ(console.Beeps(), 1);
  EXPECT_EQ(Get(rec.zip), "12345");  // up to the last digit typed
  Go(kPhone);
  EXPECT_EQ(Run({}, "3125550100", {kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.phone), "(312) 555-0100");
  Go(kPhone);
  // Ctrl-Y clears the field. The picture's parentheses and hyphen do not count as content, so a
  // phone without digits is stored with length 0.
  EXPECT_EQ(Run({CtrlKey('Y')}, "", {kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.phone), "");  // left blank: stored empty
  EXPECT_EQ(console.Beeps(), 1);
}

// Code 127 is a typed character to the command processor (its glyph is the house the
// screens draw), but a control code on a printer: no field takes it.
TEST_F(FormTest, NoFieldTakesTheControlCodeOfDel) {
  // The three kinds of text field: one line, several lines, nested.
  for (const int field : {kName, kComments, kPharmacy}) {
    Go(field);
    // Beeps() counts from the start of the test, so the loop compares differences. Two are due for
    // each field, one for CharKey(0x7F) and one for the typed glyph.
    const int beeps = console.Beeps();
    console.Keys({CtrlKey('Y'), CharKey('a'), CharKey(0x7F), CharKey('b')});
    EXPECT_EQ(Run({}, "\u2302", {kCtrlEnter}), kCmdSave) << field;  // "⌂" typed is 127 too
    EXPECT_EQ(Get(field == kName ? rec.name : field == kComments ? rec.comments[0] : rec.pharmacy), "ab") << field;
    EXPECT_EQ(console.Beeps() - beeps, 2) << field;
  }
}

TEST_F(FormTest, DateIsValidatedBeforeTheFieldIsLeft) {
  // 13/32/93 is no date: Tab beeps and the cursor stays in the field.
  console.Keys({CtrlKey('Y')}).Type("133293").Keys({kTab});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kDate); });
  // 1993 is not a leap year, so 02/29/93 is refused as well, and Ctrl+Enter gets past the check no
  // more than Tab does.
  console.Keys({CtrlKey('Y')}).Type("022993").Keys({kCtrlEnter});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kDate); });
  console.Keys({CtrlKey('Y')}).Type("022892").Keys({kTab});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kTime); });
  EXPECT_EQ(Run({kCtrlEnter}), kCmdSave);
  EXPECT_EQ(console.Beeps(), 2);
  EXPECT_EQ(Get(rec.date), "02/28/92");
  Go(kDate);
  EXPECT_EQ(Run({}, "1", {kEsc}), kCmdQuit);  // Esc keeps what is stored
  EXPECT_EQ(Get(rec.date), "02/28/92");
  Go(kDate);
  // Neither a letter nor a hyphen fits the first slot of "mm/dd/yy". That makes two more beeps on
  // top of the earlier two; leaving the unfinished "1" with Esc added none.
  EXPECT_EQ(Run({CharKey('x'), CharKey('-')}, "", {kEsc}), kCmdQuit);
  EXPECT_EQ(console.Beeps(), 4);
}

TEST_F(FormTest, DateOptionOffKeepsTheFullPictureLength) {
  Go(kDate);
  // A blank date passes the check that refuses 13/32/93, so the field can be left empty.
  EXPECT_EQ(Run({CtrlKey('Y'), kTab, kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.date), "  /  /  ");  // blank, and exactly eight characters
  Put(rec.date, "1/5/93");                // another length shows empty
  Go(kDate);
  console.Then([this] { EXPECT_EQ(console.Text(5, 11, 8), "  /  /  "); });
  EXPECT_EQ(Run({kTab, kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.date), "1/5/93");     // untouched fields are not written back
}

TEST_F(FormTest, TimeIsTypedOverThePicture) {
  Go(kTime);
  // The colon and the blank are skipped while typing, so five keys fill "09:45 am".
  EXPECT_EQ(Run({}, "0945a", {kTab, kCtrlEnter}), kCmdSave);
  EXPECT_EQ(TimeOf(rec), 9 * 3600 + 45 * 60);
  Go(kTime);
  // 13:45 pm is not a time on a twelve-hour clock, so Tab is refused with the one beep counted
  // below.
  console.Type("1345p").Keys({kTab});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kTime); });
  EXPECT_EQ(Run({CtrlKey('U'), kTab, kCtrlEnter}), kCmdSave);  // Ctrl-U puts the stored value back
  EXPECT_EQ(TimeOf(rec), 9 * 3600 + 45 * 60);
  EXPECT_EQ(console.Beeps(), 1);
  Go(kTime);
  // The digits replace just the hour of "09:45 am"; the rest stays. 12 am is hour 0, which leaves
  // 45 * 60 = 2700 seconds.
  EXPECT_EQ(Run({}, "12", {kCtrlEnter}), kCmdSave);  // "12:45 am": a quarter to one at night
  EXPECT_EQ(TimeOf(rec), 45 * 60);
}

TEST_F(FormTest, TimeLimits) {
  EntryForm limited({2, 79}, {4, 20}, kColors, kWindowDefaults, commands);
  limited.AddTimeField("", {1, 1}, {1, 1}, "hh:mm te", &rec.time, 8 * 3600, 17 * 3600);
  // 06:00 am lies before the lower limit, so Ctrl+Enter beeps and the form stays up for the second
  // try. 08:00 am is the limit itself and is accepted.
  console.Type("0600a").Keys({kCtrlEnter}).Keys({CtrlKey('Y')}).Type("0800a").Keys({kCtrlEnter});
  limited.Process();
  EXPECT_EQ(limited.LastCommand(), kCmdSave);
  EXPECT_EQ(console.Beeps(), 1);
  EXPECT_EQ(TimeOf(rec), 8 * 3600);
}

TEST_F(FormTest, WrapFromTheLastFieldToTheFirstAndBack) {
  console.Keys({kShiftTab});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kPharmacy); });
  console.Keys({kTab});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kDate); });
  console.Keys({kUp});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kPharmacy); });
  // The first Down wraps from the last field to the date, the second goes on to the time.
  console.Keys({kDown, kDown});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kTime); });
  console.Keys({kPgDn});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kPharmacy); });
  EXPECT_EQ(Run({kEsc}), kCmdQuit);
}

TEST_F(FormTest, WithoutWrapEnterOnTheLastFieldEndsTheForm) {
  // A form of its own, because the fixture's has wrap switched on.
  EntryForm plain({2, 79}, {4, 20}, kColors, kWindowDefaults, commands);
  plain.AddTextField("", {1, 1}, {1, 1}, "xx", rec.name);
  plain.AddTextField("", {2, 1}, {2, 1}, "xx", rec.zip);
  // Up on the first field and the second Tab on the last have nowhere to go and do not end the
  // form: "IL" still reaches the second field. Enter there stores it and ends the form with
  // kCmdSelect.
  console.Keys({kUp, kTab, kTab}).Type("IL").Keys({kEnter});
  plain.Process();
  EXPECT_EQ(plain.LastCommand(), kCmdSelect);
  EXPECT_EQ(Get(rec.zip), "IL");
}

TEST_F(FormTest, NestedFieldEndsWithItsCommand) {
  Go(kPharmacy);
  // Enter stores the text before the form ends, so the caller finds it in the record. The field
  // stays current, and the next Process resumes in it.
  EXPECT_EQ(Run({}, "Walgreens", {kEnter}), kCmdNested);
  EXPECT_EQ(Get(rec.pharmacy), "Walgreens");
  EXPECT_EQ(form.CurrentField(), kPharmacy);
  EXPECT_EQ(Run({kTab, kEsc}), kCmdQuit);  // Tab from it goes on to the next field
}

TEST_F(FormTest, CommandsThatEndTheForm) {
  commands.AddCommand(kCmdUser2, kF2);
  // The initializer lists stay valid as long as `cases` because Case is an aggregate initialised
  // with braces. With a constructor taking the lists, their arrays would be gone after the
  // initialisation.
  struct Case { std::initializer_list<Key> keys; Command command; };
  const Case cases[] = {{{kCtrlEnter}, kCmdSave},
                        {{CtrlKey('K'), CtrlKey('D')}, kCmdSave},
                        {{CtrlKey('K'), CtrlKey('Q')}, kCmdSave},
                        {{kF2}, kCmdUser2},
                        {{kEsc}, kCmdQuit}};
  for (const auto& c : cases) EXPECT_EQ(Run(c.keys), c.command);
  Go(kName);
  EXPECT_EQ(Run({}, "Smith", {kF2}), kCmdUser2);  // a user command stores the field first
  EXPECT_EQ(Get(rec.name), "Smith");
  Go(kName);
  EXPECT_EQ(Run({CtrlKey('Y')}, "Jones", {kEsc}), kCmdQuit);  // Esc does not
  EXPECT_EQ(Get(rec.name), "Smith");
}

TEST_F(FormTest, EditingKeys) {
  Go(kName);
  // The cases are a chain: each edits the name the one before stored, from "Smith" to "mith",
  // "mi", "milo" and "mixo". Reordering them or taking one out changes what the later ones must
  // expect.
  struct Case { std::initializer_list<Key> keys; const char* typed; std::initializer_list<Key> after; const char* stored; };
  const Case cases[] = {
      {{}, "Smth", {kLeft, kLeft, kIns}, "Smith"},  // typed after: 'i' in insert mode
      {{kHome, kDel}, "", {}, "mith"},
      {{kEnd, kBackspace, kBackspace}, "", {}, "mi"},
      {{kEnd}, "lo", {}, "milo"},
      {{kHome, kRight, kRight}, "x", {}, "mixo"},  // overwrite again after Ins toggled back
      {{CtrlKey('Y')}, "Ann Lee", {kHome, CtrlKey('F')}, "Ann Lee"},
      {{kHome, kRight, kRight, CtrlKey('Q'), CtrlKey('Y')}, "", {}, "An"},
  };
  bool first = true;
  for (const auto& c : cases) {
    console.Keys(c.keys).Type(c.typed).Keys(c.after);
    // The first case needs a character after Ins, which Case has no room for. With the cursor on
    // the 't' of "Smth" the 'i' is inserted before it; the second Ins returns to overwriting,
    // which "mixo" relies on.
    if (first) console.Type("i").Keys({kIns});
    first = false;
    console.Keys({kCtrlEnter});
    form.Process();
    EXPECT_EQ(Get(rec.name), c.stored);
  }
  EXPECT_EQ(console.Beeps(), 0);
  Go(kName);
  // Seventeen characters for fifteen slots: 'f' and 'g' are refused, and the text before them is
  // kept.
  EXPECT_EQ(Run({CtrlKey('Y')}, "0123456789abcdefg", {kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.name), "0123456789abcde");
  EXPECT_EQ(console.Beeps(), 2);  // two characters past the end
}

TEST_F(FormTest, InsertIntoAPictureKeepsLiteralsAndRefusesLettersOnDigits) {
  Go(kZip);
  // The 9 goes in at the first slot and pushes the four digits one slot on, filling the group
  // before the hyphen.
  EXPECT_EQ(Run({}, "1234", {kHome, kIns, CharKey('9'), kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.zip), "91234");
  Go(kZip);
  EXPECT_EQ(Run({kHome, kDel, kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.zip), "1234");
}

TEST_F(FormTest, AFullPicturedFieldWorksFromItsLastSlot) {
  struct Case { std::initializer_list<Key> keys; const char* typed; const char* stored; };
  // After the sixth digit the cursor counts as standing on the last slot, not past it. One Left
  // thus reaches the 9 of "93", and three Lefts, skipping the slash, the 0 of "05"; Del and
  // Backspace both take out the 3.
  const Case cases[] = {
      {{kLeft}, "8", "01/05/83"},
      {{kLeft, kLeft, kLeft}, "1", "01/15/93"},
      {{kDel}, "4", "01/05/94"},
      {{kBackspace}, "4", "01/05/94"},
      {{kEnd}, "4", "01/05/93"},  // End is past the last digit: the 4 is refused
  };
  for (const auto& c : cases) {
    Go(kDate);
    // Clearing first makes the cases independent of the date stored by the one before.
    console.Keys({CtrlKey('Y')}).Type("010593");  // typed to its end
    EXPECT_EQ(Run(c.keys, c.typed, {kCtrlEnter}), kCmdSave);
    EXPECT_EQ(Get(rec.date), c.stored);
  }
  EXPECT_EQ(console.Beeps(), 1);  // End then a digit: the field is full
}

TEST_F(FormTest, TheCursorStaysWhereItWasAfterACommandEndsTheForm) {
  commands.AddCommand(kCmdUser2, kF2);
  Go(kName);
  // Five characters typed and two Lefts leave the cursor at offset 3, on the 't'. There is no Go
  // before the next run, so the X that replaces the 't' shows the position was kept.
  EXPECT_EQ(Run({}, "Smith", {kLeft, kLeft, kF2}), kCmdUser2);
  console.Then([this] { EXPECT_EQ(TheScreen().CursorCol(), 13 + 3); });
  EXPECT_EQ(Run({}, "X", {kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.name), "SmiXh");
  Go(kPharmacy);
  EXPECT_EQ(Run({}, "Walgreens", {kHome, kRight, kEnter}), kCmdNested);
  EXPECT_EQ(Run({}, "Z", {kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.pharmacy), "WZlgreens");
}

TEST_F(FormTest, ALiteralTypedWhereItStandsMovesPastIt) {
  struct Case { int field; const char* typed; const char* stored; int beeps; };
  // A typed literal is accepted where the cursor has just come to it or passed it. In
  // "312-555-0100" the first hyphen meets the ")" group and beeps, while the second stands in its
  // place.
  const Case cases[] = {
      {kPhone, "(312) 555-0100", "(312) 555-0100", 0},
      {kPhone, "3125550100", "(312) 555-0100", 0},
      {kPhone, "(312))555-0100", "(312) 555-0100", 1},  // a literal is taken once
      {kPhone, "312-555-0100", "(312) 555-0100", 1},    // not the one of a later group
      {kZip, "12345-6789", "12345-6789", 0},
      {kDate, "01/05/93", "01/05/93", 0},
      {kDate, "12/5/93", "12/5 /93", 0},                 // early: past the next literal
  };
  for (const auto& c : cases) {
    Go(c.field);
    const int beeps = console.Beeps();
    console.Keys({CtrlKey('Y')}).Type(c.typed);
    // The date is read from the screen and left with Esc, which stores nothing, so that "12/5 /93"
    // with its half-filled day can be seen as it stands.
    if (c.field == kDate) {
      console.Then([&] { EXPECT_EQ(console.Text(5, 11, 8), c.stored) << c.typed; });
      Run({kEsc});
    } else {
      EXPECT_EQ(Run({kCtrlEnter}), kCmdSave);
      EXPECT_EQ(Get(c.field == kPhone ? rec.phone : rec.zip), c.stored) << c.typed;
    }
    EXPECT_EQ(console.Beeps() - beeps, c.beeps) << c.typed;
  }
  Go(kTime);
  EXPECT_EQ(Run({CtrlKey('Y')}, "09:45 am", {kCtrlEnter}), kCmdSave);
  EXPECT_EQ(TimeOf(rec), 9 * 3600 + 45 * 60);
}

TEST_F(FormTest, MultiLineField) {
  Go(kComments);
  // The line holds 25 characters, so the two b's run on into the second line. The Z overwrites the
  // first 'a', and the length stays 25.
  EXPECT_EQ(Run({}, std::string(25, 'a') + "bb", {kEnter, kUp, kHome, CharKey('Z'), kCtrlEnter}), kCmdSave);
  EXPECT_EQ(Get(rec.comments[0]), "Z" + std::string(24, 'a'));
  EXPECT_EQ(Get(rec.comments[1]), "bb");
  Go(kComments);
  // The first Down goes to the second line, the next one out of the field.
  console.Keys({kDown, kDown});
  console.Then([this] { EXPECT_EQ(form.CurrentField(), kPharmacy); });
  EXPECT_EQ(Run({kEsc}), kCmdQuit);
  Go(kComments);
  // The '!' ends up as the 25th character of the first line, in place of its last 'a'.
  console.Keys({kEnter, kBackspace}).Type("!").Keys({kCtrlEnter});
  form.Process();
  EXPECT_EQ(Get(rec.comments[0]), "Z" + std::string(23, 'a') + "!");  // Backspace at a line start: end of the line above
}

TEST_F(FormTest, HooksBeforeAndAfterEachField) {
  Run({kTab, kTab, kShiftTab, kCtrlEnter});
  // Read in pairs: into 0 and out, into 1 and out, into 2 and out, back into 1 and out. Ctrl+Enter
  // calls the after hook for the field it ends in.
  EXPECT_EQ(hooks, (std::vector<int>{0, -1, 1, -2, 2, -3, 1, -2}));
}

TEST_F(FormTest, RedrawAndNextField) {
  form.Show();
  Put(rec.name, "Brown");
  // The name was changed behind the form's back; this reads the record again and draws it without
  // Process running.
  form.RedrawFields();
  EXPECT_EQ(console.Text(6, 13, 5), "Brown");
  form.SetNextField(kZip);
  hooks.clear();
  EXPECT_EQ(Run({kEsc}), kCmdQuit);
  // Esc stores nothing but still calls the after hook: 3 on entering, -4 on leaving.
  EXPECT_EQ(hooks, (std::vector<int>{kZip, -1 - kZip}));
  form.SetNextField(99);  // ignored
  EXPECT_EQ(form.CurrentField(), kZip);
}

TEST_F(FormTest, HelpGetsTheFieldsNumberAndChangesNothing) {
  std::vector<int> helped;
  commands.SetHelpHook([&](int help) { helped.push_back(help); });
  Go(kPhone);
  std::string before;
  console.Then([&] { before = console.Dump(); }).Keys({kF1}).Then([&] { EXPECT_EQ(console.Dump(), before); });
  Run({kEsc});
  // 9 is the help number given to AddTextField; the phone's index is 4.
  EXPECT_EQ(helped, std::vector<int>{9});
}

TEST_F(FormTest, ClickMovesToAField) {
  console.SetMouse(true);
  commands.EnableMouse(true);
  console.Click(12, 22);  // the phone field, on "555"
  console.Type("7").Keys({kCtrlEnter});
  form.Process();
  // Trimming cuts after the last digit typed and leaves the blanks before it, so the empty area
  // code is stored too.
  EXPECT_EQ(Get(rec.phone), "(   ) 7");
}

TEST(Form, BrokenFormsSayWhy) {
  HeadlessConsole console;
  CommandProcessor commands(FormKeyMap());
  EntryForm empty({2, 79}, {4, 20}, kColors, kWindowDefaults, commands);
  // Without fields Process returns at once with kCmdError instead of waiting for a key; TakeError
  // then tells why.
  empty.Process();
  EXPECT_EQ(empty.LastCommand(), kCmdError);
  EXPECT_EQ(empty.TakeError(), kErrorNoFields);
  uint8_t text[16] = {};
  EntryForm outside({2, 79}, {4, 20}, kColors, kWindowDefaults, commands);
  // The interior is 78 columns wide (2 to 79), and ten characters from column 70 reach column 79,
  // one too far. Row 17 is the last row and would fit. The status is set when the field is added,
  // before Process.
  outside.AddTextField("", {1, 1}, {17, 70}, "xxxxxxxxxx", text);
  EXPECT_EQ(outside.Status(), kStatusBadField);
  // The array of 16 bytes holds 15 characters after its length byte.
  text[0] = 200;  // a length byte beyond the capacity reads as the capacity
  EXPECT_EQ(TextRef(text).Get().size(), 15u);
}

}  // namespace
}  // namespace velmora::kit
