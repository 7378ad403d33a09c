/*
 * Plays a user at the prescription entry form: keys and checks are queued on the console, then
 * PrescriptionEntry is called and consumes them. Pharmacy data passes from the pick list or the
 * keyboard into the sub-entry, from there into the call on Ctrl-Enter, and into the store when the
 * call itself is saved. Tests that save look at the stored calls afterwards; those that leave with
 * Esc pass in a CallEntry and look at the call it still holds. The fake clock and the patient and
 * pharmacy databases are shared with the screen.
 */
#include <string>

#include "platform/clock.h"
#include "screens/patient/patient_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kDown;
using kit::kEnter;
using kit::kEsc;
using kit::kF2;
using kit::kShiftTab;
using kit::kTab;

// The helpers only queue relative key moves and do not check where the cursor is. Each counts on
// the starting field named above it, so a changed field order or a helper called from elsewhere
// sends the typing into another field.
class PrescriptionEntryTest : public PatientScreensTest {
 protected:
  // From the date field to the last name, where a new call's typing starts.
  void ToLastName() { console_.Keys({kTab, kTab}); }
  // From the date field back round to the pharmacy field, and into the sub-entry.
  void OpenSubEntry() { console_.Keys({kShiftTab, kEnter}); }
  // From the pharmacy field, where the sub-entry leaves the form.
  void OpenSubEntryAgain() { console_.Keys({kEnter}); }
  // A field starts one column past its label: "L Name : " fills columns 3 to 11, column 12 stays
  // blank, and the name begins at 13.
  std::string ShownLastName() const { return console_.Text(6, 13, 15); }
  std::string ShownPharmacy() const { return console_.Text(19, 15, 25); }
};

