// The import's file of rows, written as velmora-db export writes calls and read as
// velmora-db import reads them, so that every engine imports the same bytes through the
// same parsing.
#include <cstring>
#include <fstream>
#include <vector>

#include "bench/peers.h"
#include "tools/velmora-db/csv.h"
#include "tools/velmora-db/record_rows.h"

namespace velmora::bench {

namespace {
constexpr int32_t kSecondsPerDay = 24 * 60 * 60;
}  // namespace

bool WriteImportRows(const Plan& plan, std::string& error) {
  std::ofstream out(plan.csv_file, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot write " + plan.csv_file;
    return false;
  }
  const db::RecordLayout& layout = db::PatientLayout();
  db::WriteCsvRow(out, db::HeaderRow(layout));
  records::PatientRecord record{};
  std::string bytes(sizeof record, '\0');
  std::vector<std::string> warnings;
  for (int64_t id = 0; id < plan.calls; ++id) {
    MakeCall(id, plan.calls, record);
    // Set after MakeCall, which fills the record, so that this time is the one written: id 86399
    // keeps 86399, id 86400 starts again at 0.
    record.CallTime = static_cast<int32_t>(id % kSecondsPerDay);
    std::memcpy(bytes.data(), &record, sizeof record);
    const std::vector<std::string> row = db::RecordToRow(layout, bytes, warnings);
    if (!warnings.empty()) {
      error = "call " + std::to_string(id) + " does not make a row: " + warnings.front();
      return false;
    }
    db::WriteCsvRow(out, row);
  }
  // Row writes are not checked one by one: a failed stream stays failed, and flushing first brings
  // out errors still waiting in the buffer.
  out.flush();
  if (!out) error = "cannot write " + plan.csv_file + " to its end";
  return static_cast<bool>(out);
}

// The reader is built on `in`, so `in` must stay declared before it. Open fills order from the
// header, and Next uses it for every row.
struct ImportRowReader::State {
  std::ifstream in;
  db::CsvReader reader{in};
  db::CsvRow row;
  std::vector<size_t> order;
  std::string bytes;
};

ImportRowReader::ImportRowReader() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, because unique_ptr needs the whole type to delete it.
ImportRowReader::~ImportRowReader() = default;

bool ImportRowReader::Open(const std::string& path, std::string& error) {
  state_->in.open(path, std::ios::binary);
  if (!state_->in || !state_->reader.Next(state_->row)) {
    error = "cannot read " + path;
    return false;
  }
  return db::MatchHeader(db::PatientLayout(), state_->row.fields, state_->order, error);
}

// The end of the file returns false and leaves error alone, so a caller passes an empty error and
// tells the end from a bad row by whether it is still empty.
bool ImportRowReader::Next(records::PatientRecord& record, std::string& error) {
  if (!state_->reader.Next(state_->row)) return false;
  if (!state_->row.Sound()) {
    error = "line " + std::to_string(state_->row.line) + ": " + state_->row.problem;
    return false;
  }
  if (!db::RowToRecord(db::PatientLayout(), state_->order, state_->row.fields, state_->bytes, error) ||
      state_->bytes.size() != sizeof record) {
    // The line prefix keeps error from being empty even when only the size test failed, a test
    // that also protects the memcpy below.
    error = "line " + std::to_string(state_->row.line) + ": " + error;
    return false;
  }
  std::memcpy(&record, state_->bytes.data(), sizeof record);
  return true;
}

}  // namespace velmora::bench
