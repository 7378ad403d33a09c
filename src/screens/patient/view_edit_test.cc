/*
 * The patient view, the edit form and the two browsers are run here on scripted keys, after a
 * direct check of the lines they show. Keys and checks are queued first; the screen function then
 * plays them and returns when the script has led it out, so the store is examined last. The tests
 * follow the paths between screens: browser to view or edit, view to edit with F4, a saved edit
 * back to the view, and Esc to a browser. Much of the checking concerns which record number a key
 * acts on after the user has moved about.
 */
#include <string>

#include "platform/faults.h"

#include "screens/patient/patient_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kDown;
using kit::kEnter;
using kit::kEsc;
using kit::kF2;
using kit::kF3;
using kit::kF4;
using kit::kF5;
using kit::kTab;

TEST(PatientLines, RowFullNameAndCityLine) {
  CallFields f{"Smith"};
  f.home = "(312) 555-0199";
  // The name part is filled to 30 columns and one blank precedes the phone: "Smith, John" has 11
  // characters and gets 19 blanks.
  EXPECT_EQ(PatientRow(MakeCall(f)), "Smith, John" + std::string(19, ' ') + " (312) 555-0199");
  f.last = "Vanderbiltingto";  // with the first name 32 characters: cut to 30
  f.first = "Alexandrianaxyz";
  f.home = "  555-0199 ";
  // 15 letters, the comma and blank, and 15 more letters make 32, so the last two, "yz", are lost.
  // The blanks around the phone are dropped, which leaves just the one separating blank.
  EXPECT_EQ(PatientRow(MakeCall(f)), "Vanderbiltingto, Alexandrianax 555-0199");

  const struct {
    std::string first, middle, last, full;
  } names[] = {
      {"John", "Q", "Smith", "John Q. Smith"},
      {"John", "", "Smith", "John Smith"},
      {"John", " ", "Smith", "John Smith"},
      {" John ", "", " Smith  ", "John Smith"},
  };
  for (const auto& n : names) {
    CallFields c{n.last};
    c.first = n.first;
    c.middle = n.middle;
    EXPECT_EQ(FullName(MakeCall(c)), n.full) << "[" << n.middle << "]";
  }
  // The city loses its outer blanks but the state does not, so " I" gives two blanks after the
  // comma.
  EXPECT_EQ(CityLine(" Springfield ", "IL"), "Springfield, IL.");
  EXPECT_EQ(CityLine("Peoria", " I"), "Peoria,  I.") << "the state as stored";
}

class PatientViewTest : public PatientScreensTest {
 protected:
  // Records 3 and 7 are Smith's (John, then Mary); the others sort before them.
  void AddSmiths() {
    CallFields mary{"Smith"};
    mary.first = "Mary";
    mary.rx1 = "Ibuprofen";
    // In name order the list is Adams, Brown, Jones, Kelly, Lee, John Smith, Mary Smith. Records 3
    // and 7 are thus neighbours by name but not by number, which lets a test tell the two orders
    // apart.
    Add({{"Adams"}, {"Brown"}, {"Smith", "John", "01/05/93"}, {"Jones"}, {"Kelly"}, {"Lee"}, mary});
  }
  // A call as the search hands it to the view: Esc then ends the view without a browser.
  OpenCall Open(store::RecordNumber number) {
    OpenCall open;
    // Reads by record number, without a search by name. The result comes back through StoreOk, so
    // it is checked before another store call can change it.
    store::GetRecord(records::PatientFiles, number, &open.record);
    EXPECT_TRUE(store::StoreOk);
    open.number = number;
    open.from_search = true;
    return open;
  }
  // Pad expected values to these widths: 34 columns for the name, 25 for the first prescription
  // line. The padding also catches remains of a longer text shown before.
  std::string ShownName() const { return console_.Text(5, 11, 34); }
  std::string ShownRx1() const { return console_.Text(4, 54, 25); }
};

