// check, export, import and rebuild of the practice's databases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <iostream>
#include <sstream>

#include "maintenance/rebuild.h"
#include "records/records.h"
#include "store/filesets.h"
#include "store/format.h"
#include "tools/velmora-db/backup.h"
#include "tools/velmora-db/commands.h"
#include "tools/velmora-db/csv.h"
#include "tools/velmora-db/database_check.h"
#include "tools/velmora-db/export_file.h"
#include "tools/velmora-db/file_moves.h"
#include "tools/velmora-db/progress.h"
#include "tools/velmora-db/stop_signals.h"

namespace velmora::db {
namespace {

// Hands the code back so that a command can print and leave in one statement, "return
// Refuse(...)". The default 2 stands for work that could not be begun.
int Refuse(const std::string& message, int code = 2) {
  std::cerr << "velmora-db: " << message << '\n';
  return code;
}

// Each command calls this before it starts the store, so that none works on files an interrupted
// restore has left half replaced. `code` is set only when the answer is true.
bool RefusedForRestore(int& code) {
  std::string message;
  if (!RestoreInterrupted(message)) return false;
  code = Refuse(message);
  return true;
}

// The stream is buffered, so true means the text was accepted, not that it reached the disk; a
// late failure shows when the stream is flushed.
bool WriteText(std::FILE* out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

std::string RowText(const std::vector<std::string>& fields) {
  std::ostringstream row;
  WriteCsvRow(row, fields);
  return row.str();
}

// What the first pass over an import file found: the column order, the data rows, or
// why the whole file is refused.
struct ImportPlan {
  // Filled by MatchHeader and handed to RowToRecord for each row, so the file's columns need not
  // stand in the layout's order.
  std::vector<size_t> order;
  std::vector<std::string> header;
  // Counts unsound rows too, since it is the total for the progress bar and tells a file without
  // rows from one whose rows all failed.
  int64_t rows = 0;
  // Empty when the file may be imported.
  std::string refusal;
};

// Reads the whole file without touching the database, so that a bad header or an unclosed field
// refuses the import before a single row is stored. Other faulty rows are left for the second
// pass, which skips them one by one.
ImportPlan PlanImport(const DatabaseInfo& db, std::istream& in, const std::string& file, const StopSignals& stop) {
  ImportPlan plan;
  CsvReader reader(in);
  CsvRow row;
  if (!reader.Next(row)) {
    plan.refusal = file + " is empty: it has no header row";
    return plan;
  }
  if (!row.Sound()) {
    plan.refusal = file + ": line " + std::to_string(row.line) + ": the header row " + row.problem;
    return plan;
  }
  // MatchHeader leaves its reason in plan.refusal, and the file and line are then put in front of
  // it.
  if (!MatchHeader(db.layout, row.fields, plan.order, plan.refusal)) {
    plan.refusal = file + ": line " + std::to_string(row.line) + ": " + plan.refusal;
    return plan;
  }
  plan.header = row.fields;
  // A signal ends the loop with a partial count, so the caller has to look at the signal before it
  // uses the plan.
  while (reader.Next(row) && stop.Received() == 0) {
    ++plan.rows;
    // An unterminated field takes in the rest of the file, rows and all. Skipping it like any
    // other bad row would silently lose what follows, so the whole file is refused.
    if (reader.Unterminated()) {
      plan.refusal = file + ": line " + std::to_string(row.line) + ": a field " + row.problem +
                     ", so no row after it can be read";
      return plan;
    }
  }
  return plan;
}

// The line an import prints for a row it skips.
std::string RowProblem(const ImportPlan& plan, const CsvRow& row) {
  std::string where = "line " + std::to_string(row.line) + ": ";
  // problem_field counts from 0 and is negative when the fault belongs to no single field. Under a
  // header of 5 names, field index 1 is shown by the second name, while index 7 is shown as "field
  // 8".
  if (row.problem_field >= 0 && static_cast<size_t>(row.problem_field) < plan.header.size())
    where += plan.header[static_cast<size_t>(row.problem_field)] + ": ";
  else if (row.problem_field >= 0)
    where += "field " + std::to_string(row.problem_field + 1) + ": ";
  return where + row.problem;
}

std::string StatusText(store::Status status) {
  return "status " + std::to_string(status.code()) + " (" + store::StatusMeaning(status.code(), status.dos_error()) +
         ")";
}

// The status the records' operations left: they answer true or false, the reason in
// the store's status.
std::string RecordsStatusText() { return StatusText(store::LastStatus()); }

// What a rebuild could change about its message file, taken before and after, so that RunRebuild
// can tell whether anything was written there.
struct FileState {
  bool exists = false;
  struct timespec modified {};
  off_t size = 0;
  // Compares nanoseconds and size as well, because a file written twice within one second would
  // otherwise look untouched. Two missing files are equal.
  bool operator==(const FileState& o) const {
    return exists == o.exists && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    state.exists = true;
    state.modified = st.st_mtim;
    state.size = st.st_size;
  }
  return state;
}

// A missing file counts as 0 bytes, which lets RunRecover take an absent journal for a clean one.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The rows of an export that a spreadsheet would run as formulas, the first few named
// by their row in a spreadsheet ("row 2 (LastName, Comments)").
struct FormulaRows {
  // Only the first five rows are spelled out; later ones still raise `count`, and the warning then
  // ends in ", ...".
  static constexpr int64_t kNamed = 5;
  int64_t count = 0;
  std::string first;
  void Note(const RecordLayout& layout, const std::vector<std::string>& row, int64_t spreadsheet_row) {
    std::string fields;
    // Stops at the shorter of the two lists, so a row and layout of different lengths cannot be
    // read past their ends.
    for (size_t i = 0; i < row.size() && i < layout.columns.size(); ++i) {
      if (BeginsLikeFormula(row[i])) fields += (fields.empty() ? "" : ", ") + std::string(layout.columns[i].name);
    }
    if (fields.empty()) return;
    // Two such rows give "row 2 (LastName), row 7 (Comments)".
    if (++count <= kNamed) first += (first.empty() ? "row " : ", row ") + std::to_string(spreadsheet_row) + " (" + fields + ")";
  }
};

// The count line an import ends with: "12 calls added, 1 row skipped".
std::string ImportCount(const DatabaseInfo& db, int64_t added, int64_t skipped, bool stopped) {
  return Counted(added, db) + " added, " + std::to_string(skipped) + " row" + (skipped == 1 ? "" : "s") + " skipped" +
         (stopped ? ", the rest not read" : "");
}

// The last line of an import stopped by a signal, its exit status 128 + the signal.
int StoppedBy(int signal, const std::string& how_far) {
  std::cerr << "velmora-db: stopped by " << StopSignals::Name(signal) << ": " << how_far << '\n';
  // The shell's convention for a program ended by a signal: SIGINT, number 2, gives 130.
  return 128 + signal;
}

// Where a running import stands, for its ending when an add fails and its undo fails
// too (the disk gave out under it): the records' own ending would leave without the
// count of what was added and with advice that does not fit a tool.
struct ImportStand {
  const DatabaseInfo* db = nullptr;
  int64_t line = 0, added = 0, skipped = 0;
};
// Global because the records code calls EndImportAfterUndoFailure with nothing but its own line of
// text, so the function has no other way to reach the import's counts.
ImportStand import_stand;

// Does not return, as the records code expects of its ending. It prints what RunImport would have
// printed at its end, because RunImport never gets control back.
[[noreturn]] void EndImportAfterUndoFailure(const std::string& /*records' line*/) {
  const DatabaseInfo& db = *import_stand.db;
  // Read before anything else is done, while the store still holds the status of the failed
  // operation.
  const int status = store::LastStatus().code();
  std::cout << "line " << import_stand.line << ": cannot be stored, and the " << db.title
            << " could not undo the change it began: status " << status << " (" << store::StatusMeaning(status)
            << "); the import stopped here\n"
            << ImportCount(db, import_stand.added, import_stand.skipped, true) << '\n'
            << std::flush;
  std::cerr << "velmora-db: the " << db.title << " was left in the middle of a change; once the disk works again, "
            << "undo it from the journal with: " << RecoverCommand(db) << ", then look for the " << db.layout.noun
            << " of line " << import_stand.line << ", which may have been added\n";
  // std::exit does not unwind the stack, so neither RunImport's db.close() nor the StoreSession
  // destructor runs on this half-changed database.
  std::exit(1);
}

// What a rebuild did besides copying the records, one line each.
std::vector<std::string> RebuildLines(const DatabaseInfo& db, const maintenance::RebuildReport& done) {
  std::vector<std::string> lines;
  const std::string data = store::ForceExtension(db.file_name, "DAT");
  const std::string save = store::ForceExtension(db.file_name, "SAV");
  if (!done.kept_folder.empty())
    lines.push_back(save + ", the save file of an earlier rebuild, was there beside " + data + ": the rebuild " +
                    "started from " + save + " and kept " + data + ", with its index and journal, in " +
                    done.kept_folder + "/ (velmora-db -C " + done.kept_folder + " export " + db.word + " reads it)");
  else if (done.resumed)
    lines.push_back("started from " + save + ", left by a rebuild that did not finish");
  // Names the file the records were really read from, so that the slot counts below are not blamed
  // on the wrong one.
  const std::string source = done.resumed ? save : data;
  // Without a trusted header there is no count to set the slots against, so this case comes first.
  // Otherwise, with 200 slots in the header, 10 beyond it and 3 of those holding records, the last
  // branch says "10 slots past the 200 its header counts: 3 of them held a record and were kept".
  if (!done.header_trusted && done.slots > 0)
    lines.push_back(source + ": its header is damaged, so each of its " + std::to_string(done.slots) +
                    " slots was judged by its bytes alone: " + std::to_string(done.beyond_kept) + " held a record");
  else if (done.beyond > 0 && done.beyond_kept == 0)
    lines.push_back(source + ": " + std::to_string(done.beyond) + " slots past the " +
                    std::to_string(done.header_slots) + " its header counts hold no record: left out");
  else if (done.beyond > 0)
    lines.push_back(source + ": " + std::to_string(done.beyond) + " slots past the " +
                    std::to_string(done.header_slots) + " its header counts: " + std::to_string(done.beyond_kept) +
                    " of them held a record and " + (done.beyond_kept == 1 ? "was" : "were") +
                    " kept, the others left out");
  if (done.blank_slots > 0)
    lines.push_back(source + ": " + std::to_string(done.blank_slots) + " slots of zeros only were left out: " +
                    "they hold no record");
  return lines;
}

}  // namespace

// Asks about stderr, so sending a command's standard output to a file does not turn the bar off.
bool ShowProgress() { return isatty(STDERR_FILENO) == 1; }

// Checks the chosen databases one after another in a single store session. Damage in one does not
// keep the next from being checked, and the exit status is the worst of them.
int RunDatabaseCheck(const std::string& which) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  std::vector<const DatabaseInfo*> chosen;
  if (which == "all") {
    chosen = AllDatabases();
  } else if (const DatabaseInfo* db = FindDatabase(which)) {
    chosen.push_back(db);
  }
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  int worst = 0;
  for (const DatabaseInfo* db : chosen) {
    const DatabaseReport report = CheckDatabase(*db, db->file_name, ShowProgress());
    PrintReport(*db, report);
    worst = std::max(worst, report.exit_code);
  }
  // Not a fault of the databases, but patients' data lying about: said, not removed
  // (check changes nothing).
  for (const std::string& leftover : LeftoverExports(".")) {
    std::cerr << "velmora-db: " << leftover << " is a half-written export left by an export that was stopped (a kill "
              << "or a power cut); it holds the practice's records: remove it, or let the next export into this "
                 "folder remove it\n";
  }
  return worst;
}

// Walks index 1 and writes one CSV row for each sound record, so the rows come in the order of
// that key. A single bad entry is reported and passed over, while a failed write or a broken walk
// gives up the export. With no file name the rows go to standard output.
int RunExport(const DatabaseInfo& db, const std::string& file, bool spreadsheet_safe) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  if (!file.empty() && KindOf(file) != PathKind::kMissing)
    return Refuse(file + " is already there: export writes only a new file");
  if (!file.empty()) {
    // A leftover that cannot be removed is only reported; the export goes on.
    for (const std::string& leftover : LeftoverExports(FolderOf(file))) {
      std::string reason;
      if (RemovePath(leftover, reason))
        std::cerr << "velmora-db: removed " << leftover << ", a half-written export that an export stopped by a kill "
                  << "or a power cut had left\n";
      else
        std::cerr << "velmora-db: " << leftover << " is a half-written export left by an export that was stopped; "
                  << reason << "\n";
    }
  }
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  store::FileSet fs = nullptr;
  std::string message;
  // From here to the normal close, each way out has to close `fs`; `fail` does that for the errors
  // met once the output is open.
  if (OpenForReading(db, db.file_name, fs, message) != OpenOutcome::kOpen) return Refuse(message + "; nothing was exported");

