// The pharmacy screens in the real program, in tmux, as a new user meets them: entering
// pharmacies, browsing, viewing, editing and deleting them, phoning one through a
// modem that is a file or a serial port, and a velmora killed while it saves a pharmacy.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/pseudo_terminal.h"
#include "records/records.h"
#include "shell/testing/velmora_e2e.h"
#include "store/filesets.h"

namespace velmora::screens {
namespace {

using namespace shell::testing;
using Clock = std::chrono::steady_clock;

struct NewPharmacy {
  std::string name, address, city, state, zip_digits, phone_digits;
};

// Types a pharmacy into the entry form (the name field current), waits until the form
// shows it, and saves it with Ctrl+Enter, which reaches the terminal as Ctrl-J.
::testing::AssertionResult TypeAndSave(Velmora& velmora, const NewPharmacy& p) {
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendText(p.name);
  tmux.SendKeys({"Tab"});
  tmux.SendText(p.address);
  tmux.SendKeys({"Tab"});
  tmux.SendText(p.city);
  tmux.SendKeys({"Tab"});
  tmux.SendText(p.state);
  tmux.SendKeys({"Tab"});
  tmux.SendText(p.zip_digits);
  tmux.SendKeys({"Tab"});
  tmux.SendText(p.phone_digits);
  const std::string& d = p.phone_digits;
  if (auto shown = velmora.Shows("Phone : (" + d.substr(0, 3) + ") " + d.substr(3, 3) + "-" + d.substr(6)); !shown)
    return shown;
  tmux.SendKeys({"Tab"});  // round to the name field: the next pharmacy starts there
  tmux.SendKeys({"C-j"});
  return ::testing::AssertionSuccess();
}

// The start of a pharmacy's line in a browser.
std::string ListLine(const std::string& name, const std::string& address) {
  std::string line = " " + name;
  line.resize(25, ' ');
  return line + " " + address;
}

// The form after a save: every field empty again.
constexpr const char* kEmptyPhone = "Phone : (   )    -    ";

// The names in Pharm's name index, each read from its record, as the program lists
// them (the program closed).
std::multiset<std::string> StoredNames(const Directory& dir) {
  std::multiset<std::string> names;
  const std::string here = std::filesystem::current_path().string();
  if (chdir(dir.Path().c_str()) != 0) return names;
  store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
  store::FileSet files = nullptr;
  store::OpenFileSet(files, records::kPharmacyFileName, {.read_only = true});
  if (store::StoreOk) {
    store::RecordNumber n = 0;
    std::string key;
    for (store::SearchKey(files, records::kPharmacyNameKey, n, key); store::StoreOk;
         store::NextKey(files, records::kPharmacyNameKey, n, key)) {
      records::PharmacyRecord pharmacy{};
      store::GetRecord(files, n, &pharmacy);
      names.insert(store::StoreOk ? pharmacy.Name.Get() : "(unreadable record " + std::to_string(n) + ")");
    }
    store::CloseFileSet(files);
  } else {
    names.insert("(cannot open: " + std::to_string(store::StoreError) + ")");
  }
  store::ExitStore();
  EXPECT_EQ(chdir(here.c_str()), 0);
  return names;
}

TEST(PharmacyScreensE2e, EnterBrowseViewEditAndDeletePharmacies) {
  Directory dir;
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();

  tmux.SendKeys({"2"});
  ASSERT_TRUE(velmora.Shows("Pharmacy Entry Screen"));
  ASSERT_TRUE(velmora.Shows("Enter Pharmacy Name"));
  const NewPharmacy pharmacies[] = {
      {"Main Street Drug", "1 Elm St", "Chicago", "IL", "60601", "3125550101"},
      {"Main Street Drug", "2 Oak Ave", "Chicago", "IL", "60602", "3125550102"},
      {"Corner Apothecary", "5 Lake Rd", "Evanston", "IL", "60201", "8475550100"},
  };
  for (const NewPharmacy& p : pharmacies) {
    ASSERT_TRUE(TypeAndSave(velmora, p));
    ASSERT_TRUE(velmora.Shows(kEmptyPhone)) << p.address;
  }
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├")) << "back at the menu";

  // The browser lists them in name order; the second of the two of one name is viewed.
  tmux.SendKeys({"5"});
  ASSERT_TRUE(velmora.Shows("Pharmacy Browsing Screen"));
  ASSERT_TRUE(velmora.Shows(ListLine("Corner Apothecary", "5 Lake Rd")));
  ASSERT_TRUE(velmora.Shows(ListLine("Main Street Drug", "2 Oak Ave")));
  tmux.SendKeys({"Down", "Down", "Enter"});
  ASSERT_TRUE(velmora.Shows("Address : 2 Oak Ave"));
  ASSERT_TRUE(velmora.Shows("F2: Next Record    F3: Previous Record    F4: Modify    <ESC>: Done"));
  tmux.SendKeys({"F2"});  // from the last in name order to the first
  ASSERT_TRUE(velmora.Shows("Name : Corner Apothecary"));
  tmux.SendKeys({"F3"});  // and back past the first to the last
  ASSERT_TRUE(velmora.Shows("Address : 2 Oak Ave"));

  // Modify: the edit form, an address made longer, saved and viewed.
  tmux.SendKeys({"F4"});
  ASSERT_TRUE(velmora.Shows("<CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape"));
  tmux.SendKeys({"Tab", "End"});
  tmux.SendText(" Suite 4");
  tmux.SendKeys({"C-j"});
  ASSERT_TRUE(velmora.Shows("Address : 2 Oak Ave Suite 4"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows(ListLine("Main Street Drug", "2 Oak Ave Suite 4"))) << "the browser again";
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));