TEST_F(PatientViewTest, ShowsEveryFieldWithItsLabelAndThePharmacyBlock) {
  CallFields f{"Smith"};
  f.middle = "Q";
  Add({f});
  console_.Then([&] {
    EXPECT_NE(console_.Row(3).find("┤ Patient Information ├"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(21).find("┤ <F2>: Next  <F3>: Previous  <F4>: Edit  <F5>: Print  <ESC>: Exit ├"),
              std::string::npos);
    EXPECT_EQ(console_.AttrAt(3, 40), 0x9E) << "header";
    const struct {
      int row, col;
      std::string text;
      uint8_t attr;
    } texts[] = {
        {4, 3, "Date :", 0x9E},          {4, 11, "01/05/93", 0x9F},       {4, 22, "Time :", 0x9E},
        {4, 30, "02:30 pm", 0x9F},       {5, 3, "Name :", 0x9E},          {5, 11, "John Q. Smith", 0x9F},
        {6, 3, "Address :", 0x9E},       {6, 14, "12 Oak St", 0x9F},      {7, 14, "Springfield, IL.", 0x9F},
        {8, 26, "62701-1234", 0x9F},     {9, 3, "Home Phone :", 0x9E},    {9, 17, "(312) 555-0199", 0x9F},
        {10, 3, "Work Phone :", 0x9E},   {10, 17, "(312) 555-0142", 0x9F}, {11, 3, "Comments :", 0x9E},
        {11, 15, "Sore throat", 0x9F},   {12, 15, "three days", 0x9F},    {4, 47, "Rx1 :", 0x9E},
        {4, 54, "Amoxicillin 250mg", 0x9F}, {5, 54, "1 tab 3x daily", 0x9F}, {8, 47, "Rx2 :", 0x9E},
        {12, 47, "Rx3 :", 0x9E},         {17, 3, "Name :", 0x9E},         {17, 11, "Main Street Drug", 0x9F},
        {18, 3, "Address :", 0x9E},      {18, 14, "1 Main St", 0x9F},     {19, 14, "Chicago, IL.", 0x9F},
        {20, 26, "60601", 0x9F},         {17, 41, "Phone :", 0x9E},       {17, 48, "(312) 555-0100", 0x9F},
        {18, 41, "Comments :", 0x9E},    {18, 51, "ask for Ann", 0x9F},
    };
    for (const auto& t : texts) {
      // The byte count serves as the column count, which holds because the texts in this table are
      // plain ASCII. A text with line-drawing characters would need its width given separately, as
      // for the separator below.
      const int length = static_cast<int>(t.text.size());
      EXPECT_EQ(console_.Text(t.row, t.col, length), t.text);
      EXPECT_EQ(console_.Attrs(t.row, t.col, length), AttrsOf(t.attr, length)) << t.text;
    }
    const std::string separator = "├──────────────────────────┤ Pharmacy Information ├────────────────────────────";
    // The separator ends in a plain vertical line at column 80, not in a joint.
    EXPECT_EQ(console_.Text(16, 1, 80), separator + "│") << "the right frame keeps its line";
    EXPECT_EQ(console_.AttrAt(16, 1), 0x9E);
    EXPECT_EQ(console_.Shown().Cursor(), kit::CursorShape::kHidden);
  });
  console_.Keys({kEsc});
  OpenCall call = Open(1);
  PatientView(call);
  // Read after the view has returned: the columns that held "Name :" must be blank again.
  EXPECT_EQ(console_.Text(5, 3, 6), "      ") << "the window is erased";
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PatientViewTest, NextShowsTheNextCallAsStoredAndAnEditAfterItKeepsTheNameAsTyped) {
  AddSmiths();
  // From record 3, F2 must lead to record 7. Going by number would show record 4, Jones.
  console_.Keys({kF2}).Then([&] {
    EXPECT_EQ(ShownName(), "Mary Smith" + std::string(24, ' ')) << "not the upper-cased key";
    EXPECT_EQ(ShownRx1(), "Ibuprofen" + std::string(16, ' '));
  });
  console_.Keys({kF5}).Then([&] {
    // F5 has to print the call reached with F2, not the one the view was opened on.
    EXPECT_NE(Printed().find("Name:  Mary Smith\r\n"), std::string::npos) << Printed();
  });
  // F4 edits the call now shown: record 7.
  console_.Keys({kF4, kTab, kTab, kTab, kTab}).Type("X").Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(ShownName(), "Mary X. Smith" + std::string(21, ' ')) << console_.Dump();
  });
  console_.Keys({kEsc});
  OpenCall call = Open(3);
  PatientView(call);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 7u);
  // Both Smiths are checked by number, because a save under the number the view started with would
  // overwrite John's call with Mary's. The last name must still read "Smith", which fails if the
  // index key had been saved as the name.
  EXPECT_EQ(calls[5].number, 3);
  EXPECT_EQ(calls[5].call.MiddleInitial.Get(), "") << "record 3 untouched";
  EXPECT_EQ(calls[6].number, 7);
  EXPECT_EQ(calls[6].call.LastName.Get(), "Smith");
  EXPECT_EQ(calls[6].call.MiddleInitial.Get(), "X");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PatientViewTest, NextAndPreviousWrapAtBothEnds) {
  AddSmiths();
  // Record 7 is last by name, so F2 goes round to Adams, and F3 from there goes back round to
  // Mary.
  console_.Keys({kF2}).Then([&] { EXPECT_EQ(ShownName(), "John Adams" + std::string(24, ' ')); });
  console_.Keys({kF3}).Then([&] { EXPECT_EQ(ShownName(), "Mary Smith" + std::string(24, ' ')); });
  console_.Keys({kF3, kEsc});
  OpenCall call = Open(7);  // the last in name order
  PatientView(call);
  // The second F3 moved from Mary to John. The view writes the call last shown back into its
  // argument, so the caller sees 3 and not the 7 it passed.
  EXPECT_EQ(call.number, 3);
  EXPECT_TRUE(console_.ScriptDone());
}

