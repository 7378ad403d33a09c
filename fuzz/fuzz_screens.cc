// The screens over a damaged record: arbitrary bytes in one slot of the patient or the
// pharmacy data file of a small database (its index still naming the record that stood
// there), shown through the pharmacy row builder, view, edit and phone screens, the
// pharmacy browsers and pick list, and a record browser over the calls, on the headless 80 x 25 screen
// with keys from the input. Nothing may crash, and rows no window of these screens
// covers must stay as they were; the dial string keeps to touch-tone characters.
//
// Input: a flags byte (bit 0 a call instead of a pharmacy; bits 1-2 the slot, 1..4, where
// 4 lies past the stored records), the slot's bytes (742 or 121), then one byte per key.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "fuzz/fuzz_support.h"
#include "kit/testing/headless.h"
#include "platform/clock.h"
#include "records/records.h"
#include "screens/pharmacy/dial.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "screens/common/conventions.h"
#include "store/filesets.h"

namespace {

namespace st = velmora::store;
namespace rc = velmora::records;
namespace kit = velmora::kit;
namespace sc = velmora::screens;
using velmora::fuzz::Expect;
using velmora::fuzz::InputBytes;

constexpr int kStoredRecords = 3;

// Rows that neither the browsers (rows 4 to 17 with frame and shadow) nor the view,
// edit and phone windows reach.
constexpr std::array<int, 6> kUncoveredRows{2, 3, 19, 20, 21, 22};

struct Database {
  std::map<std::string, std::string> files;  // name in the scratch directory, bytes
};

std::map<std::string, std::string> ScratchFiles() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    files[entry.path().filename().string()] = velmora::fuzz::ReadFile(entry.path().string());
  return files;
}

rc::PharmacyRecord StoredPharmacy(int i) {
  rc::PharmacyRecord r{};
  r.Name.Set(std::string("Pharmacy ") + static_cast<char>('A' + i));
  r.Address.Set(std::to_string(i + 1) + " Main St");
  r.City.Set("Springfield");
  r.State.Set("IL");
  r.Zip.Set("62701");
  r.Phone.Set("(312) 555-010" + std::to_string(i));
  return r;
}

rc::PatientRecord StoredPatient(int i) {
  rc::PatientRecord r{};
  r.LastName.Set(std::string("Patient") + static_cast<char>('A' + i));
  r.FirstName.Set("Ann");
  r.CallDate.Set("03/1" + std::to_string(i) + "/95");
  r.CallTime = 3600 * i;
  r.HomePhone.Set("(312) 555-020" + std::to_string(i));
  r.Rx1[0].Set("Amoxicillin 250 mg");
  r.PharmacyName.Set(StoredPharmacy(i).Name.Get());
  r.PharmacyPhone.Set(StoredPharmacy(i).Phone.Get());
  return r;
}

// Made once: both databases with kStoredRecords records each, closed.
const Database& Good() {
  static const Database good = [] {
    Database db;
    velmora::fuzz::EmptyScratch();
    velmora::fuzz::StartStore();
    std::ostringstream ignored;
    rc::ConsoleOutput = &ignored;
    Expect(rc::OpenPatientFiles().opened && rc::OpenPharmacyFiles().opened, "the databases cannot be made");
    for (int i = 0; i < kStoredRecords; ++i)
      Expect(rc::AddPatient(StoredPatient(i)) && rc::AddPharmacy(StoredPharmacy(i)), "the databases cannot be filled");
    Expect(rc::ClosePatientFiles() && rc::ClosePharmacyFiles(), "the databases do not close");
    rc::PatientFiles = rc::PharmacyFiles = nullptr;
    velmora::fuzz::StopStore();
    rc::ConsoleOutput = &std::cout;
    db.files = ScratchFiles();
    return db;
  }();
  return good;
}

// A damaged database may make a change impossible to undo; the program then ends. Here
// the input ends instead, through the exception caught below.
struct ProgramEnded {};
void EndInput(const std::string&) { throw ProgramEnded{}; }

const std::vector<kit::Key>& KeyTable() {
  static const std::vector<kit::Key> keys = {
      kit::kEsc,      kit::kEnter,    kit::kF2,       kit::kF3,        kit::kF4,      kit::kF5,
      kit::kUp,       kit::kDown,     kit::kLeft,     kit::kRight,     kit::kPgUp,    kit::kPgDn,
      kit::kHome,     kit::kEnd,      kit::kTab,      kit::kShiftTab,  kit::kBackspace, kit::kDel,
      kit::kIns,      kit::kCtrlEnter, kit::kCtrlHome, kit::kCtrlEnd,  kit::kCtrlPgUp, kit::kCtrlPgDn,
      kit::kCtrlLeft, kit::kCtrlRight, '+',           ' ',             'a',           'Z',
      '5',            '-'};
  return keys;
}

void PatchSlot(std::string& data, int slot, const std::string& bytes) {
  const size_t at = static_cast<size_t>(slot) * bytes.size();
  if (data.size() < at + bytes.size()) data.resize(at + bytes.size(), '\0');
  data.replace(at, bytes.size(), bytes);
}

// Script the input's keys, each followed by the check of the rows no window covers.
void ScriptKeys(kit::testing::HeadlessConsole& console, InputBytes& in) {
  std::vector<std::string> uncovered;
  for (int row : kUncoveredRows) uncovered.push_back(console.Row(row));
  const auto& table = KeyTable();
  while (in.Left() > 0) {
    const uint8_t b = in.Byte();
    console.Keys({b < 0xE0 ? table[b % table.size()] : static_cast<kit::Key>(b)});
    console.Then([&console, uncovered] {
      for (size_t i = 0; i < kUncoveredRows.size(); ++i)
        Expect(console.Row(kUncoveredRows[i]) == uncovered[i], "a screen wrote outside its windows");
    });
  }
}

