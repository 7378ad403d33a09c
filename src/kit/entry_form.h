// Entry forms: prompts and fields at interior positions over a record's own bytes.
// A field edits a copy of its value shaped by its picture and writes it back to the
// record when the user leaves it; input the picture refuses, and a date or time that
// does not exist, is reported through the error hook (a warning: the form goes on,
// the value is not stored). Process ends with the command that ended editing; a form
// that cannot work (no fields) ends with kCmdError and keeps its error number.
//
// Pictures: 'x' any character, '9' a digit or a blank, anything else a literal (typed
// where it stands, the cursor moves past it). Date fields ("mm/dd/yy") take digits for
// m, d and y; time fields ("hh:mm te") take digits for h, m and s, A or P for t and M for e.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/command_window.h"

namespace velmora::kit {

// A record string: a length byte, then up to `capacity` CP437 characters.
class TextRef {
 public:
  TextRef(uint8_t* bytes, int capacity) : bytes_(bytes), capacity_(capacity) {}
  template <std::size_t N>
  TextRef(uint8_t (&bytes)[N]) : TextRef(bytes, static_cast<int>(N) - 1) {}  // NOLINT: implicit by design
  template <std::size_t N>
  TextRef(std::array<uint8_t, N>& bytes) : TextRef(bytes.data(), static_cast<int>(N) - 1) {}  // NOLINT
  // The text; a length byte beyond the capacity is read as the capacity.
  std::string Get() const;
  // Stores the text, cut to the capacity.
  void Set(std::string_view text) const;
  int Capacity() const { return capacity_; }

 private:
  uint8_t* bytes_;
  int capacity_;
};

// Record strings one after another (a multi-line field's lines).
struct LinesRef {
  uint8_t* first;
  int capacity;  // characters per line
  int count;     // lines
  template <std::size_t R, std::size_t N>
  LinesRef(uint8_t (&lines)[R][N])  // NOLINT: implicit by design
      : first(&lines[0][0]), capacity(static_cast<int>(N) - 1), count(static_cast<int>(R)) {}
  LinesRef(uint8_t* first_line, int line_capacity, int lines) : first(first_line), capacity(line_capacity), count(lines) {}
  TextRef Line(int i) const { return TextRef(first + static_cast<std::ptrdiff_t>(i) * (capacity + 1), capacity); }
};

// Field options (SetFieldOption; fields take the options in force when added).
// Store trimmed: a value is stored up to the last character typed (without the
// blanks and literals after it), so a field left blank is stored empty. With the option off the value is
// stored exactly as shown, at the picture's full length: a date field then always
// holds a text of exactly its picture's length ("  /  /  " when no date is given),
// which is the form a date key and a blank-date test rely on.
inline constexpr uint16_t kFieldStoreTrimmed = 0x2000;
inline constexpr uint16_t kFieldDefaults = kFieldStoreTrimmed;

inline constexpr int kStatusBadField = 1003;        // a field or prompt outside the interior
inline constexpr int kErrorNoFields = 2002;         // fatal: Process on a form without fields
inline constexpr int kWarningBadChar = 22001;       // a character the picture does not take
inline constexpr int kWarningBadDate = 22002;       // no such date
inline constexpr int kWarningBadTime = 22003;       // no such time
inline constexpr int kWarningTimeRange = 22004;     // a time outside the field's limits
inline constexpr int kWarningFieldFull = 22005;     // typing past the end of a field

// A position in the form's interior, row first, from 1.
struct At {
  int row, col;
};

enum class FieldKind : uint8_t { kText, kDate, kTime, kLines, kNested };

struct Field {
  FieldKind kind = FieldKind::kText;
  std::string prompt;
  At prompt_at{0, 0};
  At at{0, 0};
  std::string picture;  // one line's picture
  int lines = 1;
  int help = 0;
  uint16_t options = kFieldDefaults;
  std::optional<TextRef> text;   // text, date and nested fields
  std::optional<LinesRef> multi; // multi-line fields
  void* seconds = nullptr;       // time fields: an int32 (possibly unaligned)
  int32_t low = 0, high = 0;     // time limits; both 0 = none
  // What the user sees and edits, one string per line, each the picture's length.
  std::vector<std::string> shown;
  bool changed = false;
};

class EntryForm : public CommandWindow {
 public:
  using FieldHook = std::function<void(EntryForm& form, int field)>;

