#include <string>

#include "platform/faults.h"
#include "screens/pharmacy/pharmacy_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kEsc;
using kit::kTab;

class PharmacyEntryTest : public PharmacyScreensTest {
 protected:
  // Types one pharmacy into the six fields, starting in the name field.
  void TypePharmacy(const std::string& name) {
    console_.Type(name).Keys({kTab}).Type("12 Main St").Keys({kTab}).Type("Chicago").Keys({kTab}).Type("IL");
    console_.Keys({kTab}).Type("606011234").Keys({kTab}).Type("3125550100");
  }
  // The six fields as the form shows them.
  std::string ShownFields() const {
    return console_.Text(9, 24, 25) + "|" + console_.Text(10, 27, 30) + "|" + console_.Text(11, 24, 30) + "|" +
           console_.Text(12, 25, 2) + "|" + console_.Text(12, 41, 10) + "|" + console_.Text(13, 25, 14);
  }
};

TEST_F(PharmacyEntryTest, ShowsTheFormWithPromptsFieldsAndHelpInColourAndMonochrome) {
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    console_.SetMonochrome(mono);
    console_.Then([&] {
      EXPECT_EQ(console_.Text(7, 14, 1), "┌");
      EXPECT_EQ(console_.Text(15, 66, 1), "┘");
      EXPECT_NE(console_.Row(7).find("╡ Pharmacy Information ╞"), std::string::npos) << console_.Dump();
      EXPECT_NE(console_.Row(15).find("┤ <CTL><ENTER>: Save   <ESC>: Exit ├"), std::string::npos);
      // Prompts in the form colours, and the name field's help centred over the form.
      const uint8_t prompt = mono ? 0x07 : 0x9F;
      ExpectTexts({{9, 17, "Name :", prompt},
                   {10, 17, "Address :", prompt},
                   {11, 17, "City :", prompt},
                   {12, 17, "State :", prompt},
                   {12, 35, "Zip :", prompt},
                   {13, 17, "Phone :", prompt},
                   {25, 31, "Enter Pharmacy Name", 0xF1}});
      EXPECT_EQ(ShownFields(), std::string(25, ' ') + "|" + std::string(30, ' ') + "|" + std::string(30, ' ') +
                                   "|  |     -    |(   )    -    ");
      // The field being edited, and the others, in the form colours.
      EXPECT_EQ(console_.Attrs(9, 24, 25), AttrRun(mono ? 0x70 : 0xB0, 25));
      EXPECT_EQ(console_.Attrs(10, 27, 30), AttrRun(mono ? 0x07 : 0x97, 30));
      EXPECT_EQ(console_.AttrAt(7, 14), mono ? 0x0F : 0x9E);
      // The help bar of the pharmacy forms is filled in 0xF1.
      EXPECT_EQ(console_.CellAt(25, 1), (kit::Cell{0xFF, 0xF1}));
    });
    std::string before;
    console_.Then([&] { before = console_.Dump(); }).Keys({kit::kF1}).Then([&] {
      EXPECT_EQ(console_.Dump(), before) << "F1 shows nothing";
    });
    console_.Keys({kEsc});
    PharmacyEntry();
    EXPECT_EQ(console_.Text(9, 17, 6), "      ") << "the form is erased on leaving";
  }
}

TEST_F(PharmacyEntryTest, WithAMouseAClickChoosesAFieldAndThePointerGoesWithTheScreen) {
  console_.SetMouse(true);
  console_.Then([] { EXPECT_TRUE(kit::MousePointerShown()); });
  console_.Click(11, 30).Then([&] { EXPECT_EQ(console_.Text(25, 31, 19), "Enter Pharmacy City"); });
  console_.Type("Chicago").Keys({kEsc});
  PharmacyEntry();
  EXPECT_FALSE(kit::MousePointerShown());
}

TEST_F(PharmacyEntryTest, EachSaveAddsAPharmacyAndEmptiesTheFormForTheNext) {
  TypePharmacy("Main Street Drug");
  console_.Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(ShownFields(), std::string(25, ' ') + "|" + std::string(30, ' ') + "|" + std::string(30, ' ') +
                                 "|  |     -    |(   )    -    ");
    // Still in the form, in the field it was in.
    EXPECT_EQ(console_.Text(25, 22, 37), "Enter Area Code ONLY if Long Distance");
  });
  console_.Keys({kTab});  // from the phone field back to the name field
  console_.Then([&] { EXPECT_EQ(console_.Text(25, 31, 19), "Enter Pharmacy Name"); });
  TypePharmacy("Main Street Drug");  // the same pharmacy again: duplicates are kept
  console_.Keys({kCtrlEnter, kEsc});
  PharmacyEntry();
  EXPECT_TRUE(console_.ScriptDone());
  const auto stored = Directory();
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& p : stored) EXPECT_EQ(p.name + "," + p.address + "," + p.phone, "Main Street Drug,12 Main St,(312) 555-0100");
  records::PharmacyRecord first{};
  store::GetRecord(records::PharmacyFiles, 1, &first);
  EXPECT_EQ(first.City.Get() + first.State.Get() + first.Zip.Get(), "ChicagoIL60601-1234");
}

// After a save the next pharmacy is typed from the start of the field the cursor is in,
// not after blanks where the last one's text ended.
TEST_F(PharmacyEntryTest, TheNextPharmacyIsTypedFromTheStartOfItsField) {
  console_.Type("Main Street Drug").Keys({kCtrlEnter}).Type("Oak Pharmacy").Keys({kCtrlEnter, kEsc});
  PharmacyEntry();
  EXPECT_TRUE(console_.ScriptDone());
  const auto stored = Directory();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name + "|" + stored[1].name, "Main Street Drug|Oak Pharmacy");
}

TEST_F(PharmacyEntryTest, APharmacyWithoutANameIsNotStoredAndTheUserIsTold) {
  console_.Keys({kTab}).Type("12 Main St").Keys({kCtrlEnter});
  console_.Then([&] { EXPECT_NE(console_.Dump().find("Enter the Pharmacy Name before saving."), std::string::npos); });
  console_.Keys({kEsc});  // the message
  console_.Then([&] { EXPECT_EQ(console_.Text(10, 27, 10), "12 Main St") << "what was typed stays"; });
  console_.Keys({kEsc});
  PharmacyEntry();
  EXPECT_TRUE(Directory().empty());
}

TEST_F(PharmacyEntryTest, ASaveTheStoreRefusesIsToldAndWhatWasTypedStaysForAnotherTry) {
  TypePharmacy("Main Street Drug");
  console_.Then([] { platform::SetFaultPlan(platform::FaultPlan{.fail_write_at = 1}); });
  console_.Keys({kCtrlEnter}).Then([&] {
    EXPECT_NE(console_.Dump().find("Pharmacy not saved (store error"), std::string::npos) << console_.Dump();
    platform::ClearFaults();
  });
  console_.Keys({kEsc}).Then([&] { EXPECT_EQ(console_.Text(9, 24, 16), "Main Street Drug"); });
  console_.Keys({kCtrlEnter, kEsc});
  PharmacyEntry();
  ASSERT_EQ(Directory().size(), 1u);
  EXPECT_EQ(Directory()[0].name, "Main Street Drug");
}

}  // namespace
}  // namespace velmora::screens::testing
