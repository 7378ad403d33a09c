#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/print_spooler.h"
#include "screens/patient/call_printer.h"
#include "screens/patient/patient_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kCtrlEnter;
using kit::kEsc;
using kit::kF5;
using kit::kTab;

// The path comes from the PATIENT_TESTDATA macro, which the build must define.
std::string Fixture(const std::string& name) {
  return store::testing::ReadWholeFile(std::string(PATIENT_TESTDATA) + "/" + name);
}

// The "Date:" lines of what was printed, one per report, and the number of reports.
std::vector<std::string> PrintedDates(const std::string& printed) {
  std::vector<std::string> dates;
  // The label with its two blanks is 7 characters long, so the 8 characters of the date start at
  // `at + 7`.
  for (std::size_t at = printed.find("Date:  "); at != std::string::npos; at = printed.find("Date:  ", at + 1))
    dates.push_back(printed.substr(at + 7, 8));
  return dates;
}

class PrintTest : public PatientScreensTest {
 protected:
  // Adds a second and a third prescription to the default call, which has only the first.
  CallFields Full() {
    CallFields f{"Smith"};
    f.rx2 = "Ibuprofen 200mg";
    f.rx3 = "Cetirizine 10mg";
    return f;
  }
  // The two checks together pin where the screen ends: one that closes too early leaves keys in
  // the script, and one that stays open reads past its end.
  void PrintScreenDone() {
    PrintScreen();
    EXPECT_TRUE(console_.ScriptDone());
    EXPECT_EQ(console_.ReadsPastEnd(), 0);
  }
};

TEST_F(PrintTest, TheReportIsTheFixtureByteForByteWithOneOrThreePrescriptions) {
  EXPECT_EQ(CallReport(MakeCall({"Smith"})), Fixture("report_one_prescription.txt"));
  EXPECT_EQ(CallReport(MakeCall(Full())), Fixture("report_three_prescriptions.txt"));
  const records::PatientRecord calls[] = {MakeCall({"Smith"}), MakeCall(Full())};
  EXPECT_TRUE(PrintCalls(calls));
  // The reports follow each other directly, with nothing before, between or after them.
  EXPECT_EQ(Printed(), Fixture("report_one_prescription.txt") + Fixture("report_three_prescriptions.txt"));
}

