/*
 * Scripted keys drive the record search screen while these tests check what it shows, finds and
 * returns. A test stores calls or pharmacies, queues keys and screen checks on the console, and
 * then runs the search, which uses up the queue; the checks given to Then run while the screen is
 * still up. The queue must therefore be complete, down to the last Esc, before Search() is called.
 * Records stay in the store between two searches of one test.
 */
#include <string>
#include <vector>

#include "screens/patient/patient_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kEsc;
using kit::kF4;
using kit::kTab;

class RecordSearchTest : public PatientScreensTest {
 protected:
  // Runs the search on the queued script. Keys left over mean the screen closed too soon, and a
  // read past the end means it wanted more keys; either fails the test even when the result is
  // ignored.
  SearchResult Search() {
    const SearchResult found = RecordSearch();
    EXPECT_TRUE(console_.ScriptDone());
    EXPECT_EQ(console_.ReadsPastEnd(), 0);
    return found;
  }
  // Reads the patient view, not the search form. The text is 20 columns wide, so an expected name
  // is padded: "Ann Smith" has 9 characters and needs 11 blanks.
  std::string ViewedName() const { return console_.Text(5, 11, 20); }
  std::string ViewedDate() const { return console_.Text(4, 11, 8); }
  // Joins the name, pharmacy and date fields of the form, so that one comparison covers the three.
  // An empty date still shows its two slashes.
  std::string Criteria() const {
    return console_.Text(6, 32, 15) + "|" + console_.Text(10, 33, 25) + "|" + console_.Text(14, 29, 8);
  }
};

TEST_F(RecordSearchTest, ShowsTheFormAndFindsTheFirstCallWhoseNameBeginsWithTheText) {
  Add({{"Snow"}, {"Smith", "Ann"}, {"Smith", "Bob"}});
  console_.Then([&] {
    EXPECT_NE(console_.Row(4).find("┤ Database Search ├"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(18).find("┤ <CTL><ENTER>: Find   <ESC>: Exit ├"), std::string::npos);
    EXPECT_EQ(console_.Text(6, 22, 9), "L. Name :");
    EXPECT_EQ(console_.Text(10, 22, 10), "Pharmacy :");
    EXPECT_EQ(console_.Text(14, 22, 6), "Date :");
    for (const int row : {8, 12, 16}) {
      EXPECT_EQ(console_.Text(row, 21, 3), "───") << row;
      EXPECT_EQ(console_.AttrAt(row, 21), 0x9E) << row;
    }
    EXPECT_EQ(console_.Text(25, 13, 54), "Enter Last Name of Patient for which you are searching");
    EXPECT_EQ(console_.CellAt(25, 1), (kit::Cell{0xFF, 0xF1}));
  });
  // Snow is record 1, Ann Smith 2 and Bob Smith 3. The lower-case "smi" must match regardless of
  // case and stop at the first Smith, hence number 2 below.
  console_.Type("smi").Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(ViewedName(), "Ann Smith" + std::string(11, ' ')) << console_.Dump();
  });
  console_.Keys({kEsc});
  EXPECT_EQ(Search().call.number, 2);
}

TEST_F(RecordSearchTest, ANameSortingAfterEveryCallIsToldAndTheFormComesBackEmpty) {
  Add({{"Smith"}});
  console_.Type("zzz").Keys({kTab}).Type("Corner").Keys({kCtrlEnter}).Then([&] {
    EXPECT_TRUE(Shows("There are no Records which match the index")) << console_.Dump();
  });
  // This Esc closes the message and leaves the form up. "Corner" must be gone too, although the
  // name alone decided the search.
  console_.Keys({kEsc}).Then([&] {
    EXPECT_EQ(Criteria(), std::string(15, ' ') + "|" + std::string(25, ' ') + "|  /  /  ") << console_.Dump();
  });
  // Nothing typed: Ctrl+Enter does nothing.
  console_.Keys({kCtrlEnter}).Then([&] { EXPECT_FALSE(Shows("Message")) << console_.Dump(); });
  console_.Keys({kEsc});
  Search();
}