  ExportFile output(file);
  std::FILE* out = stdout;
  if (!file.empty()) {
    if (!output.Create(message)) {
      store::CloseFileSet(fs);
      return Refuse(message);
    }
    out = output.Stream();
  }
  const auto fail = [&](const std::string& why) {
    store::CloseFileSet(fs);
    return Refuse(why + (file.empty() ? "; the export is not complete" : "; " + file + " was not made"), 2);
  };
  if (!WriteText(out, RowText(HeaderRow(db.layout)))) return fail("cannot write the export");
  Step("export begun");
  // The data file's own count of records, held against the rows written at the end, which shows up
  // records that index 1 does not reach.
  const int32_t total = store::UsedRecords(fs);
  Progress bar(std::string("exporting ") + db.plural, total);
  std::string record(db.layout.record_length, '\0');
  std::string key;
  store::RecordNumber n = 0;
  int64_t exported = 0, doubtful = 0;
  FormulaRows formulas;
  // Every record number already exported, so that two index entries for one record cannot give two
  // rows.
  std::set<store::RecordNumber> seen;
  const int64_t entries = store::EntryCount(fs, 1);
  int64_t walked = 0;
  store::Status walk;
  for (walk = store::SearchKey(fs, 1, n, key); walk.ok(); walk = store::NextKey(fs, 1, n, key)) {
    // A damaged index can lead round in a circle, and this bound ends the walk. With 10 entries in
    // the header, the twelfth step fails.
    if (++walked > entries + 1) return fail("index 1 holds more entries than its header counts");
    // A damaged index may lead past the data file, to a deleted slot, or to one record
    // twice: none of them is a row.
    if (const store::Status read = store::GetRecord(fs, n, record.data()); !read.ok()) {
      std::cerr << "velmora-db: index 1 leads to record " << n << ", which cannot be read: " << StatusText(read)
                << "; not exported\n";
      ++doubtful;
      continue;
    }
    // The order matters: a deleted slot ends the test before the insert and so is not in `seen`,
    // which is how the message below tells it from a record met a second time.
    if (!store::SlotInUse(record.data()) || !seen.insert(n).second) {
      std::cerr << "velmora-db: index 1 leads to " << (seen.count(n) != 0 ? "record " : "deleted slot ") << n
                << (seen.count(n) != 0 ? " a second time" : "") << "; not exported\n";
      ++doubtful;
      continue;
    }
    std::vector<std::string> warnings;
    std::vector<std::string> row = RecordToRow(db.layout, record, warnings);
    for (const std::string& warning : warnings) std::cerr << "velmora-db: record " << n << ": " << warning << '\n';
    // Counted once however many warnings it has. The row is still written, but the exit status
    // becomes 1.
    if (!warnings.empty()) ++doubtful;
    if (spreadsheet_safe) {
      for (std::string& field : row) field = SpreadsheetSafe(field);
    } else {
      // `exported` has not yet been raised for this row and the header is row 1, so the first
      // record, at 0, is row 2.
      formulas.Note(db.layout, row, exported + 2);
    }
    if (!WriteText(out, RowText(row))) return fail("cannot write the export");
    bar.Update(++exported);
  }
  // These two statuses are the ordinary ends of a walk, the second when the search finds no entry
  // to begin with. Any other means that rows may be missing.
  if (walk.code() != store::kEndOfIndex && walk.code() != store::kNoKeyAtOrAbove)
    return fail("index 1 cannot be walked: " + StatusText(walk));
  bar.Finish();
  store::CloseFileSet(fs);
  if (file.empty()) {
    // Rows may still sit in stdio's buffer, so a full disk or a closed pipe may show only here.
    if (std::fflush(stdout) != 0) return Refuse(std::string("cannot write the export: ") + std::strerror(errno));
  } else if (!output.Publish(message)) {
    return Refuse(message);
  }
  if (formulas.count > 0) {
    std::cerr << "velmora-db: " << formulas.count << (formulas.count == 1 ? " row has" : " rows have")
              << " a field that begins with =, +, - or @, which a spreadsheet would take for a formula and run: "
              << formulas.first << (formulas.count > FormulaRows::kNamed ? ", ..." : "")
              << " (the header is row 1); for a file to open in a spreadsheet, export with: velmora-db export "
                 "--spreadsheet-safe "
              << db.word << (file.empty() ? "" : " FILE") << '\n';
  }
  // When the rows go to standard output the report goes to stderr, so that it does not end up
  // inside the CSV.
  std::ostream& report = file.empty() ? std::cerr : std::cout;
  report << "exported " << Counted(exported, db) << (file.empty() ? "" : " to " + file);
  if (exported != total) report << " (the database counts " << total << " records; check it with velmora-db check " << db.word << ")";
  if (doubtful > 0) report << "; " << doubtful << " records were not exported as stored (see above)";
  report << '\n';
  // Exit status 1 also covers a count that disagrees: 98 rows from a database that counts 100 were
  // all written well, yet the export is not the whole database.
  return doubtful > 0 || exported != total ? 1 : 0;
}

