/*
 * Tests the making of a dial string from a stored phone number and the lines that Dial and HangUp
 * write to the port. The string tests call DialDigits directly, with well-formed, partly typed and
 * random input. The port tests use a plain file as the modem and a fake clock, so the bytes
 * written can be read back and the pause measured exactly.
 */
#include "screens/pharmacy/dial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "store/testing/store_fixture.h"

namespace velmora::screens {
namespace {

TEST(DialDigits, TakesThePicturesLiteralsOutAndDialsLongDistanceWithAOne) {
  struct Case {
    const char* phone;
    const char* digits;
  };
  const Case cases[] = {
      {"(312) 555-0100", "13125550100"},  // area code: long distance
      {"(   ) 555-0100", "5550100"},      // area code left blank: a local call
      {"", ""},                           // nothing typed: "ATDT" alone
      {"(312) 555-01", "31255501"},       // stored up to the last digit typed
      {"(", ""},
      {"(312", "312"},
      {"( 12) 555-0100", "125550100"},     // nine digits are not long distance
  };
  for (const Case& c : cases) EXPECT_EQ(DialDigits(c.phone), c.digits) << '"' << c.phone << '"';
}

// Checks which characters come out, not which number: the removals go by position, so
// "312-555-0100" gives "125000".
TEST(DialDigits, APhoneStoredInAnotherFormPutsNothingButDialDigitsOnTheLine) {
  for (const char* phone : {"(312)\r555;ATH0", "312-555-0100", "\x1b[2J555-0100!", "ATDT911;+++ATH"}) {
    const std::string digits = DialDigits(phone);
    EXPECT_EQ(digits.find_first_not_of("0123456789*# "), std::string::npos) << '"' << phone << "\" gave " << digits;
  }
}

// A damaged slot: any bytes at all, length bytes beyond their fields included.
TEST(DamagedPharmacy, IsListedShownAndDialledWithinItsFields) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    uint8_t bytes[sizeof(records::PharmacyRecord)];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    records::PharmacyRecord pharmacy;
    std::memcpy(&pharmacy, bytes, sizeof pharmacy);
    for (const PharmacyField& field : kPharmacyFields) ASSERT_LE(FieldValue(pharmacy, field).size(), static_cast<size_t>(field.Width()));
    const std::string digits = DialDigits(pharmacy.Phone.View());
    // A loose bound: a phone of 14 characters loses four by position and may gain the "1", which
    // makes 11.
    ASSERT_LE(digits.size(), 15u);
    ASSERT_EQ(digits.find_first_not_of("0123456789*# "), std::string::npos);
    // Name, blank, address, blank and city: 87 characters at the widest.
    ASSERT_LE(PharmacyRow(pharmacy).size(), 25u + 1 + 30 + 1 + 30);
  }
}

class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = store::testing::MakeTempDir();
    path_ = dir_ + "/modem";
    store::testing::WriteWholeFile(path_, "");
    // On the fake clock the modem's pause takes no real time, yet MonotonicMs moves on by its full
    // length.
    platform::UseFakeClock({1995, 3, 14, 2}, {9, 0, 0, 0});
  }
  void TearDown() override {
    // The clock is shared by the process, so later tests would run on the fake one if it were not
    // put back.
    platform::UseRealClock();
    store::testing::RemoveTree(dir_);
  }
  std::string dir_, path_;
};

TEST_F(DialTest, ResetsWaitsTwoSecondsDialsAndHangsUp) {
  platform::DeviceFile port;
  ASSERT_TRUE(port.OpenPath(path_));
  const uint64_t start = platform::MonotonicMs();
  Dial(port, "(312) 555-0100");
  EXPECT_EQ(platform::MonotonicMs() - start, kModemResetMs);
  EXPECT_EQ(store::testing::ReadWholeFile(path_), "ATZ\r\nATDT13125550100\r\n");
  HangUp(port);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(store::testing::ReadWholeFile(path_), "ATZ\r\nATDT13125550100\r\nDTR\r\n");
  HangUp(port);  // a port not open is left alone
  EXPECT_EQ(store::testing::ReadWholeFile(path_), "ATZ\r\nATDT13125550100\r\nDTR\r\n");
}

}  // namespace
}  // namespace velmora::screens
