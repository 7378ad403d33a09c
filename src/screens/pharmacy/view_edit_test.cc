/*
 * Drives the pharmacy view and edit screens by scripted keys over a directory of three pharmacies,
 * then compares the screen, the open record and the stored directory. Open reads a pharmacy
 * through the name index as the search does, and Edit builds on it, catching what the edit screen
 * prints. Queued keys and checks run only while a screen reads its input, so each script is set up
 * before the screen is called. A save leads on to the view, whose keys must then be in the script
 * too, while a delete or Esc in the form ends the run.
 */
#include <string>

#include "platform/faults.h"
#include "screens/pharmacy/pharmacy_flow.h"
#include "screens/pharmacy/pharmacy_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kEsc;
using kit::kF2;
using kit::kF3;
using kit::kF4;
using kit::kF5;
using kit::kTab;

class PharmacyViewTest : public PharmacyScreensTest {
 protected:
  void SetUp() override {
    PharmacyScreensTest::SetUp();
    // Added out of name order on purpose: Gamma is record 1, Alpha 2 and Beta 3, while the
    // directory reads Alpha, Beta, Gamma. A check that gives Beta's number as 3 and its place as
    // index 1 therefore tells the two apart.
    Add({{"Gamma Drug and Sundries", "3 Elm St"}, {"Alpha", "1 Oak Ave"}, {"Beta Pharmacy", "2 Pine Rd"}});
  }
  // The pharmacy as the search hands it to the view: read with its number, the name
  // index standing on it; Esc then ends the view without a browser.
  OpenPharmacy Open(const std::string& name, bool from_search = true) {
    OpenPharmacy open;
    // The name index is searched by the name fitted to 25 characters and in upper case, so the key
    // has to be made the same way.
    std::string key = records::UpperText(records::FitText(name, 25));
    EXPECT_TRUE(records::SearchPharmacy(open.record, open.number, records::kPharmacyNameKey, key));
    open.from_search = from_search;
    return open;
  }
  // Reads the full 25 columns of the name, so remains of a longer name shown before would make the
  // comparison fail.
  std::string ShownName() const { return console_.Text(9, 28, 25); }
};

TEST_F(PharmacyViewTest, ShowsLabelsValuesAndItsKeysOnTheHelpLine) {
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    console_.SetMonochrome(mono);
    console_.Then([&] {
      EXPECT_EQ(console_.Text(7, 18, 1), "┌");
      EXPECT_EQ(console_.Text(15, 62, 1), "┘");
      EXPECT_NE(console_.Row(7).find("┤ Pharmacy Information ├"), std::string::npos) << console_.Dump();
      EXPECT_EQ(console_.AttrAt(7, 18), mono ? 0x0F : 0x9E);
      ExpectTexts({
          {9, 21, "Name :", 0x9E},     {9, 28, "Alpha", 0x9F},     {10, 21, "Address :", 0x9E},
          {10, 31, "1 Oak Ave", 0x9F}, {11, 21, "City :", 0x9E},   {11, 28, "Springfield", 0x9F},
          {12, 21, "State :", 0x9E},   {12, 29, "IL", 0x9F},       {12, 39, "Zip :", 0x9E},
          {12, 45, "62701", 0x9F},     {13, 21, "Phone :", 0x9E},  {13, 29, "(312) 555-0100", 0x9F},
          {25, 7, "F2: Next Record    F3: Previous Record    F4: Modify    <ESC>: Done", 0xF1},
      });
      EXPECT_EQ(console_.CellAt(25, 1), (kit::Cell{0xFF, 0xFF}));
    });
    console_.Keys({kEsc});
    OpenPharmacy alpha = Open("Alpha");
    PharmacyView(alpha);
    EXPECT_EQ(console_.Attrs(25, 1, 80), AttrRun(0xFF, 80)) << "the help line is blanked";
    EXPECT_EQ(console_.Text(9, 21, 6), "      ") << "the window is erased";
  }
}

