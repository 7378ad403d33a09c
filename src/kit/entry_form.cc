/*
 * Edits a record's bytes through text copies shaped by pictures. The Add functions build the
 * fields, Load fills each copy from the record, the editing functions change the copy and set its
 * changed flag, and Store writes it back once Validate lets it pass. Process runs the command loop
 * over one shared cursor: the current field, a line in it, and a position that counts only the
 * picture's slots. Leaving a field goes through MoveToField, ending the form through Finish; both
 * run the after hook once any storing is done. Fields must be added before Process runs.
 */
#include "kit/entry_form.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kit/datetime.h"

namespace velmora::kit {
namespace {

bool IsDigitOrBlank(uint8_t ch) { return ch == ' ' || (ch >= '0' && ch <= '9'); }

// True for the picture characters that stand for something typed.
bool IsSlot(FieldKind kind, char p) {
  // The kind decides what a picture character means: 'm' is a slot in a date or time picture but a
  // literal in a text picture, so a field's kind must be right before its blank form is built.
  switch (kind) {
    case FieldKind::kDate: return p == 'm' || p == 'd' || p == 'y';
    case FieldKind::kTime: return p == 'h' || p == 'm' || p == 's' || p == 't' || p == 'e' || p == 'T' || p == 'E';
    default: return p == 'x' || p == 'X' || p == '9';
  }
}

// What a field shows before anything is typed: blanks in the slots, literals kept.
std::string BlankShown(const Field& f) {
  std::string s(f.picture);
  for (char& c : s)
    if (IsSlot(f.kind, c)) c = ' ';
  return s;
}

}  // namespace

std::string TextRef::Get() const {
  const int n = std::min<int>(bytes_[0], capacity_);
  return std::string(reinterpret_cast<const char*>(bytes_ + 1), static_cast<std::size_t>(n));
}

void TextRef::Set(std::string_view text) const {
  // Bytes past the new length keep their old content: storing "AB" over "HELLO" leaves length 2
  // and then A B L L O, which Get reads back as "AB".
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity_));
  bytes_[0] = static_cast<uint8_t>(n);
  std::memcpy(bytes_ + 1, text.data(), n);
}

EntryForm::EntryForm(Columns columns, Rows rows, const ColorSet& colors, uint16_t options, CommandProcessor& commands)
    : CommandWindow(columns, rows, colors, options, commands) {}

void EntryForm::AddLabel(At at, std::string_view cp437, std::optional<ColorPair> attr) {
  // Column 0 is allowed here, though not for fields, because DrawContents writes such a label into
  // the frame. A misplaced label sets the status but is still kept in the list.
  if (at.row < 1 || at.row > Interior().Height() || at.col < 0 || at.col > Interior().Width()) SetStatus(kStatusBadField);
  labels_.push_back(Label{at, std::string(cp437), attr});
}

void EntryForm::AddLine(At at, int length, uint8_t ch, ColorPair attr) {
  AddLabel(at, std::string(static_cast<std::size_t>(std::max(0, length)), static_cast<char>(ch)), attr);
}

void EntryForm::SetFieldOption(uint16_t option, bool on) {
  field_options_ = on ? static_cast<uint16_t>(field_options_ | option) : static_cast<uint16_t>(field_options_ & ~option);
}

// Every field passes through here, so this is where it takes the options in force. The reference
// returned points into the vector and holds only until the next field is added, which may move the
// elements.
Field& EntryForm::Add(Field f) {
  f.options = field_options_;
  const int width = static_cast<int>(f.picture.size());
  const Rect& in = Interior();
  // The whole field must fit, not just its start: in an interior 40 wide, an 8-character picture
  // can begin at column 33 at the latest (33 + 8 - 1 = 40). A prompt is checked only when there is
  // one.
  if (width == 0 || f.at.row < 1 || f.at.col < 1 || f.at.row + f.lines - 1 > in.Height() || f.at.col + width - 1 > in.Width() ||
      (!f.prompt.empty() && (f.prompt_at.row < 1 || f.prompt_at.row > in.Height() || f.prompt_at.col < 1)))
    SetStatus(kStatusBadField);
  f.shown.assign(static_cast<std::size_t>(f.lines), BlankShown(f));
  fields_.push_back(std::move(f));
  return fields_.back();
}

