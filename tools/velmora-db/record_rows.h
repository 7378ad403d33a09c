// The patient and pharmacy records as CSV rows: the column of each field, in the order
// of the record, and the conversion both ways. A record goes out as stored (text
// through text_codec.h, multi-line fields as their lines joined by LF without trailing
// empty lines, CallTime as hh:mm:ss); a row comes in only when every field fits the
// record as it is. Nothing is cut to fit: a row that does not fit is refused with why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::db {

enum class FieldKind { kText, kDate, kTime, kLines };

struct Column {
  const char* name;
  FieldKind kind;
  size_t offset;     // in the record's bytes
  size_t max;        // characters of a line (kText, kDate, kLines)
  size_t lines = 1;  // kLines: lines of the field
};

struct RecordLayout {
  const char* noun;                 // "call", "pharmacy"
  size_t record_length;
  std::vector<Column> columns;      // in the record's order
};

const RecordLayout& PatientLayout();
const RecordLayout& PharmacyLayout();

// The header row: the column names in the record's order.
std::vector<std::string> HeaderRow(const RecordLayout& layout);

// The row of a record's bytes. Each field that would not come back as stored (a length
// byte past its field, a time outside one day, a date or text an import refuses) adds
// a line to `warnings`, naming the field.
std::vector<std::string> RecordToRow(const RecordLayout& layout, const std::string& record,
                                     std::vector<std::string>& warnings);

// Maps a file's header to the layout's columns: `order[i]` is the column of field i.
// False with `reason` for an unknown, repeated or missing column.
bool MatchHeader(const RecordLayout& layout, const std::vector<std::string>& header, std::vector<size_t>& order,
                 std::string& reason);

// The record a row stands for (DeletedLink 0, unused bytes 0), or false with `reason`
// ("Comments: has 5 lines, more than its 4").
bool RowToRecord(const RecordLayout& layout, const std::vector<size_t>& order, const std::vector<std::string>& row,
                 std::string& record, std::string& reason);

// The record with every byte that is not significant (past a string's length) zeroed
// and lengths past their fields cut to them, so that two records compare by content.
std::string SignificantBytes(const RecordLayout& layout, const std::string& record);

}  // namespace velmora::db