TEST_F(PharmacyViewTest, NextAndPreviousStepInNameOrderAndWrapAtBothEnds) {
  // The view starts on Gamma, the last name, so Next wraps to Alpha, Previous wraps back to Gamma,
  // and Previous again gives Beta. The 20 blanks after "Alpha" prove that the longer name was
  // wiped.
  console_.Keys({kF2}).Then([&] { EXPECT_EQ(ShownName(), "Alpha" + std::string(20, ' ')); });
  console_.Keys({kF3}).Then([&] { EXPECT_EQ(ShownName(), "Gamma Drug and Sundries  "); });
  console_.Keys({kF3}).Then([&] { EXPECT_EQ(ShownName(), "Beta Pharmacy            "); });
  console_.Keys({kF5}).Then([&] {
    EXPECT_EQ(ShownName(), "Beta Pharmacy            ") << "F5 does nothing";
    EXPECT_EQ(console_.Text(10, 31, 30), "2 Pine Rd" + std::string(21, ' '));
  });
  console_.Keys({kEsc});
  OpenPharmacy shown = Open("Gamma Drug and Sundries");  // the last in name order
  PharmacyView(shown);
  EXPECT_EQ(shown.record.Name.Get(), "Beta Pharmacy");
  // Stepping changes the caller's record and number together, so it holds Beta, record 3, and no
  // longer the Gamma it was opened with.
  EXPECT_EQ(shown.number, 3);
  EXPECT_TRUE(console_.ScriptDone());
}