namespace {

// What every kind of field has: its prompt, its place, its picture and its help.
Field BasicField(FieldKind kind, std::string_view prompt, At prompt_at, At at, std::string picture, int help) {
  Field f;
  f.kind = kind;
  f.prompt = std::string(prompt);
  f.prompt_at = prompt_at;
  f.at = at;
  f.picture = std::move(picture);
  f.help = help;
  return f;
}

}  // namespace

Field& EntryForm::AddTextField(std::string_view prompt, At prompt_at, At at, std::string_view picture, TextRef text, int help) {
  Field f = BasicField(FieldKind::kText, prompt, prompt_at, at, std::string(picture), help);
  f.text = text;
  return Add(std::move(f));
}

Field& EntryForm::AddDateField(std::string_view prompt, At prompt_at, At at, std::string_view picture, TextRef text, int help) {
  Field& f = AddTextField(prompt, prompt_at, at, picture, text, help);
  f.kind = FieldKind::kDate;
  // The field was added as a text field, where m, d and y count as literals, so its blank form
  // still shows those letters. It has to be built again now that the kind is kDate.
  f.shown.assign(1, BlankShown(f));
  return f;
}

Field& EntryForm::AddTimeField(std::string_view prompt, At prompt_at, At at, std::string_view picture, void* seconds,
                               int32_t low, int32_t high, int help) {
  Field f = BasicField(FieldKind::kTime, prompt, prompt_at, at, std::string(picture), help);
  f.seconds = seconds;
  f.low = low;
  f.high = high;
  return Add(std::move(f));
}

Field& EntryForm::AddLinesField(std::string_view prompt, At prompt_at, At at, int width, LinesRef lines, char picture, int help) {
  Field f = BasicField(FieldKind::kLines, prompt, prompt_at, at,
                       std::string(static_cast<std::size_t>(std::max(0, width)), picture), help);
  f.lines = std::max(1, lines.count);
  f.multi = lines;
  return Add(std::move(f));
}

Field& EntryForm::AddNestedField(std::string_view prompt, At prompt_at, At at, std::string_view picture, TextRef text, int help) {
  // A nested field has the same slots as a text field, so changing the kind afterwards leaves the
  // blank form correct.
  Field& f = AddTextField(prompt, prompt_at, at, picture, text, help);
  f.kind = FieldKind::kNested;
  return f;
}

// ---- values between the record and the field ----

void EntryForm::Load(Field& f) {
  f.changed = false;
  auto place = [&f](const std::string& stored) {
    std::string s = BlankShown(f);
    for (std::size_t i = 0; i < s.size() && i < stored.size(); ++i)
      if (IsSlot(f.kind, f.picture[i])) s[i] = stored[i];
    return s;
  };
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kNested:
      f.shown[0] = place(f.text->Get());
      break;
    case FieldKind::kDate: {
      const std::string stored = f.text->Get();
      // A date of another length cannot be matched to the picture position by position, so it
      // shows as blank. This also covers the empty text that a trimmed blank date is stored as.
      f.shown[0] = stored.size() == f.picture.size() ? place(stored) : BlankShown(f);
      break;
    }
    case FieldKind::kTime: {
      int32_t seconds;
      // Copied bytewise because the record's int32 may be unaligned; Store writes it the same way.
      std::memcpy(&seconds, f.seconds, sizeof seconds);
      f.shown[0] = FormatTime(seconds, f.picture);
      break;
    }
    case FieldKind::kLines:
      for (int i = 0; i < f.lines; ++i) f.shown[static_cast<std::size_t>(i)] = place(f.multi->Line(i).Get());
      break;
  }
}

int EntryForm::Validate(const Field& f) const {
  // An untouched field passes whatever the record holds, so an old bad value does not keep the
  // user from leaving the field.
  if (!f.changed) return 0;
  const std::string& s = f.shown[0];
  if (f.kind == FieldKind::kDate) {
    // A date may be left blank. A time has no such exception and goes to ParseTime as it stands.
    if (s == BlankShown(f)) return 0;
    return ParseDate(s, f.picture) ? 0 : kWarningBadDate;
  }
  if (f.kind == FieldKind::kTime) {
    const auto seconds = ParseTime(s, f.picture);
    if (!seconds) return kWarningBadTime;
    // Both limits are themselves allowed: with 28800..64800 (08:00 to 18:00), 07:59 is 28740 and
    // is refused, while 18:00 passes. The range cannot span midnight, since a low above the high
    // refuses every time.
    if ((f.low != 0 || f.high != 0) && (*seconds < f.low || *seconds > f.high)) return kWarningTimeRange;
  }
  return 0;
}