// A record's text may hold control codes (an import takes "←" as 0x1B): each reaches
// the printer as "?", in its place, and every other byte as stored.
TEST_F(PrintTest, ControlCodesInARecordArePrintedAsQuestionMarks) {
  records::PatientRecord call = MakeCall({"Smith"});
  call.LastName.Set("Sm\x1b(0ith");
  call.Address.Set(std::string("12\0Oak St", 9));
  call.City.Set("Caf\x82\x7f");
  call.Comments[0].Set("sore\r\nthroat\x0c");
  call.Rx1[0].Set("\x1b" "E\x07" "Amoxicillin");
  call.PharmacyName.Set("\x1b[2J\x1b" "c");
  const std::string report = CallReport(call);
  for (const std::string line : {"Name:  John Sm?(0ith\r\n", "Address:  12?Oak St\r\n",
                                 "          Caf\x82? , IL  62701-1234\r\n", "Chief Complaint:  sore??throat?\r\n",
                                 "Rx 1: ?E?Amoxicillin\r\n", "Pharmacy:  ?[2J?c\r\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  std::string controls;
  for (const char c : report)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) controls += c;
  EXPECT_EQ(controls, [] {
    std::string ends;
    for (int line = 0; line < 19; ++line) ends += "\r\n";
    return ends;
  }()) << "the 19 line ends and nothing else";
}

TEST_F(PrintTest, ShowsTheFormWithItsLabelsLineAndHelp) {
  // Screen positions follow from the form's interior, which starts at row 7, column 21: a label at
  // {2, 2} appears at row 8, column 22. Header and footer lie on the frame, at rows 6 and 15.
  console_.Then([&] {
    EXPECT_NE(console_.Row(6).find("┤ Print ├"), std::string::npos) << console_.Dump();
    EXPECT_NE(console_.Row(15).find("┤ <CTL><ENTER>: Print   <ESC>: Exit ├"), std::string::npos);
    EXPECT_EQ(console_.Text(8, 22, 9), "L. Name :");
    EXPECT_EQ(console_.Text(12, 22, 6), "From :");
    EXPECT_EQ(console_.Text(13, 22, 6), "To   :");
    EXPECT_EQ(console_.Text(12, 29, 8) + console_.Text(13, 29, 8), "  /  /    /  /  ");
    EXPECT_EQ(console_.Text(10, 21, 2), "──");
    EXPECT_EQ(console_.AttrAt(10, 21), 0x9E);
    EXPECT_EQ(console_.Text(25, 13, 54), "Enter Last Name of the Patient you want record printed");
  });
  // The help text is centred, so its start moves with its length: 54 characters begin at column
  // 13, 71 at column 5.
  console_.Keys({kTab}).Then([&] {
    EXPECT_EQ(console_.Text(25, 5, 71), "Enter the date(MM/DD/YY Format) of the Patient records you want printed");
  });
  console_.Keys({kCtrlEnter, kEsc});  // nothing typed: nothing printed, the form stays
  PrintScreenDone();
  EXPECT_EQ(Printed(), "");
}

TEST_F(PrintTest, ANamePrintsEveryCallOfThatNameWhateverItsCaseInIndexOrder) {
  CallFields second{"SMITH"};
  second.date = "02/02/93";
  CallFields third{"Smith"};
  third.date = "03/03/93";
  // Smithers begins with the wanted name but has another key, and Adams sorts before it; neither
  // may be printed.
  Add({{"Smith"}, {"Adams"}, second, {"Smithers"}, third});
  for (const std::string typed : {"Smith", "smith"}) {
    SCOPED_TRACE(typed);
    // The printer file is removed so that the second spelling is judged by its own output alone.
    std::remove(printer_.c_str());
    // No Esc follows: a successful print closes the screen by itself.
    console_.Type(typed).Keys({kCtrlEnter});
    PrintScreenDone();
    EXPECT_EQ(PrintedDates(Printed()), (std::vector<std::string>{"01/05/93", "02/02/93", "03/03/93"}));
    // The first 59 characters are a rule of 57 dashes and its CR LF.
    EXPECT_EQ(Printed().substr(0, 59), std::string(57, '-') + "\r\n");
  }
}

TEST_F(PrintTest, ANameNotStoredIsToldAndNothingIsPrinted) {
  Add({{"Smith"}});
  // Sorting before a stored name: the message, then back to the menu.
  bool told = false;
  // The check runs while the message is up, and the single Esc after it closes the message. A
  // second Esc would be left over, since this case goes back to the menu.
  console_.Type("Smi").Keys({kCtrlEnter}).Then([&] { told = Shows("There is not a Record with the index given."); });
  console_.Keys({kEsc});
  PrintScreenDone();
  EXPECT_TRUE(told) << console_.Dump();
  // Sorting after every name: the message, then the form again, emptied.
  console_.Type("Zed").Keys({kCtrlEnter}).Then([&] { told = Shows("There is not a Record with the index given."); });
  // Column 32 is where the name field begins: 21 + 12 - 1. It must be blank again after the
  // message.
  console_.Keys({kEsc}).Then([&] { EXPECT_EQ(console_.Text(8, 32, 3), "   ") << console_.Dump(); });
  console_.Keys({kEsc});
  PrintScreenDone();
  EXPECT_EQ(Printed(), "");
}

// After a print that found nothing the form starts again at the beginning of the name
// field, wherever the cursor was: the name typed next is printed.
TEST_F(PrintTest, AfterAPrintThatFoundNothingTheNextNameIsTypedFromTheStart) {
  Add({{"Smith"}});
  const struct {
    std::string name, from, to;
  } failed[] = {
      {"Zed", "", ""},           // a name sorting after every call
      {"", "123199", ""},        // a from date after every call
      {"", "011527", "121526"},  // a period refused: the to date first
  };
  for (const auto& f : failed) {
    SCOPED_TRACE(f.name + f.from + f.to);
    std::remove(printer_.c_str());
    console_.Type(f.name);
    if (!f.from.empty()) console_.Keys({kTab}).Type(f.from);
    if (!f.to.empty()) console_.Keys({kTab}).Type(f.to);
    bool told = false;
    console_.Keys({kCtrlEnter}).Then([&] { told = Shows("There is not a Record with the index given."); });
    console_.Keys({kEsc}).Type("Smith").Keys({kCtrlEnter});
    PrintScreenDone();
    EXPECT_TRUE(told) << console_.Dump();
    EXPECT_NE(Printed().find("Name:  John Smith\r\n"), std::string::npos) << Printed();
  }
}

TEST_F(PrintTest, AFromDateAlonePrintsTheFirstCallWhoseDateTextIsNotBelowIt) {
  Add({{"Adams", "John", "12/30/92"}, {"Brown", "John", "02/01/93"}, {"Clark", "John", "01/05/93"}});
  // The date is typed as digits only. Of the three calls 01/05/93 has the lowest text not below
  // 01/04/93, although 12/30/92 is the oldest and 02/01/93 was stored before it.
  console_.Keys({kTab}).Type("010493").Keys({kCtrlEnter});
  PrintScreenDone();
  EXPECT_EQ(PrintedDates(Printed()), (std::vector<std::string>{"01/05/93"}));
}

class PeriodTest : public PrintTest {
 protected:
  void SetUp() override {
    PrintTest::SetUp();
    std::vector<CallFields> calls;
    // Stored out of order on purpose for the walk: as text, 12/20/25 falls between 12/15/26 and
    // 12/31/26, and the 1993 call comes after those of January 2027.
    for (const char* date : {"12/10/26", "12/15/26", "12/31/26", "01/01/27", "01/15/27", "01/16/27", "12/20/25", "06/01/93"})
      calls.push_back({"Smith", "John", date});
    Add(calls);
  }
  // The dates visited, or "refused".
  std::vector<std::string> Period(const std::string& from, const std::string& to) {
    std::vector<std::string> dates;
    bool any = false;
    const bool accepted = patient::ForEachCallInPeriod(
        from, to,
        [&](const records::PatientRecord& call) {
          dates.push_back(call.CallDate.Get());
          return true;
        },
        any);
    // `any` has to agree with the visits in refused periods too, where both must show nothing.
    EXPECT_EQ(any, !dates.empty());
    // The marker keeps a refused period apart from an accepted one without calls, which gives an
    // empty list.
    return accepted ? dates : std::vector<std::string>{"refused"};
  }
};

TEST_F(PeriodTest, EveryCallOfThePeriodOnceInDateKeyOrderFromTheFromDate) {
  using Dates = std::vector<std::string>;
  // The lists give the order of the visits, not only which calls were met. 12/16/26 to 12/30/26 is
  // the telling empty case: 12/20/25 lies between them as text but is a year too early, so only
  // the day value keeps it out.
  const struct {
    const char* from;
    const char* to;
    Dates visited;
  } cases[] = {
      {"12/15/26", "01/15/27", {"12/15/26", "12/31/26", "01/01/27", "01/15/27"}},  // over a year end
      // Several years: "01/01/27" sorts below "01/01/93" as text, so it comes last.
      {"01/01/93", "12/31/27",
       {"01/15/27", "01/16/27", "06/01/93", "12/10/26", "12/15/26", "12/20/25", "12/31/26", "01/01/27"}},
      {"06/01/93", "06/01/93", {"06/01/93"}},
      {"12/16/26", "12/30/26", {}},
      {"03/01/94", "03/02/94", {}},
      {"12/31/92", "01/15/27", {"refused"}},  // before 01/01/93
      {"01/15/27", "12/15/26", {"refused"}},  // the to date first
      {"01/01/93", "12/31/80", {"refused"}},  // 1980, the earliest two-digit year
      {"13/01/93", "01/15/27", {"refused"}},  // not a date
      {"01/01/93", "  /  /  ", {"refused"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Period(c.from, c.to), c.visited) << c.from << " to " << c.to;
  // Two-digit years run to 2079.
  EXPECT_EQ(Period("01/01/93", "12/31/79").size(), 8u);
}

TEST_F(PeriodTest, ThePrintScreenPrintsAPeriodAndRefusesABadOne) {
  console_.Keys({kTab}).Type("121526").Keys({kTab}).Type("011527").Keys({kCtrlEnter});
  PrintScreenDone();
  EXPECT_EQ(PrintedDates(Printed()), (std::vector<std::string>{"12/15/26", "12/31/26", "01/01/27", "01/15/27"}));

  bool told = false;
  // The first Esc closes the message, the second leaves the form, which stays open after a
  // refusal.
  console_.Keys({kTab}).Type("011527").Keys({kTab}).Type("121526").Keys({kCtrlEnter}).Then([&] {
    told = Shows("There is not a Record with the index given.");
  });
  console_.Keys({kEsc}).Then([&] {
    EXPECT_EQ(console_.Text(12, 29, 8) + console_.Text(13, 29, 8), "  /  /    /  /  ") << "the criteria reset";
  });
  console_.Keys({kEsc});
  PrintScreenDone();
  EXPECT_TRUE(told);
  // Still the four reports of the first run: the refused period added nothing to the file.
  EXPECT_EQ(PrintedDates(Printed()).size(), 4u);
}

TEST_F(PrintTest, APrinterThatCannotBeWrittenIsToldAndTheScreenGoesOn) {
  Add({{"Smith"}});
  setenv("VELMORA_PRINTER", (dir_ + "/no such directory/printer").c_str(), 1);
  // From the view: the message, and the view stays.
  bool told = false;
  console_.Keys({kF5}).Then([&] { told = Shows("Printer not ready: 0 calls printed"); });
  console_.Keys({kEsc}).Then([&] { EXPECT_TRUE(Shows("Patient Information")) << console_.Dump(); });
  console_.Keys({kEsc});
  OpenCall call{.number = 1, .from_search = true};
  store::GetRecord(records::PatientFiles, 1, &call.record);
  PatientView(call);
  EXPECT_TRUE(told) << console_.Dump();

  // From the print screen: the message, then the form with the name kept; once the
  // printer is there, Ctrl+Enter again prints.
  told = false;
  console_.Type("Smith").Keys({kCtrlEnter}).Then([&] { told = Shows("Printer not ready: 0 calls printed"); });
  console_.Keys({kEsc}).Then([&] {
    EXPECT_EQ(console_.Text(8, 32, 5), "Smith") << console_.Dump();
    setenv("VELMORA_PRINTER", printer_.c_str(), 1);
  });
  console_.Keys({kCtrlEnter});
  PrintScreenDone();
  EXPECT_TRUE(told);
  EXPECT_EQ(PrintedDates(Printed()), (std::vector<std::string>{"01/05/93"}));
}

// A queue of the spooler gets everything one print sends as one job of UTF-8 text; a
// queue that cannot print is named in the message, and nothing is lost: the user prints
// again once it is running.
TEST_F(PrintTest, ThroughTheSpoolerOnePrintIsOneJobByteForByteAndAStoppedQueueIsNamed) {
  platform::testing::PrintSpooler spooler;
  if (!spooler.Ready()) GTEST_SKIP() << "no CUPS spooler for the test: " << spooler.Why();
  const std::string long_name = "Front_Desk_LaserJet_Pro_M428fdw_Second_Floor";
  ASSERT_TRUE(spooler.AddQueue("Office"));
  ASSERT_TRUE(spooler.AddQueue(long_name));
  ASSERT_TRUE(spooler.Pause("Office"));
  CallFields montreal{"Smith"};
  montreal.city = "Montr\x82" "al";
  Add({{"Smith"}, montreal});
  setenv("VELMORA_PRINTER", "cups:Office", 1);

  bool told = false;
  console_.Type("Smith").Keys({kCtrlEnter}).Then([&] { told = Shows("Printer not ready: Office stopped"); });
  console_.Keys({kEsc}).Then([&] {
    EXPECT_EQ(spooler.Jobs("Office"), 0);
    EXPECT_EQ(console_.Text(8, 32, 5), "Smith") << "the form keeps the name for another try";
    EXPECT_TRUE(spooler.Resume("Office"));
  });
  console_.Keys({kCtrlEnter});
  PrintScreenDone();
  EXPECT_TRUE(told);
  std::string second = Fixture("report_one_prescription.txt");
  second.replace(second.find("Springfield"), 11, "Montréal");
  EXPECT_EQ(spooler.Printed("Office"), Fixture("report_one_prescription.txt") + second);
  EXPECT_EQ(spooler.Jobs("Office"), 1);

  // From the view, on a queue whose name is too long for the message window: the name
  // gives way to the reason.
  ASSERT_TRUE(spooler.Pause(long_name));
  setenv("VELMORA_PRINTER", ("cups:" + long_name).c_str(), 1);
  std::string message;
  console_.Keys({kF5}).Then([&] { message = console_.Text(11, 15, 51); });
  console_.Keys({kEsc, kEsc});
  OpenCall call{.number = 2, .from_search = true};
  store::GetRecord(records::PatientFiles, 2, &call.record);
  PatientView(call);
  EXPECT_EQ(message, "Printer not ready: Front_Desk_LaserJet_P... stopped") << console_.Dump();
  EXPECT_EQ(records::PatientFiles != nullptr ? store::UsedRecords(records::PatientFiles) : -1, 2)
      << "no call lost";
}

TEST_F(PrintTest, CallsOfAnyBytesArePrintedShownAndSelectedWithinTheirFields) {
  // Damaged slots: length bytes beyond their fields, any characters, any time.
  uint32_t seed = 12345;
  const auto next_byte = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 200; ++round) {
    records::PatientRecord call{};
    auto* bytes = reinterpret_cast<uint8_t*>(&call);
    for (std::size_t i = 0; i < sizeof call; ++i) bytes[i] = next_byte();
    if (round % 2 == 0) std::memset(bytes, 0xFF, sizeof call);
    call.DeletedLink = 0;
    const std::string report = CallReport(call);
    std::size_t lines = 0, longest = 0, start = 0;
    for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
      ++lines;
      longest = std::max(longest, end - start);
    }
    EXPECT_EQ(start, report.size()) << "every line ends in CR LF";
    EXPECT_GE(lines, 19u);
    EXPECT_LE(lines, 28u);
    EXPECT_LE(longest, 57u) << "no field beyond its width (the city line is the longest)";
    EXPECT_LE(PatientRow(call).size(), 30u + 1u + 14u);
    ASSERT_TRUE(records::AddPatient(call));
  }
  // All of them viewed and stepped through, and a period over every date.
  console_.Keys({kit::kF2, kit::kF3, kit::kF2, kEsc});
  OpenCall first{.number = 1, .from_search = true};
  store::GetRecord(records::PatientFiles, 1, &first.record);
  PatientView(first);
  bool any = false;
  EXPECT_TRUE(patient::ForEachCallInPeriod("01/01/93", "12/31/79", [](const records::PatientRecord&) { return true; },
                                           any));
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

}  // namespace
}  // namespace velmora::screens::testing
