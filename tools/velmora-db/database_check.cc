/*
 * Judges whether a database is sound and puts the verdict, with an exit code, into a report.
 * CheckDatabase opens the files for reading and has the store check their structure; only if that
 * is clean, and the index count and record length fit the layout, does CheckRecordKeys compare
 * records with indexes. It loads each index into a map by record number, then walks the slots and
 * strikes off the entries it has dealt with, so that those left over belong to no slot it could
 * settle. Findings gather as text lines, which PrintReport and PrintCopyReport write out.
 */
#include "tools/velmora-db/database_check.h"

#include <iostream>
#include <algorithm>
#include <map>

#include "kit/datetime.h"
#include "store/filesets.h"
#include "store/integrity.h"
#include "tools/velmora-db/progress.h"
#include "tools/velmora-db/text_codec.h"

namespace velmora::db {
namespace {

// A key as it reads in a report: whole (keys are at most 30 bytes), any byte that is
// not printable ASCII as \xHH.
std::string ShownKey(std::string_view key) { return Quoted(key, key.size()); }

// Every entry of index k by record number. The walk is bounded by the entry count the
// index's header gives, so that no damage can make it go round for ever.
std::map<store::RecordNumber, std::vector<std::string>> EntriesOf(store::FileSet fs, store::KeyNumber k,
                                                                  std::vector<std::string>& problems) {
  std::map<store::RecordNumber, std::vector<std::string>> entries;
  const int64_t limit = static_cast<int64_t>(store::EntryCount(fs, k)) + 1;
  std::string key;
  store::RecordNumber n = 0;
  store::Status walk = store::SearchKey(fs, k, n, key);
  for (int64_t walked = 0; walk.ok(); ++walked) {
    if (walked >= limit) {
      problems.push_back("index " + std::to_string(k) + ": holds more entries than its header counts");
      break;
    }
    // A list for each record, because a damaged index may name one record several times, and the
    // caller has to count that.
    entries[n].push_back(key);
    walk = store::NextKey(fs, k, n, key);
  }
  // Three endings add nothing here: the end of the index, a search that found no key to start
  // from, and a status still ok, which is left when the limit above broke the loop and has already
  // been reported.
  if (walk.code() != store::kEndOfIndex && walk.code() != store::kNoKeyAtOrAbove && !walk.ok())
    problems.push_back("index " + std::to_string(k) + ": cannot be walked: status " + std::to_string(walk.code()) +
                       " (" + store::StatusMeaning(walk.code()) + ")");
  // After a failed walk this holds the entries read so far, so keys beyond the break are reported
  // as missing too.
  return entries;
}

}  // namespace

// The file's record length and index count must match db.layout and db.key_count, because fields
// are read at the layout's offsets and db.key is asked for every index of the file; CheckDatabase
// tests this first. newest_call may be null; otherwise it gets the latest readable date of the
// records in use, or -1 if there is none.
std::vector<std::string> CheckRecordKeys(store::FileSet fs, const DatabaseInfo& db, bool progress,
                                         int32_t* newest_call) {
  std::vector<std::string> problems;
  const Column* date_column = nullptr;
  // With more than one date column, the last one counts.
  for (const Column& column : db.layout.columns) {
    if (column.kind == FieldKind::kDate) date_column = &column;
  }
  if (newest_call != nullptr) *newest_call = -1;
  const int keys = store::KeyCount(fs);
  std::vector<std::map<store::RecordNumber, std::vector<std::string>>> entries;
  for (int k = 1; k <= keys; ++k) entries.push_back(EntriesOf(fs, static_cast<store::KeyNumber>(k), problems));

  const int32_t slots = store::SlotCount(fs);
  Progress bar(std::string("checking ") + db.plural, progress ? slots : 0);
  std::string record(static_cast<size_t>(store::RecordLength(fs)), '\0');
  for (store::RecordNumber n = 1; n <= slots; ++n) {
    if (progress) bar.Update(n);
    if (const store::Status read = store::GetRecord(fs, n, record.data()); !read.ok()) {
      problems.push_back("record " + std::to_string(n) + ": cannot be read: status " + std::to_string(read.code()) +
                         " (" + store::StatusMeaning(read.code()) + ")");
      continue;
    }
    const bool in_use = store::SlotInUse(record.data());
    if (in_use && newest_call != nullptr && date_column != nullptr) {
      // The field is a length byte followed by its text. The length is read as unsigned and capped
      // at the column's maximum, so a damaged byte of 200 in a field of 8 takes 8 characters and
      // does not run into the next field.
      const auto length = std::min<size_t>(static_cast<unsigned char>(record[date_column->offset]), date_column->max);
      const auto day = kit::DateValue(std::string_view(record).substr(date_column->offset + 1, length), "mm/dd/yy");
      // A date that does not parse is passed over here and is not reported as a problem.
      if (day && *day > *newest_call) *newest_call = *day;
    }
    for (int k = 1; k <= keys; ++k) {
      auto& index = entries[static_cast<size_t>(k - 1)];
      const auto found = index.find(n);
      const std::string where = "index " + std::to_string(k) + ": ";
      if (!in_use) {
        if (found != index.end())
          for (const std::string& key : found->second)
            problems.push_back(where + "entry " + ShownKey(key) + " points to free slot " + std::to_string(n));
      } else {
        // The key is worked out afresh from the record, so the record is the measure and the index
        // is what gets tested against it.
        const std::string expected = db.key(record, static_cast<store::KeyNumber>(k));
        int matching = 0;
        if (found != index.end()) {
          for (const std::string& key : found->second) {
            if (key == expected) {
              ++matching;
            } else {
              problems.push_back(where + "entry " + ShownKey(key) + " points to record " + std::to_string(n) +
                                 ", whose key is " + ShownKey(expected));
            }
          }
        }
        // One wrong entry can give two lines: if record 5 has the key A but its only entry says B,
        // B is reported as pointing to the wrong key and A as missing.
        if (matching == 0)
          problems.push_back("record " + std::to_string(n) + ": its key " + ShownKey(expected) + " is missing from index " +
                             std::to_string(k));
        if (matching > 1)
          problems.push_back(where + "holds record " + std::to_string(n) + "'s key " + std::to_string(matching) +
                             " times");
      }
      // Settled entries must go, or the loop after the walk would report them again.
      if (found != index.end()) index.erase(found);
    }
  }
  // What remains has a record number outside 1 to slots, or belongs to a record that could not be
  // read and was skipped before its entries were struck off.
  for (int k = 1; k <= keys; ++k) {
    for (const auto& [n, keys_of_n] : entries[static_cast<size_t>(k - 1)])
      for (const std::string& key : keys_of_n)
        problems.push_back("index " + std::to_string(k) + ": entry " + ShownKey(key) + " points to record " +
                           std::to_string(n) + ", which the data file does not hold");
  }
  return problems;
}

DatabaseReport CheckDatabase(const DatabaseInfo& db, const std::string& name, bool progress) {
  DatabaseReport report;
  store::FileSet fs = nullptr;
  std::string message;
  const OpenOutcome opened = OpenForReading(db, name, fs, message, &report.advice);
  if (opened != OpenOutcome::kOpen) {
    // Damaged files and an unfinished change count as 1, any other failure to open as 2.
    const bool needs_repair = opened == OpenOutcome::kDamaged || opened == OpenOutcome::kUnfinished;
    report.exit_code = needs_repair ? 1 : 2;
    report.summary = (opened == OpenOutcome::kDamaged ? "damaged: " : "") + message;
    return report;
  }
  // This is a note, not a problem: it leaves the summary at clean but still raises the exit code
  // to 1 below.
  if (records::SaveFileOf(name) == records::SaveFile::kBesideDatabase) {
    const std::string save = store::ForceExtension(name, "SAV");
    report.notes.push_back(save + ": the save file of an earlier rebuild lies beside this database; a rebuild now "
                           "would start again from " + save + " and keep this database aside in a folder of its "
                           "own. If the records in " + save + " are not wanted, move it away");
  }
  const store::IntegrityReport structure = store::CheckFileSet(fs);
  report.problems = structure.problems;
  // Tested before the structure's verdict, because even files that are sound in themselves cannot
  // be compared record by record under a layout that is not theirs.
  if (store::KeyCount(fs) != db.key_count || store::RecordLength(fs) != static_cast<int32_t>(db.layout.record_length)) {
    report.problems.push_back("holds " + std::to_string(store::KeyCount(fs)) + " indexes of records of " +
                              std::to_string(store::RecordLength(fs)) + " bytes, where the " + db.title + " has " +
                              std::to_string(db.key_count) + " of " + std::to_string(db.layout.record_length));
  } else if (structure.Clean()) {
    for (std::string& line : CheckRecordKeys(fs, db, progress, &report.newest_call))
      report.problems.push_back(std::move(line));
  } else {
    // This line counts as a problem itself: two structural problems make the summary say 3.
    report.problems.push_back("the records were not checked against the indexes: the files are damaged");
  }
  // Has to be read before the file set is closed; structure is a separate report and can still be
  // used afterwards.
  report.records = store::UsedRecords(fs);
  store::CloseFileSet(fs);
  if (report.problems.empty()) {
    report.summary = "clean, " + Counted(report.records, db) + ", " +
                     std::to_string(structure.entries) + " index entries";
    if (!report.notes.empty()) {
      report.exit_code = 1;
      report.summary += "; but see the line above about the file beside it";
    }
  } else {
    report.exit_code = 1;
    report.summary = "damaged, " + std::to_string(report.problems.size()) + " problem" +
                     (report.problems.size() == 1 ? "" : "s") + " found";
    // Replaces whatever advice OpenForReading gave.
    report.advice = std::string("repair it with: velmora-db rebuild ") + db.word;
  }
  return report;
}

// The order matters: the notes come right before the summary, which may refer to "the line above".
void PrintReport(const DatabaseInfo& db, const DatabaseReport& report) {
  for (const std::string& line : report.problems) std::cout << db.file_name << ": " << line << '\n';
  for (const std::string& line : report.notes) std::cout << db.file_name << ": " << line << '\n';
  std::cout << db.file_name << ": " << report.summary << (report.advice.empty() ? "" : "; " + report.advice) << '\n'
            << std::flush;
}

// Prints in the same order under the caller's label, but leaves out the advice.
void PrintCopyReport(const std::string& label, const DatabaseReport& report) {
  for (const std::string& line : report.problems) std::cout << label << ": " << line << '\n';
  for (const std::string& line : report.notes) std::cout << label << ": " << line << '\n';
  std::cout << label << ": " << report.summary << '\n' << std::flush;
}

}  // namespace velmora::db