// Writes an edited field to the record and clears the flag, so a second call does nothing.
// Trimming cuts only the end, which keeps positions valid for the next Load: "(312)    -    "
// under "(999) 999-9999" is stored as "(312".
void EntryForm::Store(Field& f) {
  if (!f.changed) return;
  auto value = [&f](const std::string& shown) {
    if (!(f.options & kFieldStoreTrimmed)) return shown;
    // Up to the last character typed: trailing blanks and literals after it are dropped.
    std::size_t end = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (IsSlot(f.kind, f.picture[i]) && shown[i] != ' ') end = i + 1;
    return shown.substr(0, end);
  };
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kNested:
    case FieldKind::kDate:
      f.text->Set(value(f.shown[0]));
      break;
    case FieldKind::kTime: {
      const auto seconds = ParseTime(f.shown[0], f.picture);
      if (seconds) std::memcpy(f.seconds, &*seconds, sizeof(int32_t));
      break;
    }
    case FieldKind::kLines:
      // One changed flag serves the whole field, so an edit in one line writes all of them back.
      for (int i = 0; i < f.lines; ++i) f.multi->Line(i).Set(value(f.shown[static_cast<std::size_t>(i)]));
      break;
  }
  f.changed = false;
}

// ---- drawing ----

void EntryForm::DrawContents() {
  for (const Label& l : labels_) {
    const uint8_t a = l.attr ? ChooseAttr(*l.attr) : Attr(ColorRole::kPrompt);
    if (l.at.col == 0) WriteInFrame(l.at.row, 0, l.text, a);
    else Write(l.at.row, l.at.col, l.text, a);
  }
  // All fields are loaded before the first is drawn, so drawing the form again shows the record's
  // values and discards a pending edit.
  for (Field& f : fields_) Load(f);
  for (int i = 0; i < FieldCount(); ++i) DrawField(i);
}

void EntryForm::DrawField(int i) {
  // Lets SetNextField be called before the form is on screen.
  if (!Shown()) return;
  const Field& f = fields_[static_cast<std::size_t>(i)];
  const bool current = i == current_;
  if (!f.prompt.empty())
    Write(f.prompt_at.row, f.prompt_at.col, f.prompt, Attr(current ? ColorRole::kPromptCurrent : ColorRole::kPrompt));
  const uint8_t a = Attr(current ? ColorRole::kFieldCurrent : ColorRole::kField);
  for (int k = 0; k < f.lines; ++k) Write(f.at.row + k, f.at.col, f.shown[static_cast<std::size_t>(k)], a);
}

void EntryForm::RedrawFields() {
  for (Field& f : fields_) Load(f);
  for (int i = 0; i < FieldCount(); ++i) DrawField(i);
  literals_typed_ = 0;  // the cursor stays where it was
}

// Unlike MoveToField, this neither validates, stores nor runs hooks. Called from the after hook
// during a move, its choice is overwritten by the move's own target; called from the before hook,
// or between two runs of Process, it holds.
void EntryForm::SetNextField(int field) {
  if (field < 0 || field >= FieldCount()) return;
  const int old = current_;
  current_ = field;
  line_ = 0;
  pos_ = 0;
  literals_typed_ = 0;
  DrawField(old);
  DrawField(current_);
}

int EntryForm::CurrentHelpNumber() const { return fields_.empty() ? 0 : fields_[static_cast<std::size_t>(current_)].help; }

void EntryForm::PlaceCursor() {
  const Field& f = fields_[static_cast<std::size_t>(current_)];
  const auto slots = Editable(f);
  // A position past the last slot is shown on the last slot, and a picture without slots puts the
  // cursor at its first column.
  const int col = slots.empty() ? 0 : slots[static_cast<std::size_t>(std::min<int>(pos_, static_cast<int>(slots.size()) - 1))];
  TheScreen().SetCursor(Interior().top + f.at.row - 1 + line_, Interior().left + f.at.col - 1 + col);
  TheScreen().SetCursorShape(insert_ ? CursorShape::kBlock : CursorShape::kNormal);
}

