#include <stdlib.h>
#include <termios.h>

#include <string>

#include "platform/testing/pseudo_terminal.h"
#include "screens/pharmacy/pharmacy_test_fixture.h"

namespace velmora::screens::testing {
namespace {

using kit::kEsc;
using kit::kF2;

class PhoneScreenTest : public PharmacyScreensTest {
 protected:
  void SetUp() override {
    PharmacyScreensTest::SetUp();
    modem_ = dir_ + "/modem";
    store::testing::WriteWholeFile(modem_, "");
    setenv("VELMORA_MODEM", modem_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMORA_MODEM");
    PharmacyScreensTest::TearDown();
  }
  std::string Modem() const { return store::testing::ReadWholeFile(modem_); }

  std::string modem_;
  // The number is shown as stored but dialled as digits with a 1 in front: "(312) 555-0100" goes
  // out as ATDT13125550100.
  const records::PharmacyRecord pharmacy_ = MakePharmacy({"Main Street Drug", "12 Main St", "Chicago", "IL",
                                                           "60601-1234", "(312) 555-0100"});
};

TEST_F(PhoneScreenTest, ShowsThePharmacyWithItsTitleFrameAndTexts) {
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    console_.SetMonochrome(mono);
    console_.Then([&] {
      EXPECT_EQ(console_.Text(1, 34, 14), "Phone Pharmacy");
      EXPECT_EQ(console_.AttrAt(1, 34), 0xF1);
      EXPECT_EQ(console_.AttrAt(1, 1), 0xFF);
      // The frame lies one cell outside the interior of columns 15 to 65 and rows 8 to 15, which
      // puts its corners at row 7, column 14 and row 16, column 66.
      EXPECT_EQ(console_.Text(7, 14, 1), "┌");
      EXPECT_EQ(console_.Text(16, 66, 1), "┘");
      EXPECT_NE(console_.Row(7).find("┤ Pharmacy Information ├"), std::string::npos) << console_.Dump();
      EXPECT_NE(console_.Row(16).find("┤ <F2>: Phone Pharmacy   <ESC>: Exit ├"), std::string::npos);
      EXPECT_EQ(console_.AttrAt(7, 14), mono ? 0x0F : 0x4E);  // the frame, from the pick colours
      ExpectTexts({
          {9, 17, "Name :", 0x4E},     {9, 24, "Main Street Drug", 0x4F},
          {10, 17, "Address :", 0x4E}, {10, 27, "12 Main St", 0x4F},
          {11, 17, "City :", 0x4E},    {11, 24, "Chicago", 0x4F},
          {12, 17, "State :", 0x4E},   {12, 25, "IL", 0x4F},
          {12, 35, "Zip :", 0x4E},     {12, 41, "60601-1234", 0x4F},
          {13, 17, "Phone :", 0x4E},   {13, 25, "(312) 555-0100", 0x4F},
      });
      EXPECT_EQ(console_.Text(15, 15, 51), std::string(51, ' '));  // no dialling yet
    });
    console_.Keys({kEsc});
    PhonePharmacy(pharmacy_);
    EXPECT_EQ(console_.Text(9, 17, 6), "      ") << "the window is erased on leaving";
  }
  EXPECT_EQ(Modem(), "") << "Esc without F2 writes nothing to the modem";
}

TEST_F(PhoneScreenTest, F2DialsAfterTheResetAndLeavingHangsUp) {
  // Filled by one queued step and read by a later one, both running inside PhonePharmacy, so it
  // has to live in the test body and be captured by reference.
  uint64_t before = 0;
  console_.Then([&] { before = platform::MonotonicMs(); }).Keys({kF2}).Then([&] {
    EXPECT_EQ(platform::MonotonicMs() - before, 2000u);
    EXPECT_EQ(Modem(), "ATZ\r\nATDT13125550100\r\n");
    // The number starts on the label's last column, as the screen always showed it.
    EXPECT_EQ(console_.Text(15, 17, 22), "Dialing (312) 555-0100");
    EXPECT_EQ(console_.Attrs(15, 17, 8), AttrRun(0xF0, 8));
    EXPECT_EQ(console_.Attrs(15, 25, 14), AttrRun(0xF1, 14));
    // Attributes come back as two hex digits a cell, so "ffff" is the two cells to the left of the
    // label.
    EXPECT_EQ(console_.Attrs(15, 15, 2), "ffff");  // the dialling row blanked in 0xFF
    EXPECT_EQ(console_.AttrAt(15, 65), 0xFF);
  });
  // The second F2 sends the reset and the number once more, and Esc then adds the single DTR line,
  // which gives the five lines expected below.
  console_.Keys({kF2, kEsc});  // F2 again redials on the port still open
  PhonePharmacy(pharmacy_);
  EXPECT_EQ(Modem(), "ATZ\r\nATDT13125550100\r\nATZ\r\nATDT13125550100\r\nDTR\r\n");
}

TEST_F(PhoneScreenTest, AMissingModemIsNotReportedAndTheScreenGoesOn) {
  setenv("VELMORA_MODEM", (dir_ + "/no-such-port").c_str(), 1);
  // Only eight characters are compared, since the label's ninth, the colon, is covered by the
  // number.
  console_.Keys({kF2}).Then([&] { EXPECT_EQ(console_.Text(15, 17, 8), "Dialing "); }).Keys({kEsc});
  PhonePharmacy(pharmacy_);
  EXPECT_TRUE(console_.ScriptDone());
  EXPECT_EQ(console_.ReadsPastEnd(), 0);
}

TEST_F(PhoneScreenTest, AModemOnASerialPortIsDialledOnItsOwnLineAndHungUpWhenTheScreenIsLeft) {
  platform::testing::PseudoTerminal modem;
  ASSERT_TRUE(modem.Ok());
  setenv("VELMORA_MODEM", modem.Port().c_str(), 1);
  uint64_t before = 0;
  console_.Then([&] { before = platform::MonotonicMs(); }).Keys({kF2}).Then([&] {
    EXPECT_EQ(platform::MonotonicMs() - before, 2000u);
    EXPECT_EQ(modem.Received(), "ATZ\r\nATDT13125550100\r\n");
    const struct termios line = modem.Line();
    EXPECT_EQ(cfgetospeed(&line), B2400);
    // With output processing on, the terminal could turn each "\n" into "\r\n" and the modem would
    // get altered line ends.
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // HUPCL makes the system drop DTR when the port is last closed, which the hang-up at the end
    // relies on.
    EXPECT_EQ(line.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));
    EXPECT_FALSE(modem.HungUp()) << "the port stays open for a redial";
  });
  console_.Keys({kEsc});
  PhonePharmacy(pharmacy_);
  // Received gives what has arrived since it was last asked: the reset and dial lines were taken
  // in the step above, so only the hang-up is left.
  EXPECT_EQ(modem.Received(), "DTR\r\n");
  EXPECT_TRUE(modem.HungUp()) << "leaving the screen closes the port, which drops DTR";
}

}  // namespace
}  // namespace velmora::screens::testing
