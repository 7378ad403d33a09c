/*
 * Converts records between their raw bytes and rows of UTF-8 strings, driven by a table of columns
 * that gives each field's name, kind, offset, width and line count. On the way in, MatchHeader
 * goes first, because the order it fills tells RowToRecord which column a field belongs to. On the
 * way out, RecordToRow decodes the columns and then feeds its own row back through RowToRecord,
 * comparing the result with SignificantBytes, so export warnings rest on the rules an import
 * applies. Failures come back as false with a reason, which the callers here prefix with the line
 * or column it concerns.
 */
#include "tools/velmora-db/record_rows.h"

#include <cstring>
#include <type_traits>

#include "kit/datetime.h"
#include "records/records.h"
#include "tools/velmora-db/text_codec.h"

namespace velmora::db {
namespace {

using records::PatientRecord;
using records::PharmacyRecord;

// Dates stay text in the record: the picture checks them and never reformats them.
constexpr const char* kDatePicture = "mm/dd/yy";
// A time of day runs from 0 to 86399, so 86400 itself is already out of range.
constexpr int32_t kSecondsPerDay = 86400;

// The column of a record field, its width and line count taken from the struct itself.
#define VELMORA_TEXT(Record, field, kind) \
  Column { #field, kind, offsetof(Record, field), decltype(Record::field)::kMax }
#define VELMORA_LINES(Record, field)                                                       \
  Column {                                                                                 \
    #field, FieldKind::kLines, offsetof(Record, field),                                    \
        std::remove_extent_t<decltype(Record::field)>::kMax, std::extent_v<decltype(Record::field)> \
  }

// Copies the bytes instead of casting the pointer, since a field of a packed record may not be
// aligned for int32_t. The caller must see that four bytes follow the offset.
int32_t Int32At(const std::string& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A stored string's text; `overlong` when its length byte points past its field.
std::string_view StoredText(const std::string& record, size_t offset, size_t max, bool* overlong = nullptr) {
  // Where char is signed, a length byte of 200 would read as -56 and then as a huge size_t; the
  // cast keeps it 200.
  const size_t length = static_cast<unsigned char>(record[offset]);
  if (overlong != nullptr) *overlong = length > max;
  // The text begins one byte after its length. With max 15, a length byte of 200 yields 15
  // characters, so the view never runs into the next field. It points into record and lasts only
  // as long as that string is unchanged.
  return std::string_view(record).substr(offset + 1, length > max ? max : length);
}

// Leaves the bytes behind the text as they were, so callers start from a zeroed record. The text
// must already fit its field; its size is not checked here.
void PutText(std::string& record, size_t offset, const std::string& text) {
  record[offset] = static_cast<char>(text.size());
  text.copy(record.data() + offset + 1, text.size());
}

// Measures the text after conversion, so the limit counts characters as the record stores them and
// not UTF-8 bytes. The reason is a phrase without a subject, for the callers to put a name in
// front.
bool LineToText(const Column& column, std::string_view value, std::string& text, std::string& reason) {
  if (!RecordTextFromUtf8(value, text, reason)) return false;
  if (text.size() > column.max) {
    reason = "is " + std::to_string(text.size()) + " characters long, more than its " + std::to_string(column.max);
    return false;
  }
  return true;
}

// Writes one value at its column's offset in a record that already has its full length. When a
// later line of a kLines field fails, the earlier ones are already written, so after false the
// record is only partly filled.
bool FieldToRecord(const Column& column, std::string_view value, std::string& record, std::string& reason) {
  std::string text;
  switch (column.kind) {
    case FieldKind::kText:
    case FieldKind::kDate:
      // Tested ahead of the date and the width, so a value with a break gets this reason even if
      // it would fail those too.
      if (value.find_first_of("\r\n") != std::string_view::npos) {
        reason = "holds a line break, but the field has one line";
        return false;
      }
      if (column.kind == FieldKind::kDate) {
        if (!RecordTextFromUtf8(value, text, reason)) return false;
        // An empty date skips the parsing and is stored as an empty string. Others must be real
        // days: 02/29/28 passes, 02/29/27 does not.
        if (!text.empty() && !kit::ParseDate(text, kDatePicture)) {
          reason = Quoted(value) + " is not a date mm/dd/yy";
          return false;
        }
      }
      if (!LineToText(column, value, text, reason)) return false;
      PutText(record, column.offset, text);
      return true;
    case FieldKind::kTime: {
      // The form with seconds is tried first, then the short one, so 23:59 becomes 23 * 3600 + 59
      // * 60 = 86340. An empty value matches neither and is refused, unlike an empty date.
      auto seconds = kit::ParseTime(value, "hh:mm:ss");
      if (!seconds) seconds = kit::ParseTime(value, "hh:mm");
      if (!seconds) {
        reason = Quoted(value) + " is not a time hh:mm:ss or hh:mm (24-hour)";
        return false;
      }
      std::memcpy(record.data() + column.offset, &*seconds, sizeof *seconds);
      return true;
    }
    case FieldKind::kLines: {
      std::vector<std::string_view> lines;
      std::string joined(value);
      // Erases the CR of each CR LF until none is left. A CR with no LF after it stays in its
      // line.
      for (size_t at; (at = joined.find("\r\n")) != std::string::npos;) joined.erase(at, 1);
      std::string_view rest = joined;
      // The piece after the last LF counts as a line too: an empty value is one empty line, and
      // "a\n" is two lines, both held against the limit. The views point into joined, which must
      // not change from here on.
      for (;;) {
        const size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      if (lines.size() > column.lines) {
        reason = "has " + std::to_string(lines.size()) + " lines, more than its " + std::to_string(column.lines);
        return false;
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!LineToText(column, lines[i], text, reason)) {
          if (lines.size() > 1) reason = "line " + std::to_string(i + 1) + " " + reason;
          return false;
        }
        // Each line takes its length byte plus max characters, so with max 25 the second line
        // starts 26 bytes into the field.
        PutText(record, column.offset + i * (column.max + 1), text);
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// Built on first use and then shared. The order of the entries sets the order of the CSV columns,
// while the offsets come from the struct, so moving an entry changes the file's header but not
// which bytes are read. CallTime is written out because it is a number and has no text width.
const RecordLayout& PatientLayout() {
  static const RecordLayout layout{
      "call",
      sizeof(PatientRecord),
      {
          VELMORA_TEXT(PatientRecord, LastName, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, FirstName, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, MiddleInitial, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, Address, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, City, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, State, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, Zip, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, HomePhone, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, WorkPhone, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, CallDate, FieldKind::kDate),
          Column{"CallTime", FieldKind::kTime, offsetof(PatientRecord, CallTime), 0},
          VELMORA_LINES(PatientRecord, Comments),
          VELMORA_LINES(PatientRecord, Rx1),
          VELMORA_LINES(PatientRecord, Rx2),
          VELMORA_LINES(PatientRecord, Rx3),
          VELMORA_TEXT(PatientRecord, PharmacyName, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, PharmacyAddress, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, PharmacyCity, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, PharmacyState, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, PharmacyZip, FieldKind::kText),
          VELMORA_TEXT(PatientRecord, PharmacyPhone, FieldKind::kText),
          VELMORA_LINES(PatientRecord, PharmacyComments),
      }};
  return layout;
}

const RecordLayout& PharmacyLayout() {
  static const RecordLayout layout{"pharmacy",
                                   sizeof(PharmacyRecord),
                                   {
                                       VELMORA_TEXT(PharmacyRecord, Name, FieldKind::kText),
                                       VELMORA_TEXT(PharmacyRecord, Address, FieldKind::kText),
                                       VELMORA_TEXT(PharmacyRecord, City, FieldKind::kText),
                                       VELMORA_TEXT(PharmacyRecord, State, FieldKind::kText),
                                       VELMORA_TEXT(PharmacyRecord, Zip, FieldKind::kText),
                                       VELMORA_TEXT(PharmacyRecord, Phone, FieldKind::kText),
                                   }};
  return layout;
}

#undef VELMORA_TEXT
#undef VELMORA_LINES

std::vector<std::string> HeaderRow(const RecordLayout& layout) {
  std::vector<std::string> names;
  for (const Column& c : layout.columns) names.emplace_back(c.name);
  return names;
}

std::vector<std::string> RecordToRow(const RecordLayout& layout, const std::string& record,
                                     std::vector<std::string>& warnings) {
  std::vector<std::string> row;
  // The caller's list may already hold warnings, so the check at the end compares against this
  // count and not against zero.
  const size_t warnings_before = warnings.size();
  for (const Column& c : layout.columns) {
    const auto warn = [&](const std::string& what) { warnings.push_back(std::string(c.name) + ": " + what); };
    switch (c.kind) {
      case FieldKind::kText:
      case FieldKind::kDate: {
        bool overlong = false;
        row.push_back(Utf8FromRecordText(StoredText(record, c.offset, c.max, &overlong)));
        if (overlong) warn("its length byte is past its " + std::to_string(c.max) + " characters; written cut to them");
        break;
      }
      case FieldKind::kTime: {
        const int32_t seconds = Int32At(record, c.offset);
        // 90000 or a negative number leaves an empty field, which keeps the row at its full number
        // of columns.
        if (seconds >= 0 && seconds < kSecondsPerDay) {
          row.push_back(kit::FormatTime(seconds, "hh:mm:ss"));
        } else {
          row.emplace_back();
          warn("holds " + std::to_string(seconds) + ", which is no time of day; written empty");
        }
        break;
      }
      case FieldKind::kLines: {
        std::vector<std::string> lines;
        bool any_overlong = false;
        for (size_t i = 0; i < c.lines; ++i) {
          bool overlong = false;
          lines.push_back(Utf8FromRecordText(StoredText(record, c.offset + i * (c.max + 1), c.max, &overlong)));
          any_overlong = any_overlong || overlong;
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        // Only trailing empty lines are gone by now; "first", "", "third", "" becomes
        // "first\n\nthird".
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
        row.push_back(std::move(joined));
        if (any_overlong) warn("a line's length byte is past its " + std::to_string(c.max) + " characters; written cut to them");
        break;
      }
    }
  }
  // The trip back runs only while this record has no warning, since a fault already named would
  // show up in it again. The row is in layout order, so field i is simply column i.
  if (warnings.size() == warnings_before) {
    std::vector<size_t> order;
    for (size_t i = 0; i < layout.columns.size(); ++i) order.push_back(i);
    std::string back, reason;
    if (!RowToRecord(layout, order, row, back, reason)) {
      warnings.push_back(reason + "; an import refuses it");
    } else if (back != SignificantBytes(layout, record)) {
      warnings.push_back("the record would not come back from this row as it is stored");
    }
  }
  return row;
}

// Names match exactly, case included. On success order holds each column index once; on failure it
// holds just what matched until then.
bool MatchHeader(const RecordLayout& layout, const std::vector<std::string>& header, std::vector<size_t>& order,
                 std::string& reason) {
  order.clear();
  std::vector<bool> seen(layout.columns.size(), false);
  for (const std::string& name : header) {
    // The column count stands for "not found", as valid indexes end one below it.
    size_t found = layout.columns.size();
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      if (name == layout.columns[i].name) found = i;
    }
    if (found == layout.columns.size()) {
      reason = "the column " + Quoted(name) + " is not a field of a " + layout.noun;
      return false;
    }
    if (seen[found]) {
      reason = "the column " + Quoted(name) + " appears twice";
      return false;
    }
    seen[found] = true;
    order.push_back(found);
  }
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (!seen[i]) {
      reason = std::string("the column \"") + layout.columns[i].name + "\" is missing";
      return false;
    }
  }
  return true;
}

bool RowToRecord(const RecordLayout& layout, const std::vector<size_t>& order, const std::vector<std::string>& row,
                 std::string& record, std::string& reason) {
  // Must come before the loop, which reads order[i] for each field of the row: a longer row would
  // index past its end.
  if (row.size() != order.size()) {
    reason = "has " + std::to_string(row.size()) + " fields where the header has " + std::to_string(order.size());
    return false;
  }
  // Bytes that no field writes stay zero, which the comparison in RecordToRow relies on.
  record.assign(layout.record_length, '\0');
  for (size_t i = 0; i < row.size(); ++i) {
    const Column& column = layout.columns[order[i]];
    if (!FieldToRecord(column, row[i], record, reason)) {
      reason = std::string(column.name) + ": " + reason;
      return false;
    }
  }
  return true;
}

// Rebuilds the record from its significant parts alone. Times are copied raw, so an impossible one
// such as 90000 stays as it is.
std::string SignificantBytes(const RecordLayout& layout, const std::string& record) {
  std::string out(layout.record_length, '\0');
  std::memcpy(out.data(), record.data(), 4);
  for (const Column& c : layout.columns) {
    if (c.kind == FieldKind::kTime) {
      std::memcpy(out.data() + c.offset, record.data() + c.offset, 4);
      continue;
    }
    for (size_t i = 0; i < c.lines; ++i) {
      const size_t at = c.offset + i * (c.max + 1);
      PutText(out, at, std::string(StoredText(record, at, c.max)));
    }
  }
  return out;
}

}  // namespace velmora::db