TEST_F(PrescriptionEntryTest, OpensOnANewCallWithTodayAndNowAndTheFormLaidOut) {
  console_.Then([&] {
    EXPECT_EQ(console_.Text(5, 11, 8), "01/05/93") << console_.Dump();
    // The fake clock stands at 14:30:15; the form shows no seconds, but a saved call keeps them.
    EXPECT_EQ(console_.Text(5, 30, 8), "02:30 pm");
    EXPECT_EQ(console_.Text(3, 1, 1), "╔");
    EXPECT_EQ(console_.Text(21, 80, 1), "╝");
    EXPECT_EQ(console_.AttrAt(3, 1), 0xF4);
    EXPECT_NE(console_.Row(3).find("╡ Velmora ╞"), std::string::npos);
    EXPECT_NE(console_.Row(21).find("╡ <CTL><ENTER>: Save  <F2>: Phone Pharmacy  <ESC>: Exit ╞"), std::string::npos);
    const struct {
      int row, col;
      const char* text;
    } labels[] = {
        {4, 3, "    Patient Information"}, {4, 57, "Prescriptions"}, {5, 3, "Date : "},   {5, 22, "Time : "},
        {6, 3, "L Name : "},               {7, 3, "F Name : "},      {8, 3, "M Int : "},  {9, 3, "Address : "},
        {10, 3, "City : "},                {11, 3, "State : "},      {11, 19, "Zip : "},  {12, 3, "Home Phone : "},
        {13, 3, "Work Phone : "},          {14, 3, "Comments : "},   {5, 47, "Rx1 : "},   {10, 47, "Rx2 : "},
        {15, 47, "Rx3 : "},                {19, 3, "Pharmacy : "},
    };
    for (const auto& l : labels) EXPECT_EQ(console_.Text(l.row, l.col, static_cast<int>(std::string(l.text).size())), l.text);
    // Empty zip and phone fields still show the fixed characters of their masks.
    EXPECT_EQ(console_.Text(11, 26, 10), "     -    ");
    EXPECT_EQ(console_.Text(12, 17, 14), "(   )    -    ");
    // The date field's help, centred over the form on the cleared bar.
    EXPECT_EQ(console_.Text(25, 27, 29), "Enter Date in MM/DD/YY format");
    EXPECT_EQ(console_.Attrs(25, 27, 29), AttrsOf(0xF1, 29));
    EXPECT_EQ(console_.CellAt(25, 1), (kit::Cell{0xFF, 0xFF}));
  });
  console_.Keys({kShiftTab}).Then([&] {
    EXPECT_EQ(console_.Text(25, 5, 72), "Press <Enter> for Pharmacy Entry Screen then F2 for a list of Pharmacies")
        << "Shift-Tab from the date wraps to the pharmacy field";
  });
  console_.Keys({kTab}).Then([&] {
    EXPECT_EQ(console_.Text(25, 27, 29), "Enter Date in MM/DD/YY format") << "Tab from the pharmacy wraps to the date";
  });
  console_.Keys({kEsc});
  PrescriptionEntry();
  // These columns held the label "Date : " while the form was up.
  EXPECT_EQ(console_.Text(5, 3, 7), "       ") << "the form is erased";
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PrescriptionEntryTest, EachSaveStoresTheCallAndStartsAFreshOneWithTheTimeNow) {
  ToLastName();
  // The clock moves 61 minutes, from 14:30:15 to 15:31:15, before the save. The first call must
  // keep the time its form was opened with, and the form that follows takes the new one.
  console_.Type("Smith").Then([] { platform::AdvanceFakeClock(61 * 60 * 1000); });
  console_.Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(ShownLastName(), std::string(15, ' ')) << console_.Dump();
    EXPECT_EQ(console_.Text(5, 30, 8), "03:31 pm") << "the next call's time";
  });
  // Typed at once, the next name starts at the beginning of the field.
  console_.Type("Snow").Keys({kCtrlEnter});
  console_.Keys({kEsc});
  PrescriptionEntry();
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call.LastName.Get(), "Smith");
  EXPECT_EQ(calls[0].call.CallDate.Get(), "01/05/93");
  // Times are stored as seconds since midnight: 14:30:15 is 52215, and the second call's 15:31:15
  // is 55875.
  EXPECT_EQ(calls[0].call.CallTime, 14 * 3600 + 30 * 60 + 15);
  EXPECT_EQ(calls[1].call.LastName.Get(), "Snow");
  EXPECT_EQ(calls[1].call.CallTime, 15 * 3600 + 31 * 60 + 15);
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PrescriptionEntryTest, APharmacyPickedInTheSubEntryIsCopiedWholeAndNotAddedAgain) {
  AddPharmacy("Aardvark Drug", "(312) 555-0101");
  AddPharmacy("Main Street Drug", "(312) 555-0102");
  ToLastName();
  // Two Shift-Tabs undo ToLastName and return to the date field, which is where OpenSubEntry has
  // to start.
  console_.Type("Smith").Keys({kShiftTab, kShiftTab});
  OpenSubEntry();
  console_.Then([&] {
    EXPECT_NE(console_.Row(6).find("┤ Pharamacy Information ├"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(16).find("┤ <F2>:Select  <CTL><ENTER>: Save  <ESC>: Exit ├"), std::string::npos);
    EXPECT_EQ(console_.Text(25, 28, 24), "Enter Pharmacy Name Only");
    EXPECT_EQ(console_.CellAt(25, 1), (kit::Cell{0xFF, 0xF1}));
  });
  // The list opens on Aardvark Drug, so one Down reaches the second pharmacy; picking the first
  // line by mistake would show.
  console_.Keys({kF2, kDown, kEnter}).Then([&] {
    EXPECT_EQ(console_.Text(8, 23, 16), "Main Street Drug") << console_.Dump();
    EXPECT_EQ(console_.Text(25, 33, 14), "Enter comments") << "the comments are edited next";
  });
  // Ctrl-Enter here closes the sub-entry and copies the pharmacy into the call. Nothing is stored
  // until the next Ctrl-Enter, on the form itself.
  console_.Type("deliver after 5").Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(ShownPharmacy(), "Main Street Drug" + std::string(9, ' ')) << console_.Dump();
  });
  // The save has already started a fresh call when F2 is pressed, yet the pharmacy picked on this
  // visit is still the one dialled.
  console_.Keys({kCtrlEnter, kF2}).Then([&] {
    EXPECT_EQ(console_.Text(1, 34, 14), "Phone Pharmacy") << "F2 dials the pharmacy of the call";
    EXPECT_TRUE(Shows("Main Street Drug"));
  });
  // One Esc leaves the phone screen, the other the entry form.
  console_.Keys({kEsc, kEsc});
  PrescriptionEntry();
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const records::PatientRecord& call = calls[0].call;
  // Joined with bars, so that a value copied into a neighbouring field shows up as clearly as a
  // missing one.
  EXPECT_EQ(call.PharmacyName.Get() + "|" + call.PharmacyAddress.Get() + "|" + call.PharmacyCity.Get() + "|" +
                call.PharmacyState.Get() + "|" + call.PharmacyZip.Get() + "|" + call.PharmacyPhone.Get() + "|" +
                call.PharmacyComments[0].Get(),
            "Main Street Drug|7 Elm St|Evanston|IL|60201|(312) 555-0102|deliver after 5");
  EXPECT_EQ(PharmacyCount(), 2);
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

