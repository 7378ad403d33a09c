// The phone screen: one pharmacy, dialled through the modem on F2, hung up on leaving.

#include <string>

#include "screens/pharmacy/dial.h"
#include "screens/pharmacy/pharmacy_layout.h"
#include "screens/pharmacy/pharmacy_screens.h"
#include "shell/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kPhoneColumns{15, 65};
constexpr kit::Rows kPhoneRows{8, 15};
constexpr uint8_t kPhoneLabelAttr = 0x4E;
constexpr uint8_t kPhoneValueAttr = 0x4F;
// Counted inside the window: row 8 of a window whose first row is screen row 8 is screen row 15,
// the last row within the frame.
constexpr int kDialingRow = 8;
constexpr uint8_t kDialingRowAttr = 0xFF;
constexpr uint8_t kDialingLabelAttr = 0xF0;
constexpr uint8_t kDialingNumberAttr = 0xF1;
constexpr kit::Command kCmdPhone = kit::kCmdUser2;  // F2

// The row is blanked first, so a redial starts from an empty bar. The label's nine characters take
// columns 3 to 11 and the number is then written from column 11, over the colon, which gives
// "Dialing (312) 555-0100"; the label must therefore go out before the number.
void ShowDialing(const kit::Window& window, const records::PharmacyRecord& pharmacy) {
  const int width = window.Interior().Width();
  window.WriteCentered(kDialingRow, std::string(static_cast<std::size_t>(width), ' '), kDialingRowAttr);
  window.Write(kDialingRow, 3, "Dialing :", kDialingLabelAttr);
  window.Write(kDialingRow, 11, pharmacy.Phone.View(), kDialingNumberAttr);
}

}  // namespace

void PhonePharmacy(const records::PharmacyRecord& pharmacy) {
  shell::ShowTitle("Phone Pharmacy");
  kit::CommandProcessor& commands = shell::ScreenCommands();
  commands.Init({{kit::kCmdQuit, kit::kEsc}});
  commands.AddCommand(kCmdPhone, kit::kF2);
  {
    shell::ScreenWindow window(kPhoneColumns, kPhoneRows, shell::PickColors());
    if (shell::ScreenWindowReady(window)) {
      window.SetFrame(shell::kWindowFrame);
      window.SetHeader("┤ Pharmacy Information ├"_cp);
      window.SetFooter("┤ <F2>: Phone Pharmacy   <ESC>: Exit ├"_cp);
      window.SetShadow(kit::Shadow::kStandard);
      window.Show();
      kit::HideCursor();
      WritePharmacyFields(window, pharmacy, kPhoneLabelAttr, kPhoneValueAttr, false);

      platform::DeviceFile port;
      for (;;) {
        window.Process();
        if (window.LastCommand() == kit::kCmdQuit) break;
        if (window.LastCommand() != kCmdPhone) continue;
        port.Open(platform::Device::kModem);
        Dial(port, pharmacy.Phone.View());
        ShowDialing(window, pharmacy);
      }
      // Reached on Esc whether or not F2 was pressed, with the port as the loop left it.
      HangUp(port);
      window.Close();
    }
  }
  // The window reads through these shared commands, so they are released after its scope has
  // ended, and also when it could not be built.
  commands.Release();
}

}  // namespace velmora::screens
