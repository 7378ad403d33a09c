#include "screens/pharmacy/dial.h"

namespace velmora::screens {
namespace {

// Text positions count from 1; a position past the end takes nothing away.
void RemoveAt(std::string& text, std::size_t position) {
  if (position >= 1 && position <= text.size()) text.erase(position - 1, 1);
}

bool IsToneDialChar(char ch) { return (ch >= '0' && ch <= '9') || ch == '*' || ch == '#' || ch == ' '; }

}  // namespace

std::string DialDigits(std::string_view phone) {
  std::string digits(phone);
  // Each position counts in what the previous removal left: "(", ")", " " and "-".
  RemoveAt(digits, 1);
  RemoveAt(digits, 4);
  RemoveAt(digits, 4);
  RemoveAt(digits, 7);
  std::size_t first = 0;
  while (first < digits.size() && static_cast<unsigned char>(digits[first]) <= 32) ++first;
  digits.erase(0, first);
  if (digits.size() == 10) digits.insert(0, "1");
  std::erase_if(digits, [](char ch) { return !IsToneDialChar(ch); });
  return digits;
}

void Dial(platform::DeviceFile& port, std::string_view phone) {
  port.WriteLine("ATZ");
  platform::WaitMs(kModemResetMs);
  port.WriteLine("ATDT" + DialDigits(phone));
}

void HangUp(platform::DeviceFile& port) {
  if (!port.IsOpen()) return;
  port.WriteLine("DTR");
  port.Close();
}

}  // namespace velmora::screens
