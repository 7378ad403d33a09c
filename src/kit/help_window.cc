#include "kit/help_window.h"

#include <algorithm>

#include "kit/screen.h"

namespace velmora::kit {

namespace {

// The window's interior: columns 4 to 75, a blank row above and below the lines, as
// high as the lines need and centred between the title and help bars (rows 3 to 22
// at most, so that frame and shadow stay off both).
constexpr Columns kHelpColumns{4, 75};
constexpr int kHighestRow = 3, kLowestRow = 22;
constexpr int kMargin = 1;

// `pieces` joined by `glue`, broken between pieces into lines of at most `width`; a
// line broken off ends in `broken_end`, which must fit too (a piece longer than a line
// is cut across lines).
std::vector<std::string> Wrap(const std::vector<std::string>& pieces, std::string_view glue,
                              std::string_view broken_end, int width) {
  std::vector<std::string> lines;
  std::string line;
  const auto full = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string piece = pieces[i];
    // The last line is never broken off, so it may take the whole width.
    const std::size_t limit = i + 1 == pieces.size() ? full : full - broken_end.size();
    if (!line.empty() && line.size() + glue.size() + piece.size() <= limit) {
      line += std::string(glue) + piece;
      continue;
    }
    if (!line.empty()) lines.push_back(line + std::string(broken_end));
    while (piece.size() > full) {
      lines.push_back(piece.substr(0, full));
      piece.erase(0, full);
    }
    line = piece;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

std::vector<std::string> KeyNames(const KeyBinding& binding) {
  if (binding.second != kNoKey) return {KeyName(binding.key) + " " + KeyName(binding.second)};
  if (binding.key == kCtrlEnter) return {KeyName(kCtrlEnter), "Ctrl-J"};
  return {KeyName(binding.key)};
}

std::vector<HelpPage> LayOutHelp(std::span<const HelpEntry> entries) {
  std::vector<HelpPage> pages(1);
  for (const HelpEntry& entry : entries) {
    std::vector<std::string> names;
    for (const KeyBinding& binding : entry.keys)
      for (std::string& name : KeyNames(binding)) names.push_back(std::move(name));
    if (!entry.typed.empty()) names.emplace_back(entry.typed);
    const std::vector<std::string> keys = Wrap(names, ", ", ",", kHelpKeysWidth);
    const std::vector<std::string> does = Wrap(Words(entry.does), " ", "", kHelpTextWidth);
    const std::size_t rows = std::min<std::size_t>(std::max(keys.size(), does.size()), kHelpMaxLines);
    if (pages.back().size() + rows > kHelpMaxLines) pages.emplace_back();
    for (std::size_t i = 0; i < rows; ++i)
      pages.back().push_back({i < keys.size() ? keys[i] : "", i < does.size() ? does[i] : ""});
  }
  return pages;
}

namespace {

void DrawPage(Window& window, const HelpLook& look, const std::vector<HelpPage>& pages, std::size_t page) {
  window.SetFooter(pages.size() == 1 ? look.footer : page + 1 < pages.size() ? look.footer_more : look.footer_last);
  window.Clear();
  const uint8_t keys_attr = window.Attr(ColorRole::kHeader), text_attr = window.Attr(ColorRole::kText);
  int row = kMargin + 1;
  for (const HelpLine& line : pages[page]) {
    window.Write(row, kHelpKeysColumn, line.keys, keys_attr);
    window.Write(row, kHelpTextColumn, line.does, text_attr);
    ++row;
  }
}

}  // namespace

void ShowHelpWindow(std::span<const HelpEntry> entries, const HelpLook& look) {
  // Everything the help covers or changes comes back from here: cells, cursor and clip.
  const Screen before = TheScreen();
  {
    const std::vector<HelpPage> pages = LayOutHelp(entries);
    std::size_t tallest = 0;
    for (const HelpPage& page : pages) tallest = std::max(tallest, page.size());
    const int height = static_cast<int>(tallest) + 2 * kMargin;
    const int top = kHighestRow + (kLowestRow - kHighestRow + 1 - height) / 2;
    Window window(kHelpColumns, {top, top + height - 1}, look.colors);
    window.SetFrame(look.frame);
    window.SetHeader(look.header);
    window.SetShadow(Shadow::kStandard);
    window.Show();
    HideCursor();
    std::size_t page = 0;
    DrawPage(window, look, pages, page);
    // Only Esc closes it; the page keys turn the pages, and F1 again, every other key
    // and a click do nothing.
    for (;;) {
      const InputEvent event = ReadEvent();
      if (event.type != InputEvent::Type::kKey) continue;
      if (event.key == kEsc) break;
      const bool forward = event.key == kPgDn || event.key == kDown;
      const bool back = event.key == kPgUp || event.key == kUp;
      if (forward && page + 1 < pages.size()) DrawPage(window, look, pages, ++page);
      if (back && page > 0) DrawPage(window, look, pages, --page);
    }
  }
  TheScreen() = before;
}

}  // namespace velmora::kit