// The pick list fills the six pharmacy fields and nothing else: comment lines typed in
// the sub-entry before it stay.
TEST_F(PrescriptionEntryTest, CommentLinesTypedBeforeAPickStay) {
  AddPharmacy("Main Street Drug", "(312) 555-0102");
  OpenSubEntry();
  // Shift-Tab from the name, the sub-entry's first field, wraps round to the comments, so they are
  // filled in before the pick.
  console_.Keys({kShiftTab}).Type("deliver after 5").Keys({kF2, kEnter}).Then([&] {
    EXPECT_EQ(console_.Text(8, 23, 16), "Main Street Drug") << console_.Dump();
    EXPECT_EQ(console_.Text(13, 27, 15), "deliver after 5");
  });
  // The pharmacy goes into the call, but the call is not saved; the check reads it from the
  // CallEntry the screen worked on.
  console_.Keys({kCtrlEnter, kEsc});
  CallEntry entry;
  PrescriptionEntry(entry);
  EXPECT_EQ(entry.call.PharmacyPhone.Get(), "(312) 555-0102");
  EXPECT_EQ(entry.call.PharmacyComments[0].Get(), "deliver after 5");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

// F2 dials the pharmacy entered or picked in this screen's sub-entry, never one that an
// earlier visit to the screen (or the edit screen) left behind.
TEST_F(PrescriptionEntryTest, F2OnAScreenJustOpenedHasNoPharmacyOfAnEarlierVisit) {
  AddPharmacy("Main Street Drug", "(312) 555-0102");
  OpenSubEntry();
  console_.Keys({kF2, kEnter, kCtrlEnter, kEsc});  // picked, copied into the call, screen left
  PrescriptionEntry();
  // The step copies what the phone screen shows into these, because that screen is gone by the
  // time the second visit returns.
  bool phone_screen = false;
  std::string name, phone;
  console_.Keys({kF2}).Then([&] {
    phone_screen = console_.Text(1, 34, 14) == "Phone Pharmacy";
    name = console_.Text(9, 24, 16);
    phone = console_.Text(13, 25, 14);
  });
  console_.Keys({kEsc, kEsc});
  // The second visit. Its F2 must still open the phone screen, but with name and phone blank,
  // although the first visit picked a pharmacy.
  PrescriptionEntry();
  EXPECT_TRUE(phone_screen) << console_.Dump();
  EXPECT_EQ(name, std::string(16, ' '));
  EXPECT_EQ(phone, std::string(14, ' '));
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PrescriptionEntryTest, ANewPharmacyIsAddedOnceByItsPhoneAndEscCopiesNothing) {
  const auto type_pharmacy = [&](const std::string& name) {
    // Five Tabs lead from the name past address, city, state and zip to the phone. Just the digits
    // are typed; the mask makes 3125550177 into (312) 555-0177.
    console_.Type(name).Keys({kTab, kTab, kTab, kTab, kTab}).Type("3125550177").Keys({kCtrlEnter});
  };
  OpenSubEntry();
  type_pharmacy("Corner Drug");
  console_.Then([&] {
    EXPECT_EQ(ShownPharmacy(), "Corner Drug" + std::string(14, ' '));
    EXPECT_EQ(PharmacyCount(), 1);
  });
  OpenSubEntryAgain();
  type_pharmacy("Corner Drugs Inc");  // the same phone: not a new pharmacy
  OpenSubEntryAgain();
  console_.Type("Typed Then Dropped").Keys({kEsc}).Then([&] {
    EXPECT_EQ(ShownPharmacy(), "Corner Drugs Inc" + std::string(9, ' ')) << "Esc leaves the call's pharmacy";
  });
  console_.Keys({kEsc});
  CallEntry entry;
  PrescriptionEntry(entry);
  // Two names were entered under one phone number, so the count stays at one while the call takes
  // the later name.
  EXPECT_EQ(PharmacyCount(), 1);
  EXPECT_EQ(entry.call.PharmacyName.Get(), "Corner Drugs Inc");
  EXPECT_EQ(entry.call.PharmacyPhone.Get(), "(312) 555-0177");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PrescriptionEntryTest, APharmacyWithoutANameGoesIntoTheCallButNotIntoTheDirectory) {
  OpenSubEntry();
  // The same five Tabs with no name typed: the phone alone is enough for the call, but not for a
  // directory entry.
  console_.Keys({kTab, kTab, kTab, kTab, kTab}).Type("3125550177").Keys({kCtrlEnter, kEsc});
  CallEntry entry;
  PrescriptionEntry(entry);
  EXPECT_EQ(entry.call.PharmacyPhone.Get(), "(312) 555-0177");
  EXPECT_EQ(PharmacyCount(), 0);
}

TEST_F(PrescriptionEntryTest, ASaveTheStoreRefusesIsToldAndKeepsWhatWasTyped) {
  ToLastName();
  // Closing the patient files under the open form makes the save that follows fail, with the name
  // already typed.
  console_.Type("Smith").Then([] { records::ClosePatientFiles(); });
  console_.Keys({kCtrlEnter}).Then([&] {
    // Matches the message just up to "store error", so the check does not depend on what is
    // printed after it.
    EXPECT_TRUE(Shows("Call not saved (store error")) << console_.Dump();
  });
  // The first Esc takes away the message and must leave the form as it was; the second one leaves
  // the screen.
  console_.Keys({kEsc}).Then([&] { EXPECT_EQ(ShownLastName(), "Smith" + std::string(10, ' ')); });
  console_.Keys({kEsc});
  CallEntry entry;
  PrescriptionEntry(entry);
  EXPECT_EQ(entry.call.LastName.Get(), "Smith");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

}  // namespace
}  // namespace velmora::screens::testing
