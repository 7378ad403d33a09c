/*
 * Runs the two rebuild screens on a headless console and compares the patient database before and
 * after. Each test first queues its keys and the checks that go between them, then calls the
 * screen, which works through that queue until an Esc makes it return. Checks inside a Then step
 * therefore see the screen while it is up, and those after the call see what it left behind. The
 * console, the fault plan and the open database are shared by the test and the screen.
 */
#include "screens/maintenance/rebuild_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/testing/headless.h"
#include "platform/faults.h"
#include "records/records.h"
#include "screens/common/conventions.h"
#include "records/testing_records.h"
#include "store/testing/store_fixture.h"

namespace velmora::screens {
namespace {

using kit::kEsc;
using kit::kF2;

// Two patients share the name Smith, so a rebuild has equal keys to put back in order as well as
// different ones.
class RebuildScreenTest : public records::testing::DatabasesTest {
 protected:
  void SetUp() override {
    DatabasesTest::SetUp();
    for (const char* name : {"Smith", "Adams", "Smith"}) ASSERT_TRUE(records::AddPatient(records::testing::Patient(name)));
    ASSERT_TRUE(records::AddPharmacy(records::testing::Pharmacy("Main Street Drug")));
  }
  // The last names in name order, read through the open database.
  std::string Names() {
    // Each name carries its record number, so a rebuild that renumbered records or swapped the two
    // Smiths would change the string even though the names read the same.
    std::string names;
    records::PatientRecord call{};
    store::RecordNumber n = 0;
    std::string key;
    if (!records::SearchPatient(call, n, records::kPatientNameKey, key)) return "(none)";
    for (;;) {
      names += call.LastName.Get() + "@" + std::to_string(n) + " ";
      store::NextKey(records::PatientFiles, records::kPatientNameKey, n, key);
      // The end of the index shows as StoreOk turning false after NextKey. It has to be tested
      // before GetRecord, as there is then no next record to read.
      if (!store::StoreOk) return names;
      store::GetRecord(records::PatientFiles, n, &call);
    }
  }
  std::string OutcomeRow() const { return console_.Text(15, 15, 51); }
  // The outcome lines are longer than the window: cut at its right edge.
  static std::string Cut(const std::string& line) { return line.substr(0, 51); }