// ---- editing ----

std::vector<int> EntryForm::Editable(const Field& f) const {
  std::vector<int> slots;
  for (int i = 0; i < static_cast<int>(f.picture.size()); ++i)
    if (IsSlot(f.kind, f.picture[static_cast<std::size_t>(i)])) slots.push_back(i);
  return slots;
}

bool EntryForm::Accepts(const Field& f, int picture_index, uint8_t ch) const {
  const char p = f.picture[static_cast<std::size_t>(picture_index)];
  // No control code reaches a record, whatever sends it: below 32 and 127 (Del, whose
  // glyph the screens draw as a house) would reach a printer or a terminal as controls.
  if (ch < 0x20 || ch == 0x7F) return false;
  switch (f.kind) {
    case FieldKind::kDate: return IsDigitOrBlank(ch);
    case FieldKind::kTime:
      if (p == 't' || p == 'T') return std::toupper(ch) == 'A' || std::toupper(ch) == 'P' || ch == ' ';
      if (p == 'e' || p == 'E') return std::toupper(ch) == 'M' || ch == ' ';
      return IsDigitOrBlank(ch);
    default: return p == '9' ? IsDigitOrBlank(ch) : true;
  }
}

// Gives the position just after the last nonblank slot, or 0 for a blank line. Blanks in between
// do not stop it: "AB C  " gives 4. A full line gives the slot count, one past the last slot.
int EntryForm::LastUsed(const Field& f, int line) const {
  const auto slots = Editable(f);
  const std::string& s = f.shown[static_cast<std::size_t>(line)];
  int last = 0;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i)
    if (s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])] != ' ') last = i + 1;
  return last;
}

bool EntryForm::TypeLiteral(const Field& f, const std::vector<int>& slots, uint8_t ch) {
  const int n = static_cast<int>(slots.size());
  const std::string& picture = f.picture;
  // The literals between the slot before position p and the slot at p.
  auto literals_before = [&](int p) {
    const int begin = p > 0 ? slots[static_cast<std::size_t>(p - 1)] + 1 : 0;
    const int end = p < n ? slots[static_cast<std::size_t>(p)] : static_cast<int>(picture.size());
    return std::make_pair(begin, end);
  };
  const int here = std::min(pos_, n);
  // Typed where it stands: the next of the literals just before the cursor.
  const auto [begin, end] = literals_before(here);
  // Literals are matched before slots, and the position does not move. In "(999) 999-9999" after
  // three digits, ')' and then the blank raise the count to 2, and the next digit goes into the
  // fourth slot. Once all literals here are typed, a repeated one is treated as input for the
  // slot.
  if (begin + literals_typed_ < end && static_cast<uint8_t>(picture[static_cast<std::size_t>(begin + literals_typed_)]) == ch) {
    ++literals_typed_;
    return true;
  }
  // Typed early, inside a group of slots (a one-digit month and its '/'): on past the
  // next literal, unless the slot here takes the character.
  if (here == 0 || here >= n || begin != end || Accepts(f, slots[static_cast<std::size_t>(here)], ch)) return false;
  // With '1' typed under "mm/dd/yy" the position is 1; '/' is refused by the second month slot, so
  // the cursor jumps to position 2 and the skipped slot stays blank. Only the nearest group of
  // literals is tried, and only its first character.
  for (int p = here + 1; p <= n; ++p) {
    const auto [next_begin, next_end] = literals_before(p);
    if (next_begin == next_end) continue;
    if (static_cast<uint8_t>(picture[static_cast<std::size_t>(next_begin)]) != ch) return false;
    pos_ = p;
    literals_typed_ = 1;
    return true;
  }
  return false;
}

