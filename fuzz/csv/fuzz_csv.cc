// An import file of any bytes: the CSV reader and the conversion of its rows to calls
// and pharmacies never crash and keep within their limits, and every row they take in
// goes out again through the export's conversion, plain and in the spreadsheet-safe
// form, and comes back as the same record. Every field read goes through the
// spreadsheet-safe form and back unchanged, and that form never begins like a formula.
// The first byte chooses the database; the rest is the file.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/velmora-db/csv.h"
#include "tools/velmora-db/record_rows.h"

namespace {

using velmora::fuzz::Expect;
namespace db = velmora::db;

// Out through the export's conversion and its CSV, back through the reader and the
// import's conversion: the record must come back as it went out.
void ExpectRoundTrip(const db::RecordLayout& layout, const std::string& record, bool spreadsheet_safe) {
  std::vector<std::string> warnings;
  std::vector<std::string> row = db::RecordToRow(layout, record, warnings);
  Expect(warnings.empty(), "a record taken in by an import would not come back as stored");
  if (spreadsheet_safe) {
    for (std::string& field : row) field = db::SpreadsheetSafe(field);
  }
  std::ostringstream out;
  db::WriteCsvRow(out, row);
  std::istringstream in(out.str());
  db::CsvReader reader(in);
  db::CsvRow read;
  Expect(reader.Next(read) && read.Sound() && read.fields == row, "a written row does not read back");
  if (spreadsheet_safe) {
    for (std::string& field : read.fields) field = db::FromSpreadsheetSafe(field);
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < layout.columns.size(); ++i) order.push_back(i);
  std::string back, reason;
  Expect(db::RowToRecord(layout, order, read.fields, back, reason), "an exported row is refused by the import");
  Expect(back == record, "a record changed on its way out and back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const db::RecordLayout& layout = data[0] % 2 == 0 ? db::PatientLayout() : db::PharmacyLayout();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  db::CsvLimits limits;
  limits.max_field_bytes = 4096;
  limits.max_fields = 64;
  db::CsvReader reader(in, limits);
  db::CsvRow row;
  std::vector<size_t> order;
  std::string reason, record;
  bool header = true;
  while (reader.Next(row)) {
    Expect(row.fields.size() <= limits.max_fields, "a row grew past its field limit");
    for (const std::string& field : row.fields) {
      Expect(field.size() <= limits.max_field_bytes, "a field grew past its limit");
      const std::string safe = db::SpreadsheetSafe(field);
      Expect(!db::BeginsLikeFormula(safe), "a spreadsheet-safe field begins like a formula");
      Expect(db::FromSpreadsheetSafe(safe) == field, "a field changed through the spreadsheet-safe form");
    }
    if (header) {
      header = false;
      // A header that does not match still lets the rows be tried in the record's order.
      if (!row.Sound() || !db::MatchHeader(layout, row.fields, order, reason)) {
        order.clear();
        for (size_t i = 0; i < layout.columns.size(); ++i) order.push_back(i);
      }
      continue;
    }
    if (!row.Sound()) continue;
    if (db::RowToRecord(layout, order, row.fields, record, reason)) {
      Expect(record.size() == layout.record_length, "a record of the wrong length");
      ExpectRoundTrip(layout, record, false);
      ExpectRoundTrip(layout, record, true);
    } else {
      Expect(!reason.empty(), "a row refused without a reason");
    }
  }
  return 0;
}
