// The phone screen: one pharmacy, dialled through the modem on F2, hung up on leaving.

#include <string>

#include "screens/pharmacy/dial.h"
#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "screens/common/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kPhoneColumns{15, 65};
constexpr kit::Rows kPhoneRows{8, 15};
constexpr uint8_t kPhoneLabelAttr = 0x4E;
constexpr uint8_t kPhoneValueAttr = 0x4F;
// Counted inside the window: the interior spans screen rows 8 to 15, so its row 8 is the last one
// and lands on screen row 15.
constexpr int kDialingRow = 8;
constexpr uint8_t kDialingRowAttr = 0xFF;
constexpr uint8_t kDialingLabelAttr = 0xF0;
constexpr uint8_t kDialingNumberAttr = 0xF1;
constexpr kit::Command kCmdPhone = kit::kCmdUser2;  // F2

void ShowDialing(const kit::Window& window, const records::PharmacyRecord& pharmacy) {
  const int width = window.Interior().Width();
  // The whole interior row, 51 columns here, is blanked first, so the label and number stand on an
  // unbroken 0xFF line.
  window.WriteCentered(kDialingRow, std::string(static_cast<std::size_t>(width), ' '), kDialingRowAttr);
  window.Write(kDialingRow, 3, "Dialing :", kDialingLabelAttr);
  // The label fills columns 3 to 11 and the number starts at 11, over the colon. It must be
  // written after the label, or the colon would replace its first character.
  window.Write(kDialingRow, 11, pharmacy.Phone.View(), kDialingNumberAttr);
}

}  // namespace

void PhonePharmacy(const records::PharmacyRecord& pharmacy) {
  ShowTitle("Phone Pharmacy");
  WindowScreen phone({kPhoneColumns, kPhoneRows, PickColors(), "┤ Pharmacy Information ├"_cp,
                      "┤ <F2>: Phone Pharmacy   <ESC>: Exit ├"_cp},
                     {{kCmdPhone, kit::kF2}});
  if (!phone.Ready()) return;
  WritePharmacyFields(phone.Window(), pharmacy, kPhoneLabelAttr, kPhoneValueAttr, false);

  // Declared outside the loop so that a repeated F2 works on the same port and the hang-up after
  // the loop reaches the one that was dialled.
  platform::DeviceFile port;
  for (kit::Command command; (command = phone.Read()) != kit::kCmdQuit;) {
    if (command != kCmdPhone) continue;
    port.Open(platform::Device::kModem);
    Dial(port, pharmacy.Phone.View());
    ShowDialing(phone.Window(), pharmacy);
  }
  // The line is dropped before the window goes.
  HangUp(port);
}

}  // namespace velmora::screens
