/*
 * Runs a menu as a loop that reads commands, moves the highlight and ends when an item is chosen
 * or the user quits. Moves go through MoveTo, which redraws the two items involved and calls the
 * change hook. Choose either records the item's command or runs its sub-menu as a nested Process,
 * passing a selection made there up to this menu. Sub-menus belong to their items and point back
 * to their parent, through which they find its hook.
 */
#include "kit/menu.h"

#include <cctype>

namespace velmora::kit {

uint8_t MenuItem::HotkeyChar() const {
  if (hotkey < 1 || hotkey > static_cast<int>(text.size())) return 0;
  return static_cast<uint8_t>(text[static_cast<std::size_t>(hotkey - 1)]);
}

MenuWindow::MenuWindow(Columns columns, Rows rows, const ColorSet& colors, uint16_t options, CommandProcessor& commands)
    : CommandWindow(columns, rows, colors, options, commands) {}

MenuWindow::~MenuWindow() = default;

// A row outside the interior only sets the status; the item is still added, and Process will
// refuse to run. The returned reference points into a vector, so the next AddItem may invalidate
// it.
MenuItem& MenuWindow::AddItem(std::string_view cp437, int row, int hotkey, Command command, int help) {
  if (row < 1 || row > Interior().Height()) SetStatus(kStatusBadItem);
  MenuItem item;
  item.text = std::string(cp437);
  item.row = row;
  item.hotkey = hotkey;
  item.command = command;
  item.help = help;
  items_.push_back(std::move(item));
  return items_.back();
}

// Options and markers are copied now, so later changes to this menu do not reach the sub-menu. The
// sub-menu keeps a raw pointer to this menu, which must therefore stay at its address.
MenuWindow& MenuWindow::AddSubMenu(Columns columns, Rows rows, uint16_t options) {
  // A sub-menu needs an item to own it, so an empty menu first gets a blank one.
  if (items_.empty()) AddItem("", 1, 0, 0);
  auto sub = std::make_unique<MenuWindow>(columns, rows, Colors(), options, Commands());
  sub->parent_ = this;
  sub->menu_options_ = menu_options_;
  sub->marker_left_ = marker_left_;
  sub->marker_right_ = marker_right_;
  if (!sub->Ok()) SetStatus(sub->Status());
  items_.back().sub_menu = std::move(sub);
  return *items_.back().sub_menu;
}

const MenuItem* MenuWindow::CurrentItem() const {
  if (items_.empty()) return nullptr;
  return &items_[static_cast<std::size_t>(current_)];
}

void MenuWindow::SetCurrent(int index) {
  if (index >= 0 && index < static_cast<int>(items_.size())) MoveTo(index);
}

void MenuWindow::DrawContents() {
  Clear();
  for (int row : separators_) DrawSeparator(row);
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) DrawItem(i, i == current_);
}

void MenuWindow::DrawItem(int index, bool highlighted) {
  if (!Shown()) return;
  const MenuItem& item = items_[static_cast<std::size_t>(index)];
  const int text_col = marker_left_ != 0 ? 2 : 1;
  // With an interior of 32 columns and a left marker only, the text starts in column 2 and the bar
  // is 32 - 2 + 1 = 31 wide.
  const int width = Interior().Width() - text_col + 1 - (marker_right_ != 0 ? 1 : 0);
  const uint8_t attr = Attr(highlighted ? ColorRole::kHighlight : ColorRole::kText);
  Fill(item.row, text_col, width, ' ', attr);
  Write(item.row, text_col, item.text, attr);
  if ((menu_options_ & kMenuShowHotkeys) && !highlighted && item.HotkeyChar() != 0)
    Write(item.row, text_col + item.hotkey - 1, std::string(1, static_cast<char>(item.HotkeyChar())), Attr(ColorRole::kMenuHotkey));
  const uint8_t text = Attr(ColorRole::kText);
  if (marker_left_ != 0) Write(item.row, 1, std::string(1, static_cast<char>(highlighted ? marker_left_ : ' ')), text);
  if (marker_right_ != 0)
    Write(item.row, Interior().Width(), std::string(1, static_cast<char>(highlighted ? marker_right_ : ' ')), text);
}