  EntryForm(Columns columns, Rows rows, const ColorSet& colors, uint16_t options, CommandProcessor& commands);

  // Fixed texts: a label in the prompt colour (or the pair given), a line of `length` characters.
  void AddLabel(At at, std::string_view cp437, std::optional<ColorPair> attr = std::nullopt);
  void AddLine(At at, int length, uint8_t ch, ColorPair attr);

  Field& AddTextField(std::string_view prompt, At prompt_at, At at, std::string_view picture, TextRef text, int help = 0);
  // A date over a text of exactly the picture's length (another stored length shows empty).
  Field& AddDateField(std::string_view prompt, At prompt_at, At at, std::string_view picture, TextRef text, int help = 0);
  // A time of day over an int32 of seconds since midnight; `low`..`high` limit it unless both are 0.
  Field& AddTimeField(std::string_view prompt, At prompt_at, At at, std::string_view picture, void* seconds,
                      int32_t low = 0, int32_t high = 0, int help = 0);
  // `width` characters on each of the record's lines, one picture character for all.
  Field& AddLinesField(std::string_view prompt, At prompt_at, At at, int width, LinesRef lines, char picture = 'x',
                       int help = 0);
  // A text field on which Enter ends processing with kCmdNested.
  Field& AddNestedField(std::string_view prompt, At prompt_at, At at, std::string_view picture, TextRef text, int help = 0);

  // Options for the fields added from now on.
  void SetFieldOption(uint16_t option, bool on);
  // Moving forward from the last field goes to the first, and back from the first to the last.
  void SetWrap(bool wrap) { wrap_ = wrap; }

  // Before a field is edited, and after it is left (stored or not).
  void SetBeforeField(FieldHook hook) { before_ = std::move(hook); }
  void SetAfterField(FieldHook hook) { after_ = std::move(hook); }

  // Edits the fields until a command ends editing: kCmdQuit (the field being edited is
  // not stored), kCmdSave, kCmdNested, a user command (200 and up), or kCmdSelect
  // forward from the last field when the form does not wrap. Fields are read afresh
  // from the record when processing starts.
  void Process() override;
  // Reads every field afresh from the record and draws it; the cursor stays where it was.
  void RedrawFields();
  // The field processing starts in (or moves to) next.
  void SetNextField(int field);
  int CurrentField() const { return current_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const Field& FieldAt(int i) const { return fields_[static_cast<std::size_t>(i)]; }
  bool InsertMode() const { return insert_; }

  void DrawContents() override;

 protected:
  int CurrentHelpNumber() const override;

 private:
  struct Label {
    At at;
    std::string text;
    std::optional<ColorPair> attr;
  };

  Field& Add(Field field);
  void Load(Field& f);
  // 0 when the shown value may be stored, else the warning that refuses it.
  int Validate(const Field& f) const;
  void Store(Field& f);
  void DrawField(int i);
  void PlaceCursor();
  // Leaves the current field for `target` (validating and storing); false when refused.
  bool MoveToField(int target);
  // Validates and stores the current field before the form ends with `command`.
  bool Finish(Command command);

  // Editing inside the current field.
  std::vector<int> Editable(const Field& f) const;
  bool Accepts(const Field& f, int picture_index, uint8_t ch) const;
  void TypeChar(uint8_t ch);
  // A typed literal of the picture moves past it (the number typed as it is written:
  // "(312) 555-0100", "01/05/93"); true when `ch` was taken so.
  bool TypeLiteral(const Field& f, const std::vector<int>& slots, uint8_t ch);
  void DeleteAt(int pos);
  int LastUsed(const Field& f, int line) const;
  void ClickAt(int screen_row, int screen_col);

  std::vector<Field> fields_;
  std::vector<Label> labels_;
  uint16_t field_options_ = kFieldDefaults;
  bool wrap_ = false;
  bool insert_ = false;
  int current_ = 0;
  int line_ = 0;  // line of the current field
  int pos_ = 0;   // index into the editable positions of that line (the count: past the end)
  int literals_typed_ = 0;  // of the literals just before the cursor, how many were typed
  FieldHook before_, after_;
};

}  // namespace velmora::kit