// Reads the file twice: PlanImport judges it as a whole, then the second pass adds it row by row
// through Velmora's own add. Rows that cannot be read or converted are skipped, but a row the
// store cannot take ends the import. Rows added before a stop stay in the database.
int RunImport(const DatabaseInfo& db, const std::string& file, bool spreadsheet_safe) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Refuse(file + ": " + std::strerror(errno));
  // The two passes need a file that can be read again from its start, which a pipe cannot give.
  if (!S_ISREG(st.st_mode)) return Refuse(file + " is not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Refuse(file + " cannot be read");
  // From here a signal stops the import between two rows, never inside one.
  const StopSignals stop;
  const ImportPlan plan = PlanImport(db, in, file, stop);
  // Looked at before the refusal, because a plan cut short by a signal says nothing about the rest
  // of the file.
  if (stop.Received() != 0) return StoppedBy(stop.Received(), "while " + file + " was read through; nothing was imported");
  if (!plan.refusal.empty()) return Refuse(plan.refusal + "; nothing was imported");
  if (in.bad()) return Refuse(file + " cannot be read to its end; nothing was imported");

  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  const std::string data = store::ForceExtension(db.file_name, "DAT");
  // Has to be noted before the open, which makes a new database where none exists.
  const bool existed = KindOf(data) != PathKind::kMissing;
  const records::DatabaseOpen opened = db.open_as_velmora();
  if (!opened.opened) {
    if (SaysInUse(store::LastStatus())) return Refuse(InUseMessage(db) + "; nothing was imported");
    // A database that could not be made leaves no file: nothing to repair. (A save file
    // without its data file is an unfinished rebuild, which the open refused to make over.)
    if (!existed && KindOf(data) == PathKind::kMissing && records::SaveFileOf(db.file_name) == records::SaveFile::kNone)
      return Refuse("the " + std::string(db.title) + " (" + db.file_name + ") cannot be made: " + RecordsStatusText() +
                    "; nothing was made and nothing imported: make room on the disk and check that the folder can "
                    "be written, then import again");
    return Refuse(opened.failure_line + "; nothing was imported");
  }

  // Set before the handler is installed, because the handler follows import_stand.db without
  // testing it.
  import_stand = ImportStand{&db};
  records::EndProgramWithLine = &EndImportAfterUndoFailure;

  // The first pass ran into the end of the file, and seekg does nothing while the stream's fail
  // bit is set, so the flags are cleared first.
  in.clear();
  in.seekg(0);
  CsvReader reader(in);
  CsvRow row;
  reader.Next(row);  // the header, matched already
  Progress bar(std::string("importing ") + db.plural, plan.rows);
  int64_t added = 0, skipped = 0, seen = 0;
  int64_t last_added_line = 0;
  std::string record, reason;
  bool stopped = false;
  int stop_signal = 0;
  while (reader.Next(row)) {
    // Tested after a row is read but before it is used, so this row is neither stored nor counted.
    if ((stop_signal = stop.Received()) != 0) {
      stopped = true;
      break;
    }
    bar.Update(++seen);
    // Holds this row's line with the counts before it, which is what the handler has to report if
    // the add below cannot be undone.
    import_stand = ImportStand{&db, row.line, added, skipped};
    if (!row.Sound()) {
      // Takes the bar off the terminal line first, so that the message does not run into it.
      bar.Clear();
      std::cout << RowProblem(plan, row) << '\n';
      ++skipped;
      continue;
    }
    // Takes back what an export with the same option did to the fields, before they are converted,
    // so that the mark is not stored as part of the data.
    if (spreadsheet_safe) {
      for (std::string& field : row.fields) field = FromSpreadsheetSafe(field);
    }
    if (!RowToRecord(db.layout, plan.order, row.fields, record, reason)) {
      bar.Clear();
      std::cout << "line " << row.line << ": " << reason << '\n';
      ++skipped;
      continue;
    }
    // Stops instead of skipping, since the fault lies with the store and not with the row. The row
    // is not counted as skipped.
    if (!db.add(record)) {
      bar.Clear();
      std::cout << "line " << row.line << ": cannot be stored: " << RecordsStatusText()
                << "; the import stopped here, nothing of this row was added\n";
      stopped = true;
      break;
    }
    ++added;
    last_added_line = row.last_line;
  }
  bar.Finish();
  // The result is kept until the counts are printed, so that a failed close does not hide what was
  // added.
  const bool closed = db.close();
  if (plan.rows == 0) std::cout << file << " holds no rows after its header: nothing to add\n";
  std::cout << ImportCount(db, added, skipped, stopped) << '\n' << std::flush;
  if (!closed) return Refuse("the " + std::string(db.title) + " could not be closed: " + RecordsStatusText(), 1);
  if (stop_signal != 0) {
    if (added == 0) return StoppedBy(stop_signal, "no row was added; to go on, import " + file + " again");
    const std::string line = std::to_string(last_added_line);
    return StoppedBy(stop_signal, "line " + line + " of " + file + " ends the last row added, and no row after it "
                                  "was added; to go on, import a file of its header row and the lines after line " +
                                  line);
  }
  // Rows were there and none got in, which counts as a failed import; a file with only a header is
  // not one and ends with 0.
  if (added == 0 && plan.rows > 0) return 2;
  return skipped > 0 || stopped ? 1 : 0;
}