  kit::testing::HeadlessConsole console_;
};

TEST_F(RebuildScreenTest, ShowsWhyARebuildIsNeededAndEscRebuildsNothing) {
  // The bytes are taken before the screen opens, so the comparison after Esc covers the whole data
  // file and not just the records.
  const std::string data = store::testing::ReadWholeFile(dir_ + "/Patient.DAT");
  console_.Then([&] {
    EXPECT_NE(console_.Row(7).find("┤ Rebuild Patient Files ├"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(16).find("┤ <F2>: Rebuild   <ESC>: Exit ├"), std::string::npos);
    const char* lines[] = {"The Rebuilding of the Patient Database maybe", "necessary from time to time.  Data may become",
                           "corrupted by power failures or even a bump to", "the PC housing.  If you feel that your data has",
                           "been altered in anyway, push F2 to Rebuild."};
    for (int i = 0; i < 5; ++i) {
      const std::string text = lines[i];
      const int length = static_cast<int>(text.size());
      // Lines are centred in the 51 columns from column 15, halves rounded down: the first has 44
      // characters, (51 - 44) / 2 is 3, so it starts at column 18.
      const int col = 15 + (51 - length) / 2;
      EXPECT_EQ(console_.Text(9 + i, col, length), text) << console_.Dump();
      EXPECT_EQ(console_.AttrAt(9 + i, col), 0xF1);
    }
    EXPECT_EQ(console_.Shown().Cursor(), kit::CursorShape::kHidden);
  });
  console_.Keys({kEsc});
  RebuildPatientScreen();
  EXPECT_EQ(store::testing::ReadWholeFile(dir_ + "/Patient.DAT"), data);
  EXPECT_EQ(kit::TheScreen().Cursor(), kit::CursorShape::kNormal);
  // Columns 20 to 29 of row 9 lay inside the first line of text, so blanks here mean the window
  // was erased.
  EXPECT_EQ(console_.Text(9, 20, 10), std::string(10, ' ')) << "the window is gone";
}

TEST_F(RebuildScreenTest, F2RebuildsEachTimeAndLeavesTheDatabaseOpenWithItsCalls) {
  const std::string before = Names();
  console_.Keys({kF2}).Then([&] {
    // The text is 5 blanks, 42 characters and 5 blanks, 52 in all, so Cut takes off one trailing
    // blank and no letter.
    EXPECT_EQ(OutcomeRow(), Cut("     Rebuiling of Patient Files was successfull     ")) << console_.Dump();
    EXPECT_EQ(console_.AttrAt(15, 15), 0x4F);
  });
  // The second F2 comes without leaving the screen, so a rebuild must also work on the files the
  // previous one produced.
  console_.Keys({kF2, kEsc});
  RebuildPatientScreen();
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(before, "Adams@2 Smith@1 Smith@3 ");
  records::PatientRecord call{};
  call.LastName.Set("Brown");
  // Reading alone would not show that the indexes accept new keys, so a call is added as well.
  EXPECT_TRUE(records::AddPatient(call)) << "the database is usable";

  console_.Then([&] {
    EXPECT_NE(console_.Row(7).find("┤ Rebuild Pharmacy Files ├"), std::string::npos) << console_.Dump();
    EXPECT_EQ(console_.Text(9, 18, 45), "The Rebuilding of the Pharmacy Database maybe");
  });
  console_.Keys({kF2}).Then([&] {
    EXPECT_EQ(OutcomeRow(), Cut("     Rebuiling of Pharmacy Files was successfull     "));
  });
  console_.Keys({kEsc});
  RebuildPharmacyScreen();
  records::PharmacyRecord pharmacy{};
  store::RecordNumber n = 0;
  std::string key;
  EXPECT_TRUE(records::SearchPharmacy(pharmacy, n, records::kPharmacyNameKey, key));
  EXPECT_EQ(pharmacy.Name.Get(), "Main Street Drug");
}

TEST_F(RebuildScreenTest, AFailedRebuildIsShownAndTheNextOneRestoresEveryCall) {
  const std::string before = Names();
  platform::FaultPlan full;
  full.disk_full_after = 0;
  // The fault starts once the screen is up, after the set-up and Names have used the disk. The
  // plan is captured by reference and must live until the screen returns.
  console_.Then([&] { platform::SetFaultPlan(full); });
  // The disk is full: the data file is set aside as the save file and no new database
  // can be made, so there is none to open again, which is told.
  console_.Keys({kF2}).Then([&] {
    EXPECT_NE(console_.Dump().find("The patient database could not be opened again."), std::string::npos)
        << console_.Dump();
    EXPECT_EQ(records::PatientFiles, nullptr);
    // Cleared while the message is still up, so that the F2 queued below finds room on the disk.
    platform::ClearFaults();
  });
  // This Esc closes the message and not the screen; the outcome line is then read from the rebuild
  // window.
  console_.Keys({kEsc}).Then([&] {
    EXPECT_EQ(OutcomeRow(), Cut("    Rebuiling of Patient Files was unsuccessfull    ")) << console_.Dump();
  });
  // With room on the disk again, F2 rebuilds from the save file.
  console_.Keys({kF2}).Then([&] {
    EXPECT_EQ(OutcomeRow(), Cut("     Rebuiling of Patient Files was successfull     ")) << console_.Dump();
  });
  console_.Keys({kEsc});
  RebuildPatientScreen();
  // The pointer was null after the failed rebuild, so Names may be called only once this holds.
  ASSERT_NE(records::PatientFiles, nullptr);
  EXPECT_EQ(Names(), before);
}

}  // namespace
}  // namespace velmora::screens
