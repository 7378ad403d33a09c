#include "screens/pharmacy/dial.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(DialDigits, APhoneStoredInAnotherFormPutsNothingButDialDigitsOnTheLine) {
  for (const char* phone : {"(312)\r555;ATH0", "312-555-0100", "\x1b[2J555-0100!", "ATDT911;+++ATH"}) {
    const std::string digits = DialDigits(phone);
    EXPECT_EQ(digits.find_first_not_of("0123456789*# "), std::string::npos) << '"' << phone << "\" gave " << digits;
  }
}

class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = store::testing::MakeTempDir();
    path_ = dir_ + "/modem";
    store::testing::WriteWholeFile(path_, "");
    platform::UseFakeClock({1995, 3, 14, 2}, {9, 0, 0, 0});
  }
  void TearDown() override {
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
