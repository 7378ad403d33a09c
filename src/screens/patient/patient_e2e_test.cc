// velmora in tmux as the practice's staff use it: a call logged with a pharmacy from the
// pick list, found by name and by date, edited, printed to a file, both databases
// rebuilt; a printer that cannot be written; velmora killed while it saves calls. The
// databases are then looked at with velmora-db, as the person who looks after them would.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/print_spooler.h"
#include "shell/testing/velmora_e2e.h"

namespace velmora::screens {
namespace {

using shell::testing::Directory;
using shell::testing::Velmora;

// The staff at velmora's keyboard.
class Staff : public Velmora {
 public:
  // `environment`: more assignments for velmora's environment.
  Staff(const Directory& dir, const std::string& printer, const std::string& environment = "")
      : Velmora(dir, "VELMORA_PRINTER=" + printer + (environment.empty() ? "" : " " + environment)) {}

  ::testing::AssertionResult Sees(const std::string& text, int timeout_ms = 10000) { return Shows(text, timeout_ms); }
  ::testing::AssertionResult NoLongerSees(const std::string& text) { return Gone(text); }
  void Press(const std::vector<std::string>& keys) { Tmux().SendKeys(keys); }
  void Type(const std::string& text) { Tmux().SendText(text); }
  // Fields one after another: each value typed (none for "") and Tab to the next.
  void Fill(const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) Press({"Tab"});
      if (!values[i].empty()) Type(values[i]);
    }
  }
};

std::string Today() {
  const time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  return text;
}

#define START(staff, dir, printer) \
  Staff staff(dir, printer);         \
  ASSERT_TRUE(staff.Started());      \
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├", 15000))

// Menu item 1, from the menu: the prescription form with the cursor in the date field.
void OpenEntry(Staff& staff) {
  staff.Press({"1"});
  ASSERT_TRUE(staff.Sees("Patient Entry Screen"));
  ASSERT_TRUE(staff.Sees("Enter Date in MM/DD/YY format"));
}