TEST_F(PatientViewTest, BrowserOpensTheChosenCallAndComesBackFreshAfterEachView) {
  AddSmiths();
  console_.Then([&] {
    EXPECT_NE(console_.Row(4).find("┤ Patient Records ├"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(21).find("┤ <Enter>: View Record  <ESC>: Exit ├"), std::string::npos);
    EXPECT_EQ(console_.Text(5, 10, 45), "Adams, John" + std::string(20, ' ') + "(312) 555-0199");
    // The seven calls fill rows 5 to 11, so Mary's is the last line.
    EXPECT_EQ(console_.Text(11, 10, 11), "Smith, Mary");
  });
  for (int cycle = 0; cycle < 3; ++cycle) {
    // Six Downs lead from the first of the seven lines to the last. Three rounds show that
    // returning from a view leaves the browser usable again.
    console_.Keys({kDown, kDown, kDown, kDown, kDown, kDown, kEnter}).Then([&] {
      EXPECT_EQ(ShownName(), "Mary Smith" + std::string(24, ' ')) << "the line chosen: record 7";
    });
    console_.Keys({kEsc}).Then([&] { EXPECT_EQ(console_.Text(5, 10, 11), "Adams, John") << console_.Dump(); });
  }
  console_.Keys({kEsc});
  // Leaving with Esc still returns the call last opened.
  EXPECT_EQ(PatientBrowser(BrowseMode::kView).number, 7);
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PatientViewTest, BrowsersOnAnEmptyDatabaseTellSoAndACallWithoutANameIsListed) {
  for (const BrowseMode mode : {BrowseMode::kView, BrowseMode::kEdit}) {
    // Set inside the script and tested after the browser returns: if the check is not reached, the
    // flag stays false and the test fails.
    bool told = false;
    console_.Then([&] { told = Shows("There are no Patient Records in the Database."); }).Keys({kEsc});
    PatientBrowser(mode);
    EXPECT_TRUE(told) << console_.Dump();
  }
  Add({{""}, {"Brown"}});
  bool listed = false;
  // The empty last name sorts before Brown and takes row 5, so finding Brown on row 6 shows that
  // the nameless call has a line of its own.
  console_.Then([&] { listed = console_.Text(6, 10, 12) == "Brown, John "; }).Keys({kEsc});
  PatientBrowser(BrowseMode::kView);
  EXPECT_TRUE(listed) << console_.Dump();
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

class PatientEditTest : public PatientViewTest {
 protected:
  std::string ShownField(int row, int col, int width) const { return console_.Text(row, col, width); }
};

TEST_F(PatientEditTest, EditBrowserDeletesTheChosenCallAndNoOther) {
  AddSmiths();
  console_.Then([&] {
    EXPECT_NE(console_.Row(4).find("╡ Patient Records ╞"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(21).find("╡ <Enter> : Edit/View Record  <ESC) : Exit ╞"), std::string::npos);
  });
  // Five Downs reach the sixth line, John Smith, record 3. Mary on the next line shares his last
  // name, so the first name is checked before anything is deleted.
  console_.Keys({kDown, kDown, kDown, kDown, kDown, kEnter}).Then([&] {
    EXPECT_EQ(ShownField(6, 13, 15), "Smith" + std::string(10, ' ')) << console_.Dump();
    EXPECT_EQ(ShownField(7, 13, 4), "John");
    EXPECT_NE(console_.Row(21).find("╡ <CTL><ENTER>: Save Record  <F2>: Delete Record  <ESC>: Exit ╞"),
              std::string::npos);
  });
  console_.Keys({kF3}).Then([&] { EXPECT_EQ(ShownField(7, 13, 4), "John") << "F3 does nothing"; });
  // No Esc follows: a successful delete ends both the edit form and the browser. An extra key here
  // would be left over and fail ScriptDone.
  console_.Keys({kF2});
  PatientBrowser(BrowseMode::kEdit);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  // With John gone, Mary moves up to index 5 but keeps record number 7.
  EXPECT_EQ(calls[5].number, 7);
  EXPECT_EQ(calls[5].call.FirstName.Get(), "Mary");
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PatientEditTest, ASavedChangeIsStoredAndViewedAndEscInTheViewBrowses) {
  Add({{"Adams"}, {"Brown"}});
  console_.Keys({kDown, kEnter});
  // Comments is field 11: from the date, back round through the pharmacy and Rx3..Rx1.
  for (int i = 0; i < 5; ++i) console_.Keys({kit::kShiftTab});
  // The stored line is "Sore throat" and the check wants "Rash" alone, so Ctrl+Q, Ctrl+Y clears
  // the field before typing.
  console_.Keys({kit::CtrlKey('Q'), kit::CtrlKey('Y')}).Type("Rash").Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(console_.Text(11, 15, 25), "Rash" + std::string(21, ' ')) << console_.Dump();
  });
  console_.Keys({kEsc}).Then([&] { EXPECT_TRUE(Shows("View Record")) << "the browser of view mode"; });
  console_.Keys({kEsc});
  PatientBrowser(BrowseMode::kEdit);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The two comment lines are separate fields; changing the first must leave the second as stored.
  EXPECT_EQ(calls[1].call.Comments[0].Get(), "Rash");
  EXPECT_EQ(calls[1].call.Comments[1].Get(), "three days");
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PatientEditTest, SubEntryPicksAPharmacyIntoTheCallOnlyWhenBothAreSaved) {
  Add({{"Adams"}});
  AddPharmacy("Corner Drug", "(312) 555-0177");
  // From the date, Shift+Tab goes round to the last field, the pharmacy, where Enter opens the
  // sub-entry. This works just after the form opens; later the cursor is already on that field and
  // Enter is enough.
  const auto open_sub_entry = [&] { console_.Keys({kit::kShiftTab, kEnter}); };
  // Picked, then Esc in the sub-entry: the call's pharmacy stays.
  console_.Keys({kEnter});
  open_sub_entry();
  console_.Then([&] {
    EXPECT_EQ(console_.Text(8, 23, 16), "Main Street Drug") << "the call's pharmacy";
    EXPECT_EQ(console_.Text(13, 27, 11), "ask for Ann") << "with its comment lines";
  });
  // F2 opens the pick list and Enter takes its one pharmacy, Corner Drug. Esc then drops the pick,
  // so the edit form still shows the old name.
  console_.Keys({kF2, kEnter, kEsc}).Then([&] {
    EXPECT_EQ(console_.Text(19, 15, 16), "Main Street Drug") << console_.Dump();
  });
  // Picked and saved in the sub-entry: the call has it, but the store only once the
  // edit screen is saved.
  console_.Keys({kEnter, kF2, kEnter, kCtrlEnter}).Then([&] {
    // Five blanks pad "Corner Drug" to the 16 columns of "Main Street Drug", so remains of the
    // longer name would be noticed.
    EXPECT_EQ(console_.Text(19, 15, 16), "Corner Drug     ");
    // Reads the store while the edit form is still open, to show that saving the sub-entry changed
    // the form alone.
    EXPECT_EQ(Calls()[0].call.PharmacyName.Get(), "Main Street Drug");
  });
  // Ctrl+Enter saves the call and opens its view, the first Esc goes to the browser, and the
  // second ends it.
  console_.Keys({kCtrlEnter, kEsc, kEsc});
  PatientBrowser(BrowseMode::kEdit);
  const records::PatientRecord stored = Calls()[0].call;
  EXPECT_EQ(stored.PharmacyName.Get() + "|" + stored.PharmacyAddress.Get() + "|" + stored.PharmacyCity.Get() + "|" +
                stored.PharmacyState.Get() + "|" + stored.PharmacyZip.Get() + "|" + stored.PharmacyPhone.Get(),
            "Corner Drug|7 Elm St|Evanston|IL|60201|(312) 555-0177");
  EXPECT_EQ(stored.PharmacyComments[0].Get(), "ask for Ann") << "the comment lines are the call's";
  EXPECT_EQ(PharmacyCount(), 1) << "the directory is not changed";
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

// The pick list of the pharmacy sub-entry finds a pharmacy by its own record number,
// which here is also the number of another call: Save and Delete still act on the call
// the edit screen was opened on, and on no other.
TEST_F(PatientEditTest, SaveAndDeleteAfterAPharmacyPickActOnTheCallOpened) {
  Add({{"Adams"}, {"Brown"}, {"Clark"}});
  for (const char* name : {"A Drug", "B Drug", "C Drug"}) AddPharmacy(name, "(312) 555-0177");
  // Puts number, last name and pharmacy of the stored calls into one string in name order, so one
  // comparison shows a wrong change, a missing call or an extra one.
  const auto stored = [&] {
    std::string all;
    for (const Stored& s : Calls())
      all += std::to_string(s.number) + " " + s.call.LastName.Get() + " " + s.call.PharmacyName.Get() + "|";
    return all;
  };
  // Queues the keys up to the pick and leaves the sub-entry open. The caller must follow with
  // Ctrl+Enter to keep the pick or Esc to drop it.
  const auto pick_in_sub_entry = [&](int downs) {
    console_.Keys({kit::kShiftTab, kEnter, kF2});
    for (int i = 0; i < downs; ++i) console_.Keys({kDown});
    console_.Keys({kEnter});
  };

  // Adams's call (record 1) given C Drug (pharmacy record 3) and saved.
  console_.Keys({kEnter});
  pick_in_sub_entry(2);
  // The first Ctrl+Enter saves the sub-entry, the second the call. Were the pharmacy's number 3
  // used for the save, Clark's call would be overwritten instead of Adams's.
  console_.Keys({kCtrlEnter, kCtrlEnter}).Then([&] {
    EXPECT_EQ(console_.Text(17, 11, 6), "C Drug") << "the view of the saved call\n" << console_.Dump();
  });
  console_.Keys({kEsc, kEsc});
  PatientBrowser(BrowseMode::kEdit);
  EXPECT_EQ(stored(), "1 Adams C Drug|2 Brown Main Street Drug|3 Clark Main Street Drug|");

  // A pick visited (B Drug, pharmacy record 2) and left, then Delete: Adams's call goes.
  console_.Keys({kEnter});
  pick_in_sub_entry(1);
  // Esc leaves the sub-entry, so F2 now means Delete and not the pick list. Using the picked
  // number 2 would remove Brown.
  console_.Keys({kEsc, kF2});
  PatientBrowser(BrowseMode::kEdit);
  EXPECT_EQ(stored(), "2 Brown Main Street Drug|3 Clark Main Street Drug|");
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PatientEditTest, EscFromAnEditOpenedInTheViewLeadsToTheEditBrowser) {
  Add({{"Adams"}});
  // Esc in the edit form does not return to the view it was opened from. It leads to the edit
  // browser, even for a call marked as coming from a search, so one more Esc is needed.
  console_.Keys({kF4, kEsc}).Then([&] {
    EXPECT_TRUE(Shows("Edit/View Record")) << console_.Dump();
  });
  console_.Keys({kEsc});
  OpenCall call = Open(1);
  PatientView(call);
  EXPECT_TRUE(console_.ScriptDone());
}

TEST_F(PatientEditTest, AChangeOrDeleteTheStoreRefusesIsToldAndTheFormStays) {
  Add({{"Adams"}});
  // The disk refuses the next write, once: the store rolls the operation back.
  platform::FaultPlan refuse_once;
  refuse_once.fail_write_at = 1;
  // The plan is set from inside the script, just before Ctrl+Enter, so that the write it counts
  // belongs to the save.
  console_.Keys({kEnter, kTab, kTab, kTab}).Type("Al").Then([&] { platform::SetFaultPlan(refuse_once); });
  console_.Keys({kCtrlEnter}).Then([&] { EXPECT_TRUE(Shows("Call not saved (store error")) << console_.Dump(); });
  // The plan refuses one write and the save has used it up, so it is set again for the delete.
  console_.Keys({kEsc}).Then([&] { platform::SetFaultPlan(refuse_once); });
  console_.Keys({kF2}).Then([&] { EXPECT_TRUE(Shows("Call not deleted (store error")) << console_.Dump(); });
  console_.Keys({kEsc}).Then([&] {
    platform::ClearFaults();
    EXPECT_EQ(console_.Text(7, 13, 2), "Al") << "the form is still up with what was typed";
  });
  // The faults are cleared by now. The first Esc gives up the form without saving, the second ends
  // the browser.
  console_.Keys({kEsc, kEsc});
  PatientBrowser(BrowseMode::kEdit);
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Neither the refused save nor the refused delete left a trace: the call is still there, with
  // its old first name.
  EXPECT_EQ(calls[0].call.FirstName.Get(), "John") << "the call as it was";
}

}  // namespace
}  // namespace velmora::screens::testing
