/*
 * Checks the one-line pharmacy row and the screens built on it: the pick list, the phone path and
 * the browsers in view and edit mode. The screen tests put pharmacies in the directory, queue keys
 * and checks on a scripted console, and only then call the screen, which uses up the script before
 * it returns. Checks queued with Then look at the console in the middle of that call, so they see
 * windows that are gone afterwards. What is left on the console, the pharmacy returned and the
 * stored records are compared after the call.
 */
#include <stdlib.h>

#include <string>

#include "screens/pharmacy/pharmacy_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kDown;
using kit::kEnter;
using kit::kEsc;

TEST(PharmacyRow, NameBehindOneBlankCutTo25ThenAddressPaddedTo30ThenCity) {
  struct Case {
    std::string name, address, city;
    std::string stored_name;  // the row's name, stored back into the record
  };
  // The name is fitted to 25 before the blank goes in front, and then cut to 25 again. "Alpha"
  // becomes 5 letters and 20 blanks, then 26 characters with the leading blank, and ends as blank,
  // Alpha, 19 blanks.
  const Case cases[] = {
      {"Alpha", "1 Oak Ave", "Chicago", " Alpha" + std::string(19, ' ')},
      // 25 characters: the leading blank pushes the last one out.
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "", "", " ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"", "", "Evanston", std::string(25, ' ')},
  };
  for (const Case& c : cases) {
    records::PharmacyRecord r = MakePharmacy({c.name, c.address, c.city});
    const std::string address = records::FitText(c.address, 30);
    // This call has to come before the two checks below, because PharmacyRow writes the fitted
    // name and address back into r. The city is appended as it is, with no padding.
    EXPECT_EQ(PharmacyRow(r), c.stored_name + " " + address + " " + c.city) << c.name;
    EXPECT_EQ(r.Name.Get(), c.stored_name);
    EXPECT_EQ(r.Address.Get(), address);
  }
}

class PharmacyListsTest : public PharmacyScreensTest {
 protected:
  // Two pharmacies of one name (records 2 and 3) and one before them in name order.
  void AddChain() {
    // The second and third names differ only in case. In plain byte order "MAIN" would come before
    // "Main", so the tests that expect record 2 above record 3 rely on an index that treats the
    // two as equal.
    Add({{"Aardvark Drug", "9 First St", "Evanston"},
         {"Main Street Drug", "1 Elm St", "Chicago", "IL", "60601", "(312) 555-0101"},
         {"MAIN STREET DRUG", "2 Oak Ave", "Chicago", "IL", "60602", "(312) 555-0102"}});
  }
  bool Shows(const std::string& text) const { return console_.Dump().find(text) != std::string::npos; }
};

TEST_F(PharmacyListsTest, PickListOnAnEmptyDirectoryTellsSoAndOpensNoPhoneScreen) {
  for (const bool phone_mode : {false, true}) {
    bool told = false;
    // Queued before the call below, since the screen does not return until it has its Esc. The
    // check runs while the notice is still up.
    console_.Then([&] { told = Shows("There are no Pharmacy Records in the Database."); }).Keys({kEsc});
    // The cast gives both arms of the conditional the type void; PharmacyPickList returns a value
    // and PhoneChosenPharmacy does not.
    phone_mode ? PhoneChosenPharmacy() : static_cast<void>(PharmacyPickList());
    EXPECT_TRUE(told) << console_.Dump();
    EXPECT_EQ(console_.Text(1, 36, 10), "Pharmacies") << "no phone screen";
    EXPECT_TRUE(console_.ScriptDone());
    EXPECT_EQ(console_.ReadsPastEnd(), 0);
  }
}