  // Edit Pharmacy Record: the first one deleted with F2.
  tmux.SendKeys({"7"});
  ASSERT_TRUE(velmora.Shows("<ENTER>:View Edit/View Record  <ESC>:Exit"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(velmora.Shows("<CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape"));
  ASSERT_TRUE(velmora.Shows("Corner Apothecary"));
  tmux.SendKeys({"F2"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  tmux.SendKeys({"5"});
  ASSERT_TRUE(velmora.Shows(ListLine("Main Street Drug", "1 Elm St")));
  EXPECT_EQ(velmora.Text().find("Corner Apothecary"), std::string::npos) << velmora.Text();
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("exit status 0"));
  EXPECT_EQ(dir.Check("Pharm"), 0);
  EXPECT_EQ(dir.Check("Patient"), 0);
  EXPECT_EQ(StoredNames(dir), (std::multiset<std::string>{"Main Street Drug", "Main Street Drug"}));
}

// The line a delete writes is shown with the menu that follows, under its title bar:
// the bar keeps nothing but "Velmora" while the menu is up.
TEST(PharmacyScreensE2e, TheDeleteLineLeavesTheMenusTitleBarWhole) {
  Directory dir;
  {
    std::ofstream csv(dir.Path() + "/pharmacies.csv", std::ios::binary);
    csv << "Name,Address,City,State,Zip,Phone\r\nCorner Apothecary,5 Lake Rd,Evanston,IL,60201,847-555-0100\r\n";
  }
  int status = -1;
  ASSERT_EQ((dir.RunDb("import pharmacies '" + dir.Path() + "/pharmacies.csv'", &status), status), 0);
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendKeys({"7"});
  ASSERT_TRUE(velmora.Shows(ListLine("Corner Apothecary", "5 Lake Rd")));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(velmora.Shows("<CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape"));
  tmux.SendKeys({"F2"});
  ASSERT_TRUE(velmora.Shows("It deleted the file Dorvika"));
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  // As the menu comes up, and after a key has moved its highlight.
  for (const bool moved : {false, true}) {
    if (moved) tmux.SendKeys({"Down"});
    ASSERT_TRUE(velmora.Shows(moved ? "Pharmacy Entry Screen" : "Prescription Entry Screen"));
    const std::string screen = tmux.Screen();
    const std::string title = screen.substr(0, screen.find('\n'));
    EXPECT_EQ(title, std::string(37, ' ') + "Velmora") << screen;  // the pane drops trailing blanks
    EXPECT_EQ(screen.find("It deleted the file Dorvika"), title.size() + 1) << "at the start of row 2\n" << screen;
  }
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("exit status 0"));
  EXPECT_EQ(dir.Check("Pharm"), 0);
}

TEST(PharmacyScreensE2e, PhonePharmacyOnAnEmptyDirectorySaysSo) {
  Directory dir;
  START_AT_MENU(velmora, dir);
  velmora.Tmux().SendKeys({"9"});
  ASSERT_TRUE(velmora.Shows("There are no Pharmacy Records in the Database."));
  velmora.Tmux().SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├")) << "back at the menu";
  velmora.Tmux().SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("exit status 0"));
}

// The modem's port as a file, or as a serial port: a pseudo-terminal whose far side
// the test holds. What the port received so far, whichever it is.
class ModemPort {
 public:
  ModemPort(const Directory& dir, bool serial) : dir_(dir), serial_(serial) {
    if (!serial_) std::ofstream(dir_.Path() + "/modem.log").flush();
  }
  const char* Kind() const { return serial_ ? "a serial port" : "a file"; }
  bool Ok() const { return !serial_ || far_.Ok(); }
  std::string Path() const { return serial_ ? far_.Port() : dir_.Path() + "/modem.log"; }
  std::string Sent() {
    if (!serial_) return dir_.File("modem.log");
    received_ += far_.Received(0);
    return received_;
  }
  const platform::testing::PseudoTerminal& Far() const { return far_; }
  bool Serial() const { return serial_; }