void EntryForm::TypeChar(uint8_t ch) {
  Field& f = fields_[static_cast<std::size_t>(current_)];
  const auto slots = Editable(f);
  const int n = static_cast<int>(slots.size());
  if (TypeLiteral(f, slots, ch)) return;
  if (pos_ >= n) {
    // Reached when End has put the cursor behind a full line; typing up to the end already moves
    // to the next line further down.
    if (f.kind == FieldKind::kLines && line_ + 1 < f.lines) {
      ++line_;
      pos_ = 0;
    } else {
      ReportError(kWarningFieldFull, "Field is full");
      return;
    }
  }
  if (!Accepts(f, slots[static_cast<std::size_t>(pos_)], ch)) {
    ReportError(kWarningBadChar, "Character not allowed here");
    return;
  }
  if (f.kind == FieldKind::kTime) {
    const char p = f.picture[static_cast<std::size_t>(slots[static_cast<std::size_t>(pos_)])];
    // The case follows the picture, not the key: 'P' typed under "te" is kept as 'p'.
    if (p == 't' || p == 'e') ch = static_cast<uint8_t>(std::tolower(ch));
    if (p == 'T' || p == 'E') ch = static_cast<uint8_t>(std::toupper(ch));
  }
  std::string& s = f.shown[static_cast<std::size_t>(line_)];
  // Inserting shifts the rest of the line one slot right. The last slot must be blank, or its
  // character would be lost, and the whole shift is checked before anything is moved, so a refusal
  // leaves the text as it was. Under "xx99", "AB1 " refuses an insert at the start because B would
  // land on a '9'.
  if (insert_) {
    if (s[static_cast<std::size_t>(slots[static_cast<std::size_t>(n - 1)])] != ' ') {
      ReportError(kWarningFieldFull, "Field is full");
      return;
    }
    for (int i = n - 1; i > pos_; --i) {
      const uint8_t moved = static_cast<uint8_t>(s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i - 1)])]);
      if (!Accepts(f, slots[static_cast<std::size_t>(i)], moved)) {
        ReportError(kWarningBadChar, "Character not allowed here");
        return;
      }
    }
    for (int i = n - 1; i > pos_; --i)
      s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])] = s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i - 1)])];
  }
  s[static_cast<std::size_t>(slots[static_cast<std::size_t>(pos_)])] = static_cast<char>(ch);
  // "am" and "pm" are typed as A or P alone: the M follows by itself.
  if (f.kind == FieldKind::kTime && pos_ + 1 < n && ch != ' ') {
    const std::size_t here = static_cast<std::size_t>(slots[static_cast<std::size_t>(pos_)]);
    const std::size_t next = static_cast<std::size_t>(slots[static_cast<std::size_t>(pos_ + 1)]);
    if ((f.picture[here] == 't' || f.picture[here] == 'T') && (f.picture[next] == 'e' || f.picture[next] == 'E') && s[next] == ' ')
      s[next] = f.picture[next] == 'e' ? 'm' : 'M';
  }
  f.changed = true;
  // The count belongs to the literals before the old position, so it restarts when the cursor
  // moves on.
  literals_typed_ = 0;
  ++pos_;
  // On the last line the position stays one past the end, so the next character reports a full
  // field instead of overwriting the last slot.
  if (pos_ >= n && f.kind == FieldKind::kLines && line_ + 1 < f.lines) {
    ++line_;
    pos_ = 0;
  }
  DrawField(current_);
}

// Closes the gap within the current line only; later lines do not move up. A character its new
// slot refuses is dropped and leaves a blank: deleting the first character of "12A" under "99x"
// gives "2  ".
void EntryForm::DeleteAt(int pos) {
  Field& f = fields_[static_cast<std::size_t>(current_)];
  const auto slots = Editable(f);
  const int n = static_cast<int>(slots.size());
  if (pos < 0 || pos >= n) return;
  std::string& s = f.shown[static_cast<std::size_t>(line_)];
  // Characters move left only into slots that take them (a letter never lands on a '9').
  for (int i = pos; i < n - 1; ++i) {
    const uint8_t next = static_cast<uint8_t>(s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i + 1)])]);
    s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])] = Accepts(f, slots[static_cast<std::size_t>(i)], next) ? static_cast<char>(next) : ' ';
  }
  s[static_cast<std::size_t>(slots[static_cast<std::size_t>(n - 1)])] = ' ';
  f.changed = true;
  DrawField(current_);
}

