// Dialling a pharmacy through a Hayes-command modem: the dial string made from a phone
// number as the pharmacy form shows it, "(999) 999-9999", the reset, the pause and the
// dial command, and the hang-up. Modem errors are not reported: the port answers false
// and the phone screen goes on.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velmora::screens {

inline constexpr uint32_t kModemResetMs = 2000;  // the modem's time to come back from ATZ

// The digits to dial for `phone`: the picture's "(", ")", blank and "-" taken out, the
// blanks of a missing area code dropped, and "1" put before a long-distance number (ten
// digits). Only the characters of a touch-tone number (digits, '*', '#', blank) pass, so
// a phone stored in some other form can never put a command on the modem's line.
std::string DialDigits(std::string_view phone);

// Resets the modem ("ATZ"), waits kModemResetMs and dials ("ATDT" and the digits).
void Dial(platform::DeviceFile& port, std::string_view phone);

// Tells the modem to hang up ("DTR") and closes the port; nothing when it is not open.
void HangUp(platform::DeviceFile& port);

}  // namespace velmora::screens