// Replays an interrupted change by opening each database in save mode, closes it again and then
// checks it. A failure with one database is printed and counted, and the loop goes on to the next.
int RunRecover(const std::string& which) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  int worst = 0;
  for (const DatabaseInfo* db : which == "all" ? AllDatabases() : std::vector<const DatabaseInfo*>{FindDatabase(which)}) {
    const std::string data = store::ForceExtension(db->file_name, "DAT");
    const std::string journal = store::ForceExtension(db->file_name, "DIA");
    const std::string named = std::string(db->file_name) + ": ";
    if (KindOf(data) == PathKind::kMissing) {
      std::cout << named << "the " << db->title << " is not there: no " << data << '\n';
      worst = std::max(worst, 2);
      continue;
    }
    // Measured before the open, because the open replays the journal and the size would no longer
    // tell whether there was anything to undo.
    const bool unfinished = FileSize(journal) > store::kCleanJournalLength;
    // Opened as Velmora opens it (save mode, held alone): the open replays a journal
    // left by a change that was interrupted, which puts back what the change touched.
    store::FileSet fs = nullptr;
    if (const store::Status opened = store::OpenFileSet(fs, db->file_name, {.save_mode = true}); !opened.ok()) {
      std::cout << named;
      if (SaysInUse(opened)) {
        std::cout << InUseMessage(*db) << '\n';
        worst = std::max(worst, 2);
        continue;
      }
      std::cout << "the " << db->title << " cannot be opened: " << StatusText(opened) << "; nothing was changed";
      if (opened.code() == store::kJournalReplayFailed)
        std::cout << ". Its journal cannot be read back (the disk lost it), so the change cannot be undone from "
                     "it: rebuild the database from its data file with: velmora-db rebuild "
                  << db->word;
      else
        std::cout << ". Check it with: velmora-db check " << db->word;
      std::cout << '\n';
      worst = std::max(worst, 1);
      continue;
    }
    // The set is closed before the check, which opens the files itself by name. If the close
    // fails, the check is left out.
    if (const store::Status closed = store::CloseFileSet(fs); !closed.ok()) {
      std::cout << named << "the " << db->title << " cannot be closed: " << StatusText(closed) << '\n';
      worst = std::max(worst, 1);
      continue;
    }
    std::cout << named
              << (unfinished ? "a change that was interrupted was undone from the journal"
                             : "no change was interrupted: its journal is clean")
              << '\n';
    const DatabaseReport report = CheckDatabase(*db, db->file_name, ShowProgress());
    PrintReport(*db, report);
    worst = std::max(worst, report.exit_code);
  }
  return worst;
}