void CheckDialDigits(std::string_view phone) {
  const std::string digits = sc::DialDigits(phone);
  Expect(digits.size() <= phone.size() + 1, "the dial string is longer than the phone");
  Expect(std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ' '; }),
         "the dial string carries more than touch-tone characters");
}

void ShowPharmacy(const std::string& bytes, int slot) {
  rc::PharmacyRecord damaged{};
  std::memcpy(&damaged, bytes.data(), sizeof damaged);
  rc::PharmacyRecord row_record = damaged;
  const std::string row = sc::PharmacyRow(row_record);
  // Name (25), blank, address (30), blank, city (at most 30), whatever the length bytes say.
  Expect(row.size() >= 57 && row.size() <= 87 && row[25] == ' ' && row[56] == ' ',
         "a pharmacy row does not keep to its fields");
  CheckDialDigits(damaged.Phone.View());

  // As the search opens it: Esc then leaves the view for the next screen.
  sc::OpenPharmacy shown{damaged, slot, true};
  sc::PharmacyView(shown);
  sc::PharmacyBrowser(sc::BrowseMode::kView);
  sc::PharmacyBrowser(sc::BrowseMode::kEdit);
  sc::PharmacyPickList();
  sc::PhonePharmacy(damaged);
}

// A call's line as the call lists build it: name, first name, date and pharmacy.
void CallRow(const velmora::browser::RowRequest& request, std::string& row) {
  if (request.number == -1) return;
  rc::PatientRecord call{};
  std::memcpy(&call, request.record.data(), std::min(request.record.size(), sizeof call));
  row = " " + rc::FitText(call.LastName.View(), 15) + " " + rc::FitText(call.FirstName.View(), 15) + " " +
        rc::FitText(call.CallDate.View(), 8) + " " + rc::FitText(call.PharmacyName.View(), 25);
}

void ShowCall(const std::string& bytes) {
  rc::PatientRecord damaged{};
  std::memcpy(&damaged, bytes.data(), sizeof damaged);
  for (const auto* phone : {&damaged.HomePhone, &damaged.WorkPhone, &damaged.PharmacyPhone})
    CheckDialDigits(phone->View());
  rc::PharmacyFormRecord form{};
  rc::CopyPatientToPharmacy(damaged, form);
  sc::PhonePharmacy(form.Pharmacy);

  for (st::KeyNumber k : {rc::kPatientNameKey, rc::kPatientDateKey}) {
    rc::PatientRecord buffer{};
    velmora::browser::BrowserSetup setup;
    setup.columns = {10, 67};
    setup.rows = {5, 15};
    setup.colors = sc::FormColors();
    setup.files = rc::PatientFiles;
    setup.key = k;
    setup.record = velmora::browser::RecordBytes(buffer);
    setup.row_width = 70;
    int status = -1;
    auto list = velmora::browser::CreateBrowser(setup, status);
    Expect(status == velmora::browser::kBuildOk && list != nullptr, "the call browser cannot be built");
    list->SetRowBuilder(CallRow);
    list->SetErrorHook([](int, int, std::string_view) {});
    list->Run();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    setenv("VELMORA_MODEM", "/dev/null", 1);
    velmora::fuzz::EmptyScratch();
    Expect(chdir(velmora::fuzz::InScratch(".").c_str()) == 0, "cannot enter the scratch directory");
    velmora::platform::UseFakeClock({1995, 3, 14, 2}, {9, 30, 15, 0});
    rc::EndProgramWithLine = EndInput;
    Good();
    return true;
  }();
  (void)ready;

  InputBytes in{data, data + size};
  const uint8_t flags = in.Byte();
  const bool call = (flags & 1) != 0;
  const int slot = 1 + ((flags >> 1) & 3);
  const size_t length = call ? sizeof(rc::PatientRecord) : sizeof(rc::PharmacyRecord);
  std::string bytes = in.Take(length);
  bytes.resize(length, '\0');

  velmora::fuzz::EmptyScratch();
  for (auto [name, contents] : Good().files) {
    const bool damaged = name == std::string(call ? rc::kPatientFileName : rc::kPharmacyFileName) + ".DAT";
    if (damaged) PatchSlot(contents, slot, bytes);
    velmora::fuzz::WriteFile(name, contents);
  }

  velmora::fuzz::StartStore();
  std::ostringstream console_lines;
  std::istringstream no_answers;
  rc::ConsoleOutput = &console_lines;
  rc::ConsoleInput = &no_answers;
  const bool opened = rc::OpenPatientFiles().opened && rc::OpenPharmacyFiles().opened;
  if (opened) {
    kit::testing::HeadlessConsole console;
    ScriptKeys(console, in);
    try {
      call ? ShowCall(bytes) : ShowPharmacy(bytes, slot);
    } catch (const ProgramEnded&) {
    }
  }
  for (st::FileSet* files : {&rc::PatientFiles, &rc::PharmacyFiles}) {
    if (*files != nullptr) st::CloseFileSet(*files);
    *files = nullptr;
  }
  velmora::fuzz::StopStore();
  rc::ConsoleOutput = &std::cout;
  rc::ConsoleInput = &std::cin;
  return 0;
}