void MenuWindow::MoveTo(int index) {
  // Staying on the same item neither redraws nor calls the hook.
  if (index == current_) return;
  const int old = current_;
  current_ = index;
  DrawItem(old, false);
  DrawItem(current_, true);
  RunItemHook();
}

void MenuWindow::RunItemHook() {
  const MenuItem* item = CurrentItem();
  if (item == nullptr) return;
  // The nearest menu with a hook wins and the search stops there. The hook is given the menu whose
  // highlight changed, not the one that owns the hook.
  for (MenuWindow* m = this; m != nullptr; m = m->parent_) {
    if (m->item_hook_) {
      m->item_hook_(*this, *item);
      return;
    }
  }
}

int MenuWindow::ItemAt(int screen_row, int screen_col) const {
  if (!Interior().Contains(screen_row, screen_col)) return -1;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i)
    if (Interior().top + items_[static_cast<std::size_t>(i)].row - 1 == screen_row) return i;
  return -1;
}

// The highlight moves first, so the change hook sees the item before it is selected or its
// sub-menu opens.
bool MenuWindow::Choose(int index) {
  MoveTo(index);
  MenuItem& item = items_[static_cast<std::size_t>(index)];
  if (!item.sub_menu) {
    selected_command_ = item.command;
    SetLastCommand(kCmdSelect);
    return true;
  }
  MenuWindow& sub = *item.sub_menu;
  sub.Process();
  const Command ended = sub.LastCommand();
  if (ended == kCmdSelect) {
    selected_command_ = sub.SelectedCommand();
    sub.Erase();
    SetLastCommand(kCmdSelect);
    return true;
  }
  sub.Erase();
  if (ended == kCmdError) {
    SetLastCommand(kCmdError);
    return true;
  }
  // The user has backed out of the sub-menu, so the hook is told that this menu's item is current
  // again.
  RunItemHook();
  return false;
}

void MenuWindow::Process() {
  // Set up front so that each early return below already reports an error.
  SetLastCommand(kCmdError);
  if (!Ok() || Error() != 0) return;
  if (items_.empty()) {
    ReportError(kErrorNoItems, "Menu has no items");
    return;
  }
  if (!Shown()) Show();
  HideCursor();
  RunItemHook();
  const int count = static_cast<int>(items_.size());
  const bool wrap = menu_options_ & kMenuWrap;
  for (;;) {
    const CommandInput in = ReadCommand();
    switch (in.command) {
      case kCmdUp:
        if (current_ > 0) MoveTo(current_ - 1);
        else if (wrap) MoveTo(count - 1);
        break;
      case kCmdDown:
        if (current_ < count - 1) MoveTo(current_ + 1);
        else if (wrap) MoveTo(0);
        break;
      case kCmdFirst: case kCmdHome: MoveTo(0); break;
      case kCmdLast: case kCmdEnd: MoveTo(count - 1); break;
      case kCmdSelect:
        if (Choose(current_)) return;
        break;
      case kCmdQuit:
        SetLastCommand(kCmdQuit);
        return;
      case kCmdMouse: {
        const int i = ItemAt(in.mouse.row, in.mouse.col);
        if (i >= 0 && (menu_options_ & kMenuClickSelects) && Choose(i)) return;
        break;
      }
      case kCmdChar: {
        const int typed = std::toupper(KeyChar(in.key));
        int found = -1;
        // The first match wins when several items share a character, and items without one are
        // skipped.
        for (int i = 0; i < count && found < 0; ++i)
          if (items_[static_cast<std::size_t>(i)].HotkeyChar() != 0 &&
              std::toupper(items_[static_cast<std::size_t>(i)].HotkeyChar()) == typed)
            found = i;
        if (found < 0) ReportError(kWarningNoSuchItem, "No item for that key");
        else if (!(menu_options_ & kMenuSelectOnKey)) MoveTo(found);
        else if (Choose(found)) return;
        break;
      }
      default:
        if (in.command >= kCmdUser0) return;
        break;
    }
  }
}

}  // namespace velmora::kit