// The order matters: a refused value stops the move before anything changes, and the after hook
// runs once the record holds the new value but while the old field is still current. The before
// hook runs last, with the target current and drawn. The target may be the current field, as when
// a one-field form wraps; it is then stored and both hooks run.
bool EntryForm::MoveToField(int target) {
  Field& f = fields_[static_cast<std::size_t>(current_)];
  if (const int refused = Validate(f); refused != 0) {
    ReportError(refused, refused == kWarningBadDate ? "Invalid date" : "Invalid time");
    return false;
  }
  Store(f);
  const int left = current_;
  if (after_) after_(*this, left);
  current_ = target;
  line_ = 0;
  pos_ = 0;
  literals_typed_ = 0;
  DrawField(left);
  DrawField(current_);
  if (before_) before_(*this, current_);
  return true;
}

bool EntryForm::Finish(Command command) {
  Field& f = fields_[static_cast<std::size_t>(current_)];
  // Quitting skips validation, so a bad date cannot hold the user in the form. Fields left earlier
  // are already in the record and stay stored; the after hook runs in either case.
  if (command != kCmdQuit) {
    if (const int refused = Validate(f); refused != 0) {
      ReportError(refused, refused == kWarningBadDate ? "Invalid date" : "Invalid time");
      return false;
    }
    Store(f);
  }
  if (after_) after_(*this, current_);
  SetLastCommand(command);
  HideCursor();
  return true;
}

void EntryForm::ClickAt(int screen_row, int screen_col) {
  for (int i = 0; i < FieldCount(); ++i) {
    const Field& f = fields_[static_cast<std::size_t>(i)];
    const int top = Interior().top + f.at.row - 1, left = Interior().left + f.at.col - 1;
    const int width = static_cast<int>(f.picture.size());
    if (screen_row < top || screen_row >= top + f.lines || screen_col < left || screen_col >= left + width) continue;
    // A refused move leaves the cursor where it was. The line and position are set after the move
    // because MoveToField resets both.
    if (i != current_ && !MoveToField(i)) return;
    line_ = screen_row - top;
    const auto slots = Editable(f);
    // Picks the first slot at or right of the click, or the last slot if there is none. A click on
    // the first '/' of "mm/dd/yy" (offset 2) lands on position 2, the day's first digit.
    pos_ = 0;
    while (pos_ + 1 < static_cast<int>(slots.size()) && slots[static_cast<std::size_t>(pos_)] < screen_col - left) ++pos_;
    return;
  }
}

