/*
 * Turns a byte stream into rows, and rows back into text. Next takes bytes from the stream buffer
 * through Get and Peek, builds each field with AddByte under the limits, and notes a fault through
 * Problem without stopping, so a bad row is still read to its end and the next one starts where it
 * should. The line count carries over from call to call. WriteCsvRow goes the other way, quoting
 * through CsvField.
 */
#include "tools/velmora-db/csv.h"

#include <string>

namespace velmora::db {
namespace {

constexpr int kEnd = std::char_traits<char>::eof();

bool NeedsQuotes(std::string_view text) { return text.find_first_of(",\"\r\n") != std::string_view::npos; }

}  // namespace

CsvReader::CsvReader(std::istream& in, CsvLimits limits) : in_(in), limits_(limits) {}

int CsvReader::Get() {
  // A byte comes back as 0 to 255, so 0xFF in the input is never taken for kEnd.
  const int c = in_.rdbuf()->sbumpc();
  if (c == '\n') ++line_;
  return c;
}

int CsvReader::Peek() { return in_.rdbuf()->sgetc(); }

void CsvReader::Problem(CsvRow& row, int field, std::string reason) {
  if (!row.problem.empty()) return;  // the first problem is the one worth reading
  row.problem = std::move(reason);
  row.problem_field = field;
}

void CsvReader::AddByte(std::string& field, CsvRow& row, char byte) {
  if (field.size() < limits_.max_field_bytes) {
    field += byte;
  } else {
    // A field joins row.fields only when it ends, so the size is the index of the field being
    // built.
    Problem(row, static_cast<int>(row.fields.size()),
            "is longer than " + std::to_string(limits_.max_field_bytes) + " bytes");
  }
}

bool CsvReader::Next(CsvRow& row) {
  row = CsvRow{};
  if (!started_) {
    started_ = true;
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    for (int i = 0; i < 3 && Peek() == static_cast<unsigned char>(kByteOrderMark[i]); ++i) Get();
  }
  for (;;) {  // blank lines
    const int c = Peek();
    if (c == kEnd || unterminated_) return false;
    if (c == '\n') {
      Get();
    } else if (c == '\r' && in_.rdbuf()->snextc() == '\n') {
      Get();  // snextc consumed the CR; this takes the LF
    } else if (c == '\r') {
      in_.rdbuf()->sungetc();
      break;
    } else {
      break;
    }
  }
  row.line = line_;
  std::string field;
  bool at_field_start = true;
  const auto end_field = [&] {
    if (row.fields.size() < limits_.max_fields) {
      row.fields.push_back(std::move(field));
    } else {
      Problem(row, -1, "has more than " + std::to_string(limits_.max_fields) + " fields");
    }
    // The move leaves the string unspecified; clear makes it empty for the next field.
    field.clear();
    at_field_start = true;
  };
  for (;;) {
    int c = Get();
    if (at_field_start && c == '"') {
      at_field_start = false;
      const int64_t opened = line_;
      for (;;) {
        c = Get();
        if (c == kEnd) {
          unterminated_ = true;
          Problem(row, static_cast<int>(row.fields.size()),
                  "has a quote opened on line " + std::to_string(opened) + " that is never closed");
          end_field();
          return true;
        }
        if (c == '"') {
          // A second quote right after the first stands for one quote: "a""b" gives a"b. Anything
          // else after a quote closes the field.
          if (Peek() != '"') break;
          Get();
        }
        AddByte(field, row, static_cast<char>(c));
      }
      c = Get();
      bool reported = false;
      // This text is dropped, not added: "ab"cd,e gives the fields ab and e.
      while (c != ',' && c != '\n' && c != kEnd && !(c == '\r' && Peek() == '\n')) {
        if (!reported) Problem(row, static_cast<int>(row.fields.size()), "has text after its closing quote");
        reported = true;
        c = Get();
      }
    } else {
      at_field_start = false;
      // A CR ends the field only when an LF follows; alone it is data.
      while (c != ',' && c != '\n' && c != kEnd && !(c == '\r' && Peek() == '\n')) {
        if (c == '"') Problem(row, static_cast<int>(row.fields.size()), "has a quote but does not start with one");
        AddByte(field, row, static_cast<char>(c));
        c = Get();
      }
    }
    if (c == '\r') c = Get();  // the LF of CR LF
    end_field();
    if (c != ',') {
      row.last_line = c == '\n' ? line_ - 1 : line_;
      return true;
    }
  }
}

bool BeginsLikeFormula(std::string_view field) {
  return !field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos;
}

std::string SpreadsheetSafe(std::string_view field) {
  if (BeginsLikeFormula(field) || (!field.empty() && field.front() == '\'')) return "'" + std::string(field);
  return std::string(field);
}

std::string FromSpreadsheetSafe(std::string_view field) {
  if (!field.empty() && field.front() == '\'') field.remove_prefix(1);
  return std::string(field);
}

std::string CsvField(std::string_view text) {
  if (!NeedsQuotes(text)) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void WriteCsvRow(std::ostream& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << ',';
    out << CsvField(fields[i]);
  }
  out << "\r\n";
}

}  // namespace velmora::db
