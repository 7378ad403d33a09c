// Test support for the pharmacy screens: each test runs headless in a fresh directory
// with the store started and both databases open, with pharmacies added by a line of
// fields and the directory read back in name order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "records/records.h"
#include "records/testing_records.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "screens/common/conventions.h"

namespace velmora::screens::testing {

using namespace kit::literals;

struct PharmacyFields {
  std::string name, address = "1 Main St", city = "Springfield", state = "IL", zip = "62701",
                    phone = "(312) 555-0100";
};

inline records::PharmacyRecord MakePharmacy(const PharmacyFields& f) {
  records::PharmacyRecord r{};
  r.Name.Set(f.name);
  r.Address.Set(f.address);
  r.City.Set(f.city);
  r.State.Set(f.state);
  r.Zip.Set(f.zip);
  r.Phone.Set(f.phone);
  return r;
}

inline std::string AttrRun(uint8_t attr, int count) { return kit::testing::HeadlessConsole::AttrRun(attr, count); }

class PharmacyScreensTest : public records::testing::DatabasesTest {
 protected:
  // Adds each pharmacy; their record numbers are 1, 2, ... in this order.
  void Add(const std::vector<PharmacyFields>& pharmacies) {
    for (const PharmacyFields& p : pharmacies) ASSERT_TRUE(records::AddPharmacy(MakePharmacy(p))) << p.name;
  }

  // Texts expected on the screen, each at its place in its attribute.
  struct ScreenText {
    int row, col;
    std::string text;
    uint8_t attr;
  };
  void ExpectTexts(const std::vector<ScreenText>& texts) const {
    for (const ScreenText& t : texts) {
      const int length = static_cast<int>(kit::Cp437FromUtf8(t.text).size());
      EXPECT_EQ(console_.Text(t.row, t.col, length), t.text) << "at " << t.row << "," << t.col;
      EXPECT_EQ(console_.Attrs(t.row, t.col, length), AttrRun(t.attr, length)) << t.text;
    }
  }

  // The directory in name order: (record number, name, address).
  struct Stored {
    store::RecordNumber number;
    std::string name, address, phone;
    bool operator==(const Stored&) const = default;
  };
  std::vector<Stored> Directory() {
    std::vector<Stored> all;
    records::PharmacyRecord r{};
    store::RecordNumber n = 0;
    std::string key;
    if (!records::SearchPharmacy(r, n, records::kPharmacyNameKey, key)) return all;
    for (;;) {
      all.push_back({n, r.Name.Get(), r.Address.Get(), r.Phone.Get()});
      store::NextKey(records::PharmacyFiles, records::kPharmacyNameKey, n, key);
      if (!store::StoreOk) break;
      store::GetRecord(records::PharmacyFiles, n, &r);
    }
    return all;
  }

  kit::testing::HeadlessConsole console_;
};

}  // namespace velmora::screens::testing