TEST(PatientE2eTest, ACallIsLoggedFoundEditedPrintedAndKeptThroughBothRebuilds) {
  Directory dir;
  const std::string printer = dir.Path() + "/printed.txt";
  START(staff, dir, printer);

  // A pharmacy for the directory.
  staff.Press({"2"});
  ASSERT_TRUE(staff.Sees("Pharmacy Entry Screen"));
  staff.Fill({"Main Street Drug", "1 Main St", "Chicago", "IL", "60601", "(312) 555-0100"});
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.NoLongerSees("Main Street Drug"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));

  // The call, its pharmacy from the pick list.
  OpenEntry(staff);
  ASSERT_TRUE(staff.Sees(Today()));
  // From the date: time, names, middle initial, address, city, state, zip, the two
  // phones, the complaint, the first prescription, the other two, the pharmacy.
  staff.Fill({"", "", "Smith", "John", "", "12 Oak St", "Springfield", "IL", "62701", "(217) 555-0199", "",
              "Sore throat", "Amoxicillin 250mg", "", "", ""});
  ASSERT_TRUE(staff.Sees("Press <Enter> for Pharmacy Entry Screen"));
  staff.Press({"Enter"});
  ASSERT_TRUE(staff.Sees("Pharamacy Information"));
  staff.Press({"F2"});
  ASSERT_TRUE(staff.Sees("╡ Pharmacy Records ╞"));
  staff.Press({"Enter"});
  ASSERT_TRUE(staff.Sees("Enter comments"));
  staff.Type("deliver after 5");
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.NoLongerSees("Pharamacy Information"));
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.NoLongerSees("Smith"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));

  // Found by name, then by date.
  staff.Press({"3"});
  ASSERT_TRUE(staff.Sees("┤ Database Search ├"));
  staff.Type("smi");
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.Sees("John Smith"));
  ASSERT_TRUE(staff.Sees("deliver after 5"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
  staff.Press({"3"});
  ASSERT_TRUE(staff.Sees("┤ Database Search ├"));
  staff.Press({"Tab", "Tab"});
  staff.Type(Today());
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.Sees("John Smith"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));

  // Edited: the first name.
  staff.Press({"6"});
  ASSERT_TRUE(staff.Sees("Edit/View Record"));
  staff.Press({"Enter"});
  ASSERT_TRUE(staff.Sees("Delete Record"));
  staff.Press({"Tab", "Tab", "Tab", "C-y"});
  staff.Type("Johnny");
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.Sees("Johnny Smith"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("View Record"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));

  // Printed to the file.
  staff.Press({"8"});
  ASSERT_TRUE(staff.Sees("┤ Print ├"));
  staff.Type("Smith");
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
  const std::string printed = dir.File("printed.txt");
  EXPECT_EQ(printed.rfind(std::string(57, '-') + "\r\n\r\nDate:  " + Today(), 0), 0u) << printed;
  EXPECT_NE(printed.find("\r\nName:  Johnny Smith\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\r\nRx 1: Amoxicillin 250mg\r\n"), std::string::npos) << printed;

  // Both rebuilds, from the sub-menu.
  staff.Press({"0"});
  ASSERT_TRUE(staff.Sees("Rebuild Patient Files"));
  staff.Press({"Enter"});
  ASSERT_TRUE(staff.Sees("┤ Rebuild Patient Files ├"));
  staff.Press({"F2"});
  ASSERT_TRUE(staff.Sees("Rebuiling of Patient Files was successfull"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
  staff.Press({"0"});
  ASSERT_TRUE(staff.Sees("Rebuild Pharmacy Files"));
  staff.Press({"Down", "Enter"});
  ASSERT_TRUE(staff.Sees("┤ Rebuild Pharmacy Files ├"));
  staff.Press({"F2"});
  ASSERT_TRUE(staff.Sees("Rebuiling of Pharmacy Files was successfull"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));

  // The call is still there after the rebuild.
  staff.Press({"4"});
  ASSERT_TRUE(staff.Sees("Smith, Johnny"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("exit status 0"));

  int status = -1;
  const std::string check = dir.RunDb("check all", &status);
  EXPECT_EQ(status, 0) << check;
  const std::string exported = dir.RunDb("export patients", &status);
  EXPECT_EQ(status, 0) << exported;
  for (const std::string typed :
       {"Smith", "Johnny", "12 Oak St", "Springfield", "62701", "(217) 555-0199", "Sore throat", "Amoxicillin 250mg",
        "Main Street Drug", "1 Main St", "Chicago", "60601", "(312) 555-0100", "deliver after 5"})
    EXPECT_NE(exported.find(typed), std::string::npos) << typed << " in\n" << exported;
  EXPECT_NE(exported.find(Today()), std::string::npos) << exported;
  EXPECT_EQ(exported.find("SMITH"), std::string::npos) << "the name as typed";
}

// Four calls and three pharmacies imported, so that the third pharmacy and the third
// call share record number 3. Adams's call is edited with a pharmacy picked from the
// list and saved, then edited again, a pick visited, and deleted: each time the call
// opened is the one changed, and the database checks clean.
TEST(PatientE2eTest, SaveAndDeleteAfterAPharmacyPickChangeTheCallOpenedOnly) {
  Directory dir;
  {
    std::ofstream calls(dir.Path() + "/calls.csv", std::ios::binary);
    calls << "LastName,FirstName,MiddleInitial,Address,City,State,Zip,HomePhone,WorkPhone,CallDate,CallTime,"
             "Comments,Rx1,Rx2,Rx3,PharmacyName,PharmacyAddress,PharmacyCity,PharmacyState,PharmacyZip,"
             "PharmacyPhone,PharmacyComments\r\n";
    for (const char* call : {"ADAMS,Amy", "BAKER,Bob", "CLARK,Cy", "DAVIS,Di"})
      calls << call << ",,,,,,,,01/02/26,10:00,,Rx,,,,,,,,,\r\n";
    std::ofstream pharmacies(dir.Path() + "/pharmacies.csv", std::ios::binary);
    pharmacies << "Name,Address,City,State,Zip,Phone\r\n";
    for (const char* pharmacy : {"FIRST DRUG,1 A St", "SECOND DRUG,2 B St", "THIRD DRUG,3 C St"})
      pharmacies << pharmacy << ",Town,IL,60001,555-0001\r\n";
  }
  int status = -1;
  ASSERT_EQ((dir.RunDb("import patients '" + dir.Path() + "/calls.csv'", &status), status), 0);
  ASSERT_EQ((dir.RunDb("import pharmacies '" + dir.Path() + "/pharmacies.csv'", &status), status), 0);
  // Menu item 6, Adams's call, the pharmacy sub-entry, the pick list moved `downs` lines.
  const auto pick = [](Staff& staff, int downs) {
    staff.Press({"6"});
    ASSERT_TRUE(staff.Sees("Edit/View Record"));
    staff.Press({"Enter"});
    ASSERT_TRUE(staff.Sees("Delete Record"));
    staff.Press({"BTab", "Enter"});
    ASSERT_TRUE(staff.Sees("Pharamacy Information"));
    staff.Press({"F2"});
    ASSERT_TRUE(staff.Sees("╡ Pharmacy Records ╞"));
    for (int i = 0; i < downs; ++i) staff.Press({"Down"});
    staff.Press({"Enter"});
    ASSERT_TRUE(staff.NoLongerSees("╡ Pharmacy Records ╞"));
  };
  const auto exported = [&] {
    std::string calls = dir.RunDb("export patients", &status);
    EXPECT_EQ(status, 0) << calls;
    EXPECT_EQ((dir.RunDb("check patients", &status), status), 0);
    return calls;
  };

  {
    START(staff, dir, dir.Path() + "/printed.txt");
    pick(staff, 2);
    staff.Press({"C-j"});
    ASSERT_TRUE(staff.NoLongerSees("Pharamacy Information"));
    staff.Press({"C-j"});
    ASSERT_TRUE(staff.Sees("┤ Patient Information ├"));
    ASSERT_TRUE(staff.Sees("THIRD DRUG"));
    staff.Press({"Escape"});
    ASSERT_TRUE(staff.Sees("View Record"));
    staff.Press({"Escape"});
    ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
    staff.Press({"Escape"});
    ASSERT_TRUE(staff.Sees("exit status 0"));
  }
  std::string calls = exported();
  EXPECT_NE(calls.find("ADAMS,Amy,"), std::string::npos) << calls;
  EXPECT_NE(calls.find("THIRD DRUG"), std::string::npos) << calls;
  for (const char* other : {"BAKER,Bob,", "CLARK,Cy,", "DAVIS,Di,"})
    EXPECT_NE(calls.find(other), std::string::npos) << other << " in\n" << calls;

  {
    START(staff, dir, dir.Path() + "/printed.txt");
    pick(staff, 1);
    staff.Press({"Escape"});
    ASSERT_TRUE(staff.NoLongerSees("Pharamacy Information"));
    staff.Press({"F2"});
    ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
    EXPECT_EQ(staff.Text().find("Call not deleted"), std::string::npos);
    staff.Press({"Escape"});
    ASSERT_TRUE(staff.Sees("exit status 0"));
  }
  calls = exported();
  EXPECT_EQ(calls.find("ADAMS"), std::string::npos) << calls;
  for (const char* other : {"BAKER,Bob,", "CLARK,Cy,", "DAVIS,Di,"})
    EXPECT_NE(calls.find(other), std::string::npos) << other << " in\n" << calls;
}

// From the menu: a call for "Brown" saved, then opened in the patient view from the
// browser (menu item 4).
void ViewNewCall(Staff& staff) {
  OpenEntry(staff);
  staff.Press({"Tab", "Tab"});
  staff.Type("Brown");
  staff.Press({"C-j"});
  ASSERT_TRUE(staff.NoLongerSees("Brown"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
  staff.Press({"4"});
  ASSERT_TRUE(staff.Sees("Brown, "));
  staff.Press({"Enter"});
  ASSERT_TRUE(staff.Sees("┤ Patient Information ├"));
}

// From the patient view opened from the browser: back to the menu, and Exit.
void LeaveViewAndExit(Staff& staff) {
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("View Record"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.Sees("exit status 0"));
}

TEST(PatientE2eTest, APrinterThatCannotBeWrittenIsToldAndNoCallIsLost) {
  Directory dir;
  START(staff, dir, dir.Path() + "/missing/printer");
  ASSERT_NO_FATAL_FAILURE(ViewNewCall(staff));
  staff.Press({"F5"});
  ASSERT_TRUE(staff.Sees("Printer not ready: 0 calls printed"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.NoLongerSees("Printer not ready"));
  ASSERT_TRUE(staff.Sees("┤ Patient Information ├")) << "the view goes on";
  ASSERT_NO_FATAL_FAILURE(LeaveViewAndExit(staff));
  int status = -1;
  EXPECT_EQ((dir.RunDb("check all", &status), status), 0);
  const std::string exported = dir.RunDb("export patients", &status);
  EXPECT_NE(exported.find("Brown"), std::string::npos) << exported;
}

TEST(PatientE2eTest, ACallPrintedToACupsQueueArrivesWholeAndAStoppedQueueIsToldFirst) {
  platform::testing::PrintSpooler spooler;
  if (!spooler.Ready()) GTEST_SKIP() << "no CUPS spooler for the test: " << spooler.Why();
  ASSERT_TRUE(spooler.AddQueue("Office"));
  ASSERT_TRUE(spooler.Pause("Office"));
  Directory dir;
  Staff staff(dir, "cups:Office", "CUPS_SERVER=" + spooler.Server());
  ASSERT_TRUE(staff.Started());
  ASSERT_TRUE(staff.Sees("┤ Main Menu ├", 15000));
  ASSERT_NO_FATAL_FAILURE(ViewNewCall(staff));
  staff.Press({"F5"});
  ASSERT_TRUE(staff.Sees("Printer not ready: Office stopped"));
  staff.Press({"Escape"});
  ASSERT_TRUE(staff.NoLongerSees("Printer not ready"));
  EXPECT_EQ(spooler.Jobs("Office"), 0);

  ASSERT_TRUE(spooler.Resume("Office"));
  staff.Press({"F5"});
  ASSERT_TRUE(staff.Sees("┤ Patient Information ├"));
  const std::string printed = spooler.Printed("Office");
  EXPECT_EQ(spooler.Jobs("Office"), 1);
  EXPECT_TRUE(printed.starts_with(std::string(57, '-') + "\r\n\r\nDate:  " + Today() + "      Time:  ")) << printed;
  EXPECT_NE(printed.find("\r\nName:   Brown\r\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("\r\nRx 1: \r\n      \r\n      \r\n      \r\n")) << printed;
  ASSERT_NO_FATAL_FAILURE(LeaveViewAndExit(staff));
  EXPECT_EQ(dir.Check("Patient"), 0);
}

TEST(PatientE2eTest, KilledWhileSavingCallsItKeepsEverySavedCallAndChecksClean) {
  Directory dir;
  std::vector<std::string> saved;
  const int kill_after_us[] = {0, 300, 1000, 3000, 8000};
  for (const int delay : kill_after_us) {
    START(staff, dir, dir.Path() + "/printed.txt");
    OpenEntry(staff);
    staff.Press({"Tab", "Tab"});
    for (int i = 0; i < 3; ++i) {
      const std::string name = "Call" + std::to_string(saved.size() + 1);
      staff.Type(name);
      ASSERT_TRUE(staff.Sees(name));
      staff.Press({"C-j"});
      ASSERT_TRUE(staff.NoLongerSees(name));  // the form is fresh: the save has returned
      saved.push_back(name);
    }
    // One more save, cut short by SIGKILL somewhere in it.
    staff.Type("Killed" + std::to_string(delay));
    ASSERT_TRUE(staff.Sees("Killed" + std::to_string(delay)));
    const int pid = staff.Pid();
    ASSERT_GT(pid, 1);
    staff.Press({"C-j"});
    usleep(static_cast<useconds_t>(delay));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(staff.Sees("exit status 137"));
  }
  // velmora opens what the kill left (finishing or undoing the interrupted save).
  {
    START(staff, dir, dir.Path() + "/printed.txt");
    staff.Press({"Escape"});
    ASSERT_TRUE(staff.Sees("exit status 0"));
  }
  int status = -1;
  const std::string check = dir.RunDb("check all", &status);
  EXPECT_EQ(status, 0) << check;
  const std::string exported = dir.RunDb("export patients", &status);
  EXPECT_EQ(status, 0) << exported;
  for (const std::string& name : saved) EXPECT_NE(exported.find(name), std::string::npos) << name << "\n" << exported;
}

}  // namespace
}  // namespace velmora::screens