TEST_F(PharmacyViewTest, EscOpensThePharmacyBrowserAgainUnlessTheSearchOpenedTheView) {
  bool browser_seen = false;
  console_.Keys({kEsc}).Then([&] {
    browser_seen = console_.Row(4).find("╡ Pharmacy Records ╞") != std::string::npos &&
                   console_.Row(16).find("╡ <Enter> : View Record  <ESC) : Exit ╞") != std::string::npos;
  });
  // The first Esc leaves the view and this one leaves the browser it opened. The zero reads past
  // the end show that nothing further asked for a key.
  console_.Keys({kEsc});
  OpenPharmacy alpha = Open("Alpha", /*from_search=*/false);
  PharmacyView(alpha);
  EXPECT_TRUE(browser_seen) << console_.Dump();
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

class PharmacyEditTest : public PharmacyViewTest {
 protected:
  void Edit(const std::string& name) {
    // Opened as if from the search, so Esc in the view that follows a save ends the run without a
    // browser.
    OpenPharmacy open = Open(name);
    ::testing::internal::CaptureStdout();
    PharmacyEdit(open);
    stdout_ = ::testing::internal::GetCapturedStdout();
  }
  std::string stdout_;
};

TEST_F(PharmacyEditTest, ShowsTheFormWithItsOwnFooterAndAChangeIsSavedAndViewed) {
  console_.Then([&] {
    EXPECT_NE(console_.Row(15).find("┤ <CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape ├"), std::string::npos)
        << console_.Dump();
    EXPECT_EQ(console_.Text(9, 24, 25), "Beta Pharmacy            ");
    EXPECT_EQ(console_.Text(25, 31, 19), "Enter Pharmacy Name");
  });
  // F3 is bound in the edit form to a command that does nothing, so the form must stay open and
  // take the Tab, End and typing after it.
  console_.Keys({kF3, kTab, kit::kEnd}).Type(" Suite 4").Keys({kCtrlEnter});
  console_.Then([&] {
    EXPECT_NE(console_.Row(7).find("┤ Pharmacy Information ├"), std::string::npos) << "the view follows";
    EXPECT_EQ(console_.Text(10, 31, 17), "2 Pine Rd Suite 4");
  });
  console_.Keys({kF2}).Then([&] { EXPECT_EQ(ShownName(), "Gamma Drug and Sundries  ") << "next from the saved one"; });
  console_.Keys({kEsc});
  Edit("Beta Pharmacy");
  EXPECT_TRUE(console_.ScriptDone());
  // The address changed but not the name, so the pharmacy keeps both its record number 3 and its
  // second place in name order.
  EXPECT_EQ(Directory()[1], (Stored{3, "Beta Pharmacy", "2 Pine Rd Suite 4", "(312) 555-0100"}));
  EXPECT_EQ(stdout_, "");
}

TEST_F(PharmacyEditTest, ARenamedPharmacyIsStoredUnderItsNewNameAndTheViewStepsFromThere) {
  // Ctrl-Y empties the name field, so the typed name replaces the old one instead of being mixed
  // with it.
  console_.Keys({kit::CtrlKey('Y')}).Type("Zeta Pharmacy").Keys({kCtrlEnter});
  console_.Then([&] { EXPECT_EQ(ShownName(), "Zeta Pharmacy            "); });
  console_.Keys({kF2}).Then([&] { EXPECT_EQ(ShownName(), "Alpha" + std::string(20, ' ')) << "the last now: next wraps"; });
  console_.Keys({kEsc});
  Edit("Beta Pharmacy");
  const auto stored = Directory();
  ASSERT_EQ(stored.size(), 3u);
  // The rename moves the pharmacy from second to last in name order, but the record is changed in
  // place and is still number 3.
  EXPECT_EQ(stored[2], (Stored{3, "Zeta Pharmacy", "2 Pine Rd", "(312) 555-0100"}));
}

// A save that changes the name index leaves the store with no position in it: the view
// that follows steps from the pharmacy it shows all the same, also when the pharmacy
// now sorts between others, and after a second save that changes nothing.
TEST_F(PharmacyEditTest, AfterASaveNextAndPreviousStepFromThePharmacySaved) {
  console_.Keys({kit::CtrlKey('Y')}).Type("Alpha Two").Keys({kCtrlEnter});
  // The order is now Alpha, Alpha Two, Gamma, so Next from the saved pharmacy must give Gamma.
  console_.Keys({kF2}).Then([&] { EXPECT_EQ(ShownName(), "Gamma Drug and Sundries  ") << "next after Alpha Two"; });
  console_.Keys({kF3}).Then([&] { EXPECT_EQ(ShownName(), "Alpha Two" + std::string(16, ' ')); });
  // With nothing changed the edit screen skips the store's change call and goes straight to the
  // view, which has to find its place in the name index by itself.
  console_.Keys({kF4, kCtrlEnter});  // the same pharmacy saved again, unchanged
  console_.Keys({kF3}).Then([&] { EXPECT_EQ(ShownName(), "Alpha" + std::string(20, ' ')) << "previous to Alpha Two"; });
  console_.Keys({kEsc});
  Edit("Beta Pharmacy");
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(Directory()[1], (Stored{3, "Alpha Two", "2 Pine Rd", "(312) 555-0100"}));
}

TEST_F(PharmacyEditTest, AnEmptiedNameOrARefusedChangeKeepsTheFormAndTheStoredPharmacy) {
  console_.Keys({kit::CtrlKey('Y')});  // clear the name field
  console_.Keys({kCtrlEnter}).Then([&] {
    EXPECT_NE(console_.Dump().find("Enter the Pharmacy Name before saving."), std::string::npos) << console_.Dump();
  });
  // Esc closes the message, not the form, and the typing then goes into the name field that was
  // left empty.
  console_.Keys({kEsc}).Type("Beta Drug");
  // Set as a step just ahead of the save, so the write that fails is the save's own and not one
  // made while the pharmacies were added.
  console_.Then([] { platform::SetFaultPlan(platform::FaultPlan{.fail_write_at = 1}); });
  console_.Keys({kCtrlEnter}).Then([&] {
    EXPECT_NE(console_.Dump().find("Pharmacy not saved (store error"), std::string::npos) << console_.Dump();
    // Cleared as soon as the refusal is seen, so that later store work in this test and its
    // teardown is not hit.
    platform::ClearFaults();
  });
  console_.Keys({kEsc}).Then([&] { EXPECT_EQ(console_.Text(9, 24, 9), "Beta Drug") << "still in the form"; });
  // This Esc leaves the form itself. Nothing was saved, so no view follows and the script needs no
  // more keys.
  console_.Keys({kEsc});
  Edit("Beta Pharmacy");
  EXPECT_EQ(Directory()[1], (Stored{3, "Beta Pharmacy", "2 Pine Rd", "(312) 555-0100"}));
}

TEST_F(PharmacyEditTest, F2DeletesTheStoredPharmacyEvenAfterItsNameWasEdited) {
  // The typing alters only the form's working copy, while the delete goes by the record as it was
  // opened. No Esc follows, because a successful delete closes the form.
  console_.Type("Renamed ").Keys({kF2});
  Edit("Beta Pharmacy");
  EXPECT_EQ(stdout_, "It deleted the file Dorvika\n");
  const auto left = Directory();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name, "Alpha");
  EXPECT_EQ(left[1].name, "Gamma Drug and Sundries");
  EXPECT_EQ(console_.Text(9, 17, 6), "      ") << "the form is erased";
}

}  // namespace
}  // namespace velmora::screens::testing
