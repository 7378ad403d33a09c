// Menus: a window of items at given interior rows, each with a selection character
// that is drawn highlighted and selects the item when typed, separator lines, a marker
// beside the highlighted item and, under an item, a sub-menu that opens in its own
// window. Process ends with kCmdSelect (SelectedCommand() is the chosen item's
// command), kCmdQuit, or kCmdError when the menu has no items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/command_window.h"

namespace velmora::kit {

// Menu options (SetMenuOptions). The bits not named here have no meaning.
inline constexpr uint16_t kMenuWrap = 0x0001;            // moving past either end wraps around
inline constexpr uint16_t kMenuSelectOnKey = 0x0002;     // a typed selection character selects at once
inline constexpr uint16_t kMenuShowHotkeys = 0x0008;     // selection characters drawn highlighted
inline constexpr uint16_t kMenuClickSelects = 0x0020;    // a click on an item selects it
inline constexpr uint16_t kMenuDefaults = 0x002B;

inline constexpr int kStatusBadItem = 1002;       // an item outside the interior
inline constexpr int kErrorNoItems = 2001;        // fatal: Process on an empty menu
inline constexpr int kWarningNoSuchItem = 23001;  // a typed key selects no item

class MenuWindow;

struct MenuItem {
  std::string text;  // CP437
  int row = 1;
  int hotkey = 1;    // position of the selection character in the text, from 1 (0 = none)
  Command command = 0;
  int help = 0;
  std::unique_ptr<MenuWindow> sub_menu;
  uint8_t HotkeyChar() const;
};

class MenuWindow : public CommandWindow {
 public:
  using ItemHook = std::function<void(MenuWindow& menu, const MenuItem& item)>;

  MenuWindow(Columns columns, Rows rows, const ColorSet& colors, uint16_t options, CommandProcessor& commands);
  ~MenuWindow() override;

  void SetMenuOptions(uint16_t on, uint16_t off = 0) { menu_options_ = static_cast<uint16_t>((menu_options_ | on) & ~off); }
  // The characters drawn left and right of the highlighted item (0 = none).
  void SetMarker(uint8_t left, uint8_t right = 0) { marker_left_ = left; marker_right_ = right; }
  void AddSeparator(int row) { separators_.push_back(row); }
  MenuItem& AddItem(std::string_view cp437, int row, int hotkey, Command command, int help = 0);
  // Opens a sub-menu under the item added last; it shares this menu's colours,
  // processor and hooks, and opens when its item is chosen.
  MenuWindow& AddSubMenu(Columns columns, Rows rows, uint16_t options = kWindowDefaults);

  // Called whenever the highlighted item changes, and when processing starts.
  void SetItemChangeHook(ItemHook hook) { item_hook_ = std::move(hook); }

  void Process() override;
  void DrawContents() override;

  Command SelectedCommand() const { return selected_command_; }
  const MenuItem* CurrentItem() const;
  int CurrentIndex() const { return current_; }
  void SetCurrent(int index);
  const std::vector<MenuItem>& Items() const { return items_; }

 private:
  void DrawItem(int index, bool highlighted);
  void MoveTo(int index);
  // Selects item `index`: a plain item ends processing, one with a sub-menu runs it.
  // Returns true when processing ends.
  bool Choose(int index);
  int ItemAt(int screen_row, int screen_col) const;
  void RunItemHook();

  std::vector<MenuItem> items_;
  std::vector<int> separators_;
  uint16_t menu_options_ = kMenuDefaults;
  uint8_t marker_left_ = 0, marker_right_ = 0;
  int current_ = 0;
  Command selected_command_ = 0;
  ItemHook item_hook_;
  MenuWindow* parent_ = nullptr;
};

}  // namespace velmora::kit
