// CSV files as velmora-db exports and imports them (RFC 4180): rows of fields
// separated by commas, fields holding a comma, a quote or a line break written in
// double quotes with quotes doubled, rows ended by CR LF (LF alone accepted on reading).
// The reader takes any bytes: a malformed row is a row with a problem, never a crash,
// and no field or row grows past the reader's limits however long the input is.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

struct CsvRow {
  int64_t line = 0;                 // line of the file on which the row starts, from 1
  int64_t last_line = 0;            // line on which it ends (a quoted field may span lines)
  std::vector<std::string> fields;  // quotes undone; bytes as in the file
  std::string problem;              // why the row cannot be taken as it is; empty when sound
  int problem_field = -1;           // the field (from 0) the problem is in, -1 for the row
  bool Sound() const { return problem.empty(); }
};

struct CsvLimits {
  size_t max_field_bytes = 64 * 1024;  // a longer field is cut here and the row gets a problem
  size_t max_fields = 1000;            // fields past this are dropped and the row gets a problem
};

// Reads rows one at a time. Blank lines between rows are passed over. A UTF-8 byte-order
// mark at the very start is dropped (spreadsheets write one).
class CsvReader {
 public:
  explicit CsvReader(std::istream& in, CsvLimits limits = {});

  // The next row, or false at the end of the input.
  bool Next(CsvRow& row);

  // True once a quoted field ran to the end of the input: everything after its opening
  // quote was swallowed into it, so no row from there on can be trusted.
  bool Unterminated() const { return unterminated_; }

 private:
  int Get();
  int Peek();
  void AddByte(std::string& field, CsvRow& row, char byte);
  void Problem(CsvRow& row, int field, std::string reason);

  std::istream& in_;
  CsvLimits limits_;
  int64_t line_ = 1;
  bool started_ = false;
  bool unterminated_ = false;
};

// The spreadsheet-safe form, for a file that is to be opened in a spreadsheet: a field
// that begins with =, + , - or @ would be taken there for a formula and run, so it is
// written after a single quote ('), which spreadsheets take for "text follows". A field
// that begins with a quote already gets one more, so that reading drops exactly one
// leading quote from every field that has one and gives back every field as it was.
bool BeginsLikeFormula(std::string_view field);
std::string SpreadsheetSafe(std::string_view field);
std::string FromSpreadsheetSafe(std::string_view field);

// A field as written in a file: quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view text);
// Writes the fields as one row ended by CR LF.
void WriteCsvRow(std::ostream& out, const std::vector<std::string>& fields);

}  // namespace velmora::db