TEST_F(PharmacyListsTest, PickListShowsTheDirectoryAndGivesBackTheChosenPharmacy) {
  AddChain();
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    console_.SetMonochrome(mono);
    console_.Then([&] {
      EXPECT_EQ(console_.Text(1, 36, 10), "Pharmacies");
      EXPECT_NE(console_.Row(4).find("╡ Pharmacy Records ╞"), std::string::npos) << console_.Dump();
      EXPECT_NE(console_.Row(16).find("╡ <Enter> : Select Record  <ESC) : Exit ╞"), std::string::npos);
      // The list covers columns 5 to 75, which is 71 characters: 25 for the name, a blank, 30 for
      // the address, a blank, and 14 left for the city.
      const auto row = [](const std::string& name, const std::string& address, const std::string& city) {
        return records::FitText(records::FitText(" " + name, 25) + " " + records::FitText(address, 30) + " " + city, 71);
      };
      EXPECT_EQ(console_.Text(5, 5, 71), row("Aardvark Drug", "9 First St", "Evanston"));
      EXPECT_EQ(console_.Text(6, 5, 71), row("Main Street Drug", "1 Elm St", "Chicago"));
      EXPECT_EQ(console_.Text(7, 5, 71), row("MAIN STREET DRUG", "2 Oak Ave", "Chicago"));
      EXPECT_EQ(console_.Attrs(5, 5, 71), AttrRun(mono ? 0x70 : 0x3E, 71));  // the current entry
      EXPECT_EQ(console_.Attrs(6, 5, 71), AttrRun(mono ? 0x0F : 0x4F, 71));
      // Row 8 lies below the three entries, so this covers an unused line of the list.
      EXPECT_EQ(console_.Attrs(8, 5, 71), AttrRun(mono ? 0x0F : 0x4F, 71));
    });
    console_.Keys({kEsc});
    const OpenPharmacy none = PharmacyPickList();
    EXPECT_EQ(none.number, 0);
    EXPECT_EQ(none.record.Name.Get(), "") << "Esc chooses nothing";
  }

  // Of the two of one name, the one chosen (the second line) is the one that comes back.
  console_.Keys({kDown, kDown, kEnter});
  // Two Downs lead from row 5 to row 7, which is record 3. A lookup by name alone could stop at
  // record 2; the list looks up key and record number together.
  const OpenPharmacy picked = PharmacyPickList();
  const records::PharmacyRecord& chosen = picked.record;
  // The name comes back without the leading blank and padding that PharmacyRow puts into the
  // list's own buffer, because the chosen pharmacy is read again from the store.
  EXPECT_EQ(chosen.Name.Get() + "|" + chosen.Address.Get() + "|" + chosen.Zip.Get() + "|" + chosen.Phone.Get(),
            "MAIN STREET DRUG|2 Oak Ave|60602|(312) 555-0102");
  EXPECT_EQ(picked.number, 3);
  EXPECT_EQ(console_.Text(1, 36, 10), "Pharmacies") << "the title stays";
  EXPECT_EQ(console_.Text(6, 5, 17), std::string(17, ' ')) << "the list is erased";
}

TEST_F(PharmacyListsTest, WithAMouseAClickOnALineChoosesThatPharmacy) {
  AddChain();
  console_.SetMouse(true);
  // Row 7 is the third line of the list, as its first entry stands on row 5. No Enter is queued,
  // so the click alone has to choose.
  console_.Click(7, 20);
  const OpenPharmacy picked = PharmacyPickList();
  EXPECT_EQ(picked.number, 3);
  EXPECT_EQ(picked.record.Address.Get(), "2 Oak Ave");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PharmacyListsTest, InPhoneModeTheChosenPharmacyIsShownForDialling) {
  AddChain();
  bool phone_screen = false;
  // One Down selects record 2. The flag is set while the phone screen is up, before the Esc queued
  // below closes it.
  console_.Keys({kDown, kEnter}).Then([&] {
    phone_screen = console_.Text(1, 34, 14) == "Phone Pharmacy" && console_.Text(9, 24, 16) == "Main Street Drug" &&
                   console_.Text(13, 25, 14) == "(312) 555-0101";
  });
  console_.Keys({kEsc});
  PhoneChosenPharmacy();
  EXPECT_TRUE(phone_screen) << console_.Dump();
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PharmacyListsTest, APharmacyWithoutANameDoesNotHideTheDirectory) {
  // The empty name sorts first and takes row 5, which puts Beta Pharmacy on row 6. An empty key at
  // the front must not be taken for an empty directory.
  Add({{""}, {"Beta Pharmacy"}});
  bool listed = false;
  console_.Then([&] { listed = console_.Text(6, 5, 14) == " Beta Pharmacy"; }).Keys({kEsc});
  PharmacyBrowser(BrowseMode::kView);
  EXPECT_TRUE(listed) << console_.Dump();
}