 private:
  const Directory& dir_;
  const bool serial_;
  platform::testing::PseudoTerminal far_;
  std::string received_;
};

TEST(PharmacyScreensE2e, PhonePharmacyDialsThroughTheModemAndHangsUpOnLeaving) {
  for (const bool serial : {false, true}) {
    Directory dir;
    ModemPort modem(dir, serial);
    SCOPED_TRACE(modem.Kind());
    ASSERT_TRUE(modem.Ok());
    Velmora velmora(dir, "VELMORA_MODEM=" + modem.Path());
    ASSERT_TRUE(velmora.Started());
    ASSERT_TRUE(velmora.Shows("Prescription Entry Screen"));
    TmuxSession& tmux = velmora.Tmux();
    tmux.SendKeys({"2"});
    ASSERT_TRUE(velmora.Shows("Enter Pharmacy Name"));
    ASSERT_TRUE(TypeAndSave(velmora, {"Main Street Drug", "1 Elm St", "Chicago", "IL", "60601", "3125550100"}));
    ASSERT_TRUE(velmora.Shows(kEmptyPhone));
    tmux.SendKeys({"Escape"});
    ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));

    tmux.SendKeys({"9"});
    ASSERT_TRUE(velmora.Shows("<Enter> : Select Record  <ESC) : Exit"));
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(velmora.Shows("<F2>: Phone Pharmacy   <ESC>: Exit"));
    EXPECT_EQ(modem.Sent(), "");

    // The reset first, the dial command two seconds later, each line ending in CR LF.
    tmux.SendKeys({"F2"});
    Clock::time_point reset{}, dialled{};
    for (const auto give_up = Clock::now() + std::chrono::seconds(10); Clock::now() < give_up;) {
      const std::string sent = modem.Sent();
      if (reset == Clock::time_point{} && sent == "ATZ\r\n") reset = Clock::now();
      if (sent.size() > 5) {
        dialled = Clock::now();
        EXPECT_EQ(sent, "ATZ\r\nATDT13125550100\r\n");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(reset, Clock::time_point{});
    ASSERT_NE(dialled, Clock::time_point{});
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(dialled - reset).count(), 1900);
    ASSERT_TRUE(velmora.Shows("Dialing (312) 555-0100"));
    if (modem.Serial()) {
      const struct termios line = modem.Far().Line();
      EXPECT_EQ(cfgetospeed(&line), B2400);
      EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL), static_cast<tcflag_t>(CS8 | HUPCL));
      EXPECT_EQ(line.c_oflag & OPOST, 0u);
      EXPECT_FALSE(modem.Far().HungUp());
    }

    tmux.SendKeys({"Escape"});
    ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
    EXPECT_EQ(modem.Sent(), "ATZ\r\nATDT13125550100\r\nDTR\r\n");
    if (modem.Serial()) {
      EXPECT_TRUE(modem.Far().HungUp()) << "the port closed on leaving: DTR dropped";
    }
    tmux.SendKeys({"Escape"});
    ASSERT_TRUE(velmora.Shows("exit status 0"));
    EXPECT_EQ(dir.Check("Pharm"), 0);
  }
}

TEST(PharmacyScreensE2e, KilledWhileSavingLosesNoPharmacyWhoseSaveHadReturned) {
  Directory dir;
  std::multiset<std::string> saved;
  int next = 0;
  // A kill at a different moment of a save each round, from before it starts to after.
  for (const int delay_us : {0, 4000, 8000, 11000, 14000, 17000, 20000, 23000, 40000}) {
    SCOPED_TRACE("killed " + std::to_string(delay_us) + " us into a save");
    START_AT_MENU(velmora, dir);
    TmuxSession& tmux = velmora.Tmux();
    tmux.SendKeys({"2"});
    ASSERT_TRUE(velmora.Shows("Enter Pharmacy Name"));
    const std::string returned = "Pharmacy " + std::to_string(++next);
    ASSERT_TRUE(TypeAndSave(velmora, {returned, "1 Elm St", "Chicago", "IL", "60601", "3125550100"}));
    ASSERT_TRUE(velmora.Shows(kEmptyPhone));
    saved.insert(returned);

    const std::string killed = "Pharmacy " + std::to_string(++next);
    const int pid = velmora.Pid();
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(TypeAndSave(velmora, {killed, "2 Oak Ave", "Chicago", "IL", "60602", "3125550199"}));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(velmora.Shows("exit status 137"));

    // The next start opens the databases (finishing or undoing the cut save) and they check clean.
    {
      START_AT_MENU(again, dir);
      again.Tmux().SendKeys({"Escape"});
      ASSERT_TRUE(again.Shows("exit status 0"));
    }
    EXPECT_EQ(dir.Check("Pharm"), 0);
    EXPECT_EQ(dir.Check("Patient"), 0);
    std::multiset<std::string> stored = StoredNames(dir);
    if (stored.count(killed) == 1) saved.insert(killed);  // that save got through before the kill
    EXPECT_EQ(stored, saved);
  }
}

}  // namespace
}  // namespace velmora::screens