// After a search that found nothing the form starts again at the beginning of the
// name field, wherever the cursor was: the name typed next is searched as typed.
TEST_F(RecordSearchTest, AfterASearchThatFoundNothingTheNextNameIsTypedFromTheStart) {
  // Smith sorts before Snow, so a search that just took the first call would show John Smith and
  // fail.
  Add({{"Smith"}, {"Snow"}});
  const struct {
    std::vector<kit::Key> to_field;
    std::string typed, told;
  } failed[] = {
      {{}, "zzz", "There are no Records which match the index"},
      {{kTab}, "Zed Drug", "There are not Records in the Database"},
      {{kTab, kTab}, "123199", "There are not Records in the Database"},
  };
  for (const auto& f : failed) {
    SCOPED_TRACE(f.typed);
    for (const kit::Key key : f.to_field) console_.Keys({key});
    console_.Type(f.typed).Keys({kCtrlEnter}).Then([&] { EXPECT_TRUE(Shows(f.told)) << console_.Dump(); });
    // No Tab or Home comes before "Snow": if the cursor had stayed in the pharmacy or date field,
    // the name would land there.
    console_.Keys({kEsc}).Type("Snow").Keys({kCtrlEnter}).Then([&] {
      EXPECT_EQ(ViewedName(), "John Snow" + std::string(11, ' ')) << console_.Dump();
    });
    console_.Keys({kEsc});
    Search();
  }
}

TEST_F(RecordSearchTest, TheNameWinsOverAPharmacyAndAPharmacyNameFindsTheNextStored) {
  Add({{"Smith"}});
  AddPharmacy("Main Street Drug", "(312) 555-0102");
  console_.Type("Smith").Keys({kTab}).Type("Main").Keys({kCtrlEnter}).Then([&] {
    EXPECT_EQ(ViewedName(), "John Smith" + std::string(10, ' ')) << "the patient view";
  });
  console_.Keys({kEsc});
  Search();

  // "Corner" sorts before "Main Street Drug", so the search moves on to that next name. "Zed",
  // further down, sorts after it and finds nothing.
  console_.Keys({kTab}).Type("Corner").Keys({kCtrlEnter}).Then([&] {
    EXPECT_NE(console_.Row(7).find("┤ Pharmacy Information ├"), std::string::npos) << console_.Dump();
    EXPECT_TRUE(Shows("Main Street Drug"));
  });
  console_.Keys({kEsc});
  EXPECT_EQ(Search().pharmacy.record.Name.Get(), "Main Street Drug") << "what the pharmacy edit screen changes from";

  console_.Keys({kTab}).Type("Zed").Keys({kCtrlEnter}).Then([&] {
    EXPECT_TRUE(Shows("There are not Records in the Database")) << console_.Dump();
  });
  console_.Keys({kEsc, kEsc});
  Search();
}

TEST_F(RecordSearchTest, ADateFindsTheFirstCallInDateTextOrder) {
  const struct {
    std::vector<CallFields> calls;
    // Dates compare as month-first text, not by the calendar. From "01/05/93" the next text is
    // "02/01/93", ahead of "12/30/92"; with Adams alone, "12/30/92" is found although that day is
    // earlier than the one typed.
    std::string typed, shown;
  } cases[] = {
      {{{"Adams", "John", "12/30/92"}, {"Brown", "John", "02/01/93"}}, "010593", "02/01/93"},
      {{{"Adams", "John", "12/30/92"}}, "010593", "12/30/92"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Empties the store between cases; Brown's call from the first case would otherwise be found
    // again in the second.
    for (const auto& stored : Calls()) ASSERT_TRUE(records::DeletePatient(stored.call, stored.number));
    Add(c.calls);
    console_.Keys({kTab, kTab}).Type(c.typed).Keys({kCtrlEnter}).Then([&] {
      EXPECT_EQ(ViewedDate(), c.shown) << console_.Dump();
    });
    console_.Keys({kEsc});
    Search();
  }
  console_.Keys({kTab, kTab}).Type("123199").Keys({kCtrlEnter}).Then([&] {
    EXPECT_TRUE(Shows("There are not Records in the Database")) << console_.Dump();
  });
  // The first Esc closes the message, the second the form. After a successful search a single Esc
  // in the view is enough.
  console_.Keys({kEsc, kEsc});
  Search();
}

TEST_F(RecordSearchTest, F4InTheViewEditsAndSavesTheCallFound) {
  Add({{"Adams", "John", "12/30/92"}, {"Brown", "Bob", "02/01/93"}});
  // The first Ctrl+Enter searches, F4 opens the edit form, and three Tabs lead from the date to
  // the first name. "Robert" is longer than "Bob" and covers it whole.
  console_.Keys({kTab, kTab}).Type("020193").Keys({kCtrlEnter, kF4, kTab, kTab, kTab}).Type("Robert");
  console_.Keys({kCtrlEnter}).Then([&] { EXPECT_EQ(ViewedName(), "Robert Brown" + std::string(8, ' ')); });
  console_.Keys({kEsc});
  Search();
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  // Calls() lists by name, so Adams is 0 and Brown 1. Adams is checked to show that the save went
  // to the call found by date.
  EXPECT_EQ(calls[1].call.FirstName.Get(), "Robert");
  EXPECT_EQ(calls[0].call.FirstName.Get(), "John");
}

}  // namespace
}  // namespace velmora::screens::testing