// Rebuilds one database from its data file, or from the save file when an earlier rebuild left
// one, then checks the result. RebuildFileSet does the work; this function makes sure nobody else
// holds the files and reports what was done.
int RunRebuild(const DatabaseInfo& db) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  {
    // The rebuild moves files by name: make sure first that nobody has them open.
    store::FileSet fs = nullptr;
    std::string message;
    // Only kInUse stops the rebuild. Damage, an unfinished rebuild or a missing data file are let
    // through, since those are states a rebuild may be called for.
    const OpenOutcome probe = OpenForReading(db, db.file_name, fs, message);
    // The probe's own hold on the files has to go before the rebuild moves them.
    if (probe == OpenOutcome::kOpen) store::CloseFileSet(fs);
    if (probe == OpenOutcome::kInUse) return Refuse(message + "; nothing was changed");
  }
  const std::string data = store::ForceExtension(db.file_name, "DAT");
  const std::string save = store::ForceExtension(db.file_name, "SAV");
  const std::string messages = store::ForceExtension(db.file_name, "MSG");
  // Taken before the rebuild, as a message file from an earlier one may be there already and does
  // not mean that records were dropped this time.
  const FileState messages_before = StateOf(messages);
  // A save file comes first because the rebuild would start from it, and the size is needed only
  // to scale the bar.
  const int64_t source = KindOf(save) == PathKind::kFile ? FileSize(save) : FileSize(data);
  const int64_t slots = db.layout.record_length > 0 ? source / static_cast<int64_t>(db.layout.record_length) : 0;
  // The bar counts keys built, not records: 1000 slots with 3 keys make a full length of 3000.
  // Slots that hold no record make this an estimate.
  Progress bar(std::string("rebuilding ") + db.plural, slots * db.key_count);
  int64_t keys_built = 0;
  maintenance::RebuildReport done;
  const store::Status rebuild = maintenance::RebuildFileSet(
      db.file_name, static_cast<int32_t>(db.layout.record_length), db.key_count, db.keys,
      [&](const uint8_t* bytes, store::KeyNumber k) {
        bar.Update(++keys_built);
        // Passes the record as a view of the rebuild's own buffer, with the length stated, since
        // record bytes may hold zeros and have no terminator.
        return db.key({reinterpret_cast<const char*>(bytes), db.layout.record_length}, k);
      },
      &done);
  bar.Finish();
  const bool rebuilt = rebuild.ok();
  const std::string failure = StatusText(rebuild);
  for (const std::string& line : RebuildLines(db, done)) std::cout << line << '\n';
  if (!rebuilt) {
    std::string line = "the rebuild of the " + std::string(db.title) + " failed: " +
                       (done.problem.empty() ? failure : done.problem);
    // Looks at which files are there after the failure, so that the user learns where the records
    // now are. With neither file present, the line promises nothing.
    if (KindOf(save) == PathKind::kFile)
      line += "; the old records are kept in " + save + ", from which the next rebuild starts";
    else if (KindOf(data) == PathKind::kFile)
      line += "; nothing was changed";
    return Refuse(line, 1);
  }
  std::cout << "rebuilt the " << db.title << '\n';
  if (!(StateOf(messages) == messages_before))
    std::cout << "records whose keys duplicated others were dropped; they are listed in " << messages << '\n';
  const DatabaseReport report = CheckDatabase(db, db.file_name, ShowProgress());
  PrintReport(db, report);
  // The database was rebuilt, so what the check still finds gives 1, even where the report itself
  // carries 2.
  return report.exit_code == 0 ? 0 : 1;
}

}  // namespace velmora::db
