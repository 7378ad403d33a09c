// Test support for the patient screens: each test runs headless in a fresh directory
// with the store started, both databases open (records' DatabasesTest) and the printer
// a file of the test's own; calls are added from a line of fields and the database read
// back in name order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "platform/clock.h"
#include "records/records.h"
#include "screens/patient/patient_screens.h"
#include "screens/common/conventions.h"
#include "records/testing_records.h"
#include "store/testing/store_fixture.h"

namespace velmora::screens::testing {

using namespace kit::literals;

struct CallFields {
  std::string last, first = "John", date = "01/05/93", home = "(312) 555-0199";
  std::string rx1 = "Amoxicillin 250mg", rx2 = "", rx3 = "";
  std::string middle = "", city = "Springfield", state = "IL";
};

inline records::PatientRecord MakeCall(const CallFields& f) {
  records::PatientRecord r{};
  r.LastName.Set(f.last);
  r.FirstName.Set(f.first);
  r.MiddleInitial.Set(f.middle);
  r.Address.Set("12 Oak St");
  r.City.Set(f.city);
  r.State.Set(f.state);
  r.Zip.Set("62701-1234");
  r.HomePhone.Set(f.home);
  r.WorkPhone.Set("(312) 555-0142");
  r.CallDate.Set(f.date);
  r.CallTime = 14 * 3600 + 30 * 60;
  r.Comments[0].Set("Sore throat");
  r.Comments[1].Set("three days");
  r.Rx1[0].Set(f.rx1);
  r.Rx1[1].Set("1 tab 3x daily");
  r.Rx2[0].Set(f.rx2);
  r.Rx3[0].Set(f.rx3);
  r.PharmacyName.Set("Main Street Drug");
  r.PharmacyAddress.Set("1 Main St");
  r.PharmacyCity.Set("Chicago");
  r.PharmacyState.Set("IL");
  r.PharmacyZip.Set("60601");
  r.PharmacyPhone.Set("(312) 555-0100");
  r.PharmacyComments[0].Set("ask for Ann");
  return r;
}

inline std::string AttrsOf(uint8_t attr, int count) { return kit::testing::HeadlessConsole::AttrRun(attr, count); }

class PatientScreensTest : public records::testing::DatabasesTest {
 protected:
  void SetUp() override {
    DatabasesTest::SetUp();
    // Every test starts on the same day at the same time.
    platform::UseFakeClock(platform::DosDate{1993, 1, 5, 2}, platform::DosTime{14, 30, 15, 0});
    printer_ = dir_ + "/printer.txt";
    setenv("VELMORA_PRINTER", printer_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMORA_PRINTER");
    DatabasesTest::TearDown();
  }

  // Adds each call; their record numbers are 1, 2, ... in this order.
  void Add(const std::vector<CallFields>& calls) {
    for (const CallFields& c : calls) ASSERT_TRUE(records::AddPatient(MakeCall(c))) << c.last;
  }
  void AddPharmacy(const std::string& name, const std::string& phone) {
    records::PharmacyRecord p{};
    p.Name.Set(name);
    p.Address.Set("7 Elm St");
    p.City.Set("Evanston");
    p.State.Set("IL");
    p.Zip.Set("60201");
    p.Phone.Set(phone);
    ASSERT_TRUE(records::AddPharmacy(p));
  }

  // The calls in name order: record number and the record.
  struct Stored {
    store::RecordNumber number;
    records::PatientRecord call;
  };
  std::vector<Stored> Calls() {
    std::vector<Stored> all;
    records::PatientRecord r{};
    store::RecordNumber n = 0;
    std::string key;
    if (!records::SearchPatient(r, n, records::kPatientNameKey, key)) return all;
    for (;;) {
      all.push_back({n, r});
      store::NextKey(records::PatientFiles, records::kPatientNameKey, n, key);
      if (!store::StoreOk) break;
      store::GetRecord(records::PatientFiles, n, &r);
    }
    return all;
  }
  int PharmacyCount() {
    int count = 0;
    records::PharmacyRecord r{};
    store::RecordNumber n = 0;
    std::string key;
    if (!records::SearchPharmacy(r, n, records::kPharmacyNameKey, key)) return 0;
    do {
      ++count;
      store::NextKey(records::PharmacyFiles, records::kPharmacyNameKey, n, key);
    } while (store::StoreOk);
    return count;
  }

  std::string Printed() const { return store::testing::ReadWholeFile(printer_); }
  bool Shows(const std::string& text) const { return console_.Dump().find(text) != std::string::npos; }

  kit::testing::HeadlessConsole console_;
  std::string printer_;
};

}  // namespace velmora::screens::testing