void EntryForm::Process() {
  // Set first so that the early returns below leave kCmdError as the result; Finish replaces it
  // when editing ends normally.
  SetLastCommand(kCmdError);
  if (!Ok() || Error() != 0) return;
  if (fields_.empty()) {
    ReportError(kErrorNoFields, "Form has no fields");
    return;
  }
  if (!Shown()) Show();
  else RedrawFields();
  current_ = std::clamp(current_, 0, FieldCount() - 1);
  DrawField(current_);
  if (before_) before_(*this, current_);
  const int last = FieldCount() - 1;
  for (;;) {
    Field& f = fields_[static_cast<std::size_t>(current_)];
    const int n = static_cast<int>(Editable(f).size());
    pos_ = std::clamp(pos_, 0, n);
    PlaceCursor();
    const CommandInput in = ReadCommand();
    // Typed literals count only as an unbroken run of characters; any other command starts the
    // count again.
    if (in.command != kCmdChar) literals_typed_ = 0;
    // Past the end of a full field the cursor shows on its last slot, and works from there.
    const int cursor = std::max(0, std::min(pos_, n - 1));
    switch (in.command) {
      case kCmdChar: TypeChar(KeyChar(in.key)); break;
      // From past the end of a six-slot field (position 6) the cursor shows on slot 5, so Left
      // goes to 4. Right stops at the last slot; typing and End can go one beyond it.
      case kCmdLeft: if (cursor > 0) pos_ = cursor - 1; break;
      case kCmdRight: if (pos_ < n - 1) ++pos_; break;
      case kCmdHome: pos_ = 0; break;
      case kCmdEnd: pos_ = LastUsed(f, line_); break;
      case kCmdWordLeft: {
        const auto slots = Editable(f);
        const std::string& s = f.shown[static_cast<std::size_t>(line_)];
        auto at = [&](int i) { return s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])]; };
        // The first step back makes the index valid when the cursor is past the end, and gets off
        // the start of a word. From the end of "AB CD" (position 5) it goes to 4, then to 3, the
        // start of "CD".
        if (pos_ > 0) --pos_;
        while (pos_ > 0 && at(pos_) == ' ') --pos_;
        while (pos_ > 0 && at(pos_ - 1) != ' ') --pos_;
        break;
      }
      case kCmdWordRight: {
        const auto slots = Editable(f);
        const std::string& s = f.shown[static_cast<std::size_t>(line_)];
        auto at = [&](int i) { return s[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])]; };
        while (pos_ < n - 1 && at(pos_) != ' ') ++pos_;
        while (pos_ < n - 1 && at(pos_) == ' ') ++pos_;
        break;
      }
      // At the start of a later line, Backspace only moves to the end of the line above, without
      // deleting or joining anything.
      case kCmdBackspace:
        if (pos_ > 0) DeleteAt(--pos_);
        else if (f.kind == FieldKind::kLines && line_ > 0) pos_ = std::min(LastUsed(f, --line_), n - 1);
        break;
      case kCmdDelete:
        pos_ = cursor;
        DeleteAt(pos_);
        break;
      case kCmdInsert: insert_ = !insert_; break;
      case kCmdClearField:
        for (auto& s : f.shown) s = BlankShown(f);
        // Marks the blank as an edit, so leaving the field writes it to the record.
        f.changed = true;
        line_ = 0;
        pos_ = 0;
        DrawField(current_);
        break;
      case kCmdClearToEnd: {
        const auto slots = Editable(f);
        pos_ = cursor;
        for (int i = pos_; i < n; ++i) f.shown[static_cast<std::size_t>(line_)][static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])] = ' ';
        f.changed = true;
        DrawField(current_);
        break;
      }
      case kCmdRestoreField:
        // Goes back to the value last stored in the record and clears the changed flag, so leaving
        // the field afterwards writes nothing.
        Load(f);
        pos_ = 0;
        line_ = 0;
        DrawField(current_);
        break;
      case kCmdUp:
        if (f.kind == FieldKind::kLines && line_ > 0) --line_;
        else if (current_ > 0) MoveToField(current_ - 1);
        else if (wrap_) MoveToField(last);
        break;
      case kCmdSelect:
        // Enter on a nested field ends the form only if the value passes; otherwise editing goes
        // on in the same field.
        if (f.kind == FieldKind::kNested) {
          if (Finish(kCmdNested)) return;
          break;
        }
        if (f.kind == FieldKind::kLines && line_ + 1 < f.lines) {
          ++line_;
          pos_ = 0;
          break;
        }
        [[fallthrough]];
      case kCmdDown:
        // Down keeps the position within the line, while Enter above starts the next line at its
        // beginning.
        if (in.command == kCmdDown && f.kind == FieldKind::kLines && line_ + 1 < f.lines) {
          ++line_;
          break;
        }
        [[fallthrough]];
      case kCmdNextField:
        // On the last field without wrap, Enter ends the form, while Down and the next-field
        // command do nothing.
        if (current_ < last) MoveToField(current_ + 1);
        else if (wrap_) MoveToField(0);
        else if (in.command == kCmdSelect && Finish(kCmdSelect)) return;
        break;
      case kCmdPrevField:
        if (current_ > 0) MoveToField(current_ - 1);
        else if (wrap_) MoveToField(last);
        break;
      case kCmdFirst: if (current_ != 0) MoveToField(0); break;
      case kCmdLast: if (current_ != last) MoveToField(last); break;
      case kCmdMouse: ClickAt(in.mouse.row, in.mouse.col); break;
      case kCmdQuit:
        // The result needs no check, as Finish cannot refuse kCmdQuit.
        Finish(kCmdQuit);
        return;
      case kCmdSave:
      case kCmdNested:
        if (Finish(in.command)) return;
        break;
      default:
        // User commands end the form like a save, with validation and storing first. A lower
        // command without a case of its own is ignored.
        if (in.command >= kCmdUser0 && Finish(in.command)) return;
        break;
    }
  }
}

}  // namespace velmora::kit