TEST_F(PharmacyListsTest, BrowsersOnAnEmptyDirectoryTellSo) {
  for (const BrowseMode mode : {BrowseMode::kView, BrowseMode::kEdit}) {
    bool told = false;
    console_.Then([&] { told = Shows("There are no Pharmacy Records in the Database."); }).Keys({kEsc});
    PharmacyBrowser(mode);
    EXPECT_TRUE(told);
    EXPECT_EQ(console_.ReadsPastEnd(), 0);
  }
}

TEST_F(PharmacyListsTest, AListThatCannotBeBuiltIsReportedAndTheProgramGoesOn) {
  // The global handle is kept here and put back before the results are checked, so that code
  // running after this test finds the file set open.
  const store::FileSet open = records::PharmacyFiles;
  records::PharmacyFiles = nullptr;  // as after a rebuild that could not open it again
  ::testing::internal::CaptureStdout();
  // With no list to run, RunPharmacyList returns before it searches the directory or waits for a
  // key, so no keys are queued for these three calls.
  PharmacyPickList();
  PharmacyBrowser(BrowseMode::kView);
  PharmacyBrowser(BrowseMode::kEdit);
  const std::string out = ::testing::internal::GetCapturedStdout();
  records::PharmacyFiles = open;
  EXPECT_EQ(out, std::string("Failed to Init Command Window. Status = 6001\n") +
                     "Failed to Init Command Window. Status = 6001\n" + "Failed to Init Command Window. Status = 6001\n");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PharmacyListsTest, ViewModeOpensTheChosenPharmacyAndComesBackToTheBrowser) {
  AddChain();
  console_.Then([&] {
    EXPECT_NE(console_.Row(16).find("╡ <Enter> : View Record  <ESC) : Exit ╞"), std::string::npos) << console_.Dump();
    EXPECT_EQ(console_.Attrs(5, 5, 3), AttrRun(0xF1, 3)) << "the browsers' colours";
    EXPECT_EQ(console_.Attrs(6, 5, 3), AttrRun(0x9E, 3));
  });
  console_.Keys({kDown, kDown, kEnter}).Then([&] {
    EXPECT_EQ(console_.Text(9, 28, 16), "MAIN STREET DRUG") << console_.Dump();
    EXPECT_EQ(console_.Text(10, 31, 9), "2 Oak Ave");
  });
  // Choosing record 3 left the name index on its entry, the last in name order, so Next goes round
  // to Aardvark Drug.
  console_.Keys({kit::kF2}).Then([&] { EXPECT_EQ(console_.Text(9, 28, 13), "Aardvark Drug") << "next wraps to the first"; });
  console_.Keys({kEsc}).Then([&] { EXPECT_TRUE(Shows("View Record")) << "back in the browser"; });
  console_.Keys({kEsc});
  PharmacyBrowser(BrowseMode::kView);
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PharmacyListsTest, EditModeEditsTheChosenPharmacyThenViewsItAndBrowsesOn) {
  AddChain();
  console_.Then([&] {
    EXPECT_NE(console_.Row(16).find("╡ <ENTER>:View Edit/View Record  <ESC>:Exit ╞"), std::string::npos)
        << console_.Dump();
  });
  console_.Keys({kDown, kDown, kEnter}).Then([&] {
    EXPECT_EQ(console_.Text(10, 27, 9), "2 Oak Ave") << console_.Dump();
  });
  // Tab moves from the name to the address. The typed characters replace what is there: "22"
  // covers the "2" and the blank after it, turning "2 Oak Ave" into "22Oak Ave" at the same
  // length.
  console_.Keys({kit::kTab}).Type("22").Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(console_.Text(10, 31, 9), "22Oak Ave") << "the view of what was saved";
  });
  console_.Keys({kEsc}).Then([&] { EXPECT_TRUE(Shows("View Record")) << "the browser of view mode"; });
  console_.Keys({kEsc});
  PharmacyBrowser(BrowseMode::kEdit);
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
  const auto stored = Directory();
  // Stops the test here if the count is wrong, as the lines below index up to stored[2].
  ASSERT_EQ(stored.size(), 3u);
  // Record 2 shares its name with the edited pharmacy, so its unchanged address shows that the
  // save went to the chosen record and not to the first of that name.
  EXPECT_EQ(stored[1], (Stored{2, "Main Street Drug", "1 Elm St", "(312) 555-0101"}));
  EXPECT_EQ(stored[2], (Stored{3, "MAIN STREET DRUG", "22Oak Ave", "(312) 555-0102"}));
}

}  // namespace
}  // namespace velmora::screens::testing
