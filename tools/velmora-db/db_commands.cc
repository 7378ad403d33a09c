// check, export, import and rebuild of the practice's databases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <iostream>
#include <sstream>

#include "maintenance/rebuild.h"
#include "records/records.h"
#include "store/filesets.h"
#include "tools/velmora-db/backup.h"
#include "tools/velmora-db/commands.h"
#include "tools/velmora-db/csv.h"
#include "tools/velmora-db/database_check.h"
#include "tools/velmora-db/file_moves.h"
#include "tools/velmora-db/progress.h"

namespace velmora::db {
namespace {

int Refuse(const std::string& message, int code = 2) {
  std::cerr << "velmora-db: " << message << '\n';
  return code;
}

bool RefusedForRestore(int& code) {
  std::string message;
  if (!RestoreInterrupted(message)) return false;
  code = Refuse(message);
  return true;
}

// The export file, made under a temporary name beside it and given its name only once
// it is complete, so that no half-written export is ever taken for a whole one.
class ExportFile {
 public:
  explicit ExportFile(std::string path) : path_(std::move(path)) {}
  ~ExportFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  bool Create(std::string& reason) {
    const size_t slash = path_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    std::string pattern = JoinPath(dir, ".velmora-export-XXXXXX");
    const int fd = mkstemp(pattern.data());  // mode 0600: the file holds patients' data
    if (fd < 0) {
      reason = "cannot create a file in " + dir + ": " + std::strerror(errno);
      return false;
    }
    temporary_ = pattern;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      reason = std::strerror(errno);
      return false;
    }
    return true;
  }
  std::FILE* Stream() const { return file_; }
  bool Publish(std::string& reason) {
    const bool written = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const int err = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (!written) {
      reason = "cannot write " + path_ + ": " + std::strerror(err);
      return false;
    }
    if (link(temporary_.c_str(), path_.c_str()) != 0) {
      reason = errno == EEXIST ? path_ + " appeared while it was written; it was left as it is"
                               : "cannot name the file " + path_ + ": " + std::strerror(errno);
      return false;
    }
    unlink(temporary_.c_str());
    temporary_.clear();
    const size_t slash = path_.find_last_of('/');
    return SyncDirectory(slash == std::string::npos ? "." : path_.substr(0, slash + 1), reason);
  }

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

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
  std::vector<size_t> order;
  std::vector<std::string> header;
  int64_t rows = 0;
  std::string refusal;
};

ImportPlan PlanImport(const DatabaseInfo& db, std::istream& in, const std::string& file) {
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
  if (!MatchHeader(db.layout, row.fields, plan.order, plan.refusal)) {
    plan.refusal = file + ": line " + std::to_string(row.line) + ": " + plan.refusal;
    return plan;
  }
  plan.header = row.fields;
  while (reader.Next(row)) {
    ++plan.rows;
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
  if (row.problem_field >= 0 && static_cast<size_t>(row.problem_field) < plan.header.size())
    where += plan.header[static_cast<size_t>(row.problem_field)] + ": ";
  else if (row.problem_field >= 0)
    where += "field " + std::to_string(row.problem_field + 1) + ": ";
  return where + row.problem;
}

std::string StoreStatusText() {
  return "status " + std::to_string(store::StoreError) + " (" + store::StatusMeaning(store::StoreError, store::StoreDosError) +
         ")";
}

struct FileState {
  bool exists = false;
  struct timespec modified {};
  off_t size = 0;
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

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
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
  const std::string source = done.resumed ? save : data;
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

bool ShowProgress() { return isatty(STDERR_FILENO) == 1; }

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
  return worst;
}

int RunExport(const DatabaseInfo& db, const std::string& file) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  if (!file.empty() && KindOf(file) != PathKind::kMissing)
    return Refuse(file + " is already there: export writes only a new file");
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  store::FileSet fs = nullptr;
  std::string message;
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
  const int32_t total = store::UsedRecords(fs);
  Progress bar(std::string("exporting ") + db.plural, total);
  std::string record(db.layout.record_length, '\0');
  std::string key;
  store::RecordNumber n = 0;
  int64_t exported = 0, doubtful = 0;
  std::set<store::RecordNumber> seen;
  const int64_t entries = store::EntryCount(fs, 1);
  int64_t walked = 0;
  for (store::SearchKey(fs, 1, n, key); store::StoreOk; store::NextKey(fs, 1, n, key)) {
    if (++walked > entries + 1) return fail("index 1 holds more entries than its header counts");
    store::GetRecord(fs, n, record.data());
    // A damaged index may lead past the data file, to a deleted slot, or to one record
    // twice: none of them is a row.
    if (!store::StoreOk) {
      std::cerr << "velmora-db: index 1 leads to record " << n << ", which cannot be read: " << StoreStatusText()
                << "; not exported\n";
      ++doubtful;
      continue;
    }
    if (record.compare(0, 4, std::string(4, '\0')) != 0 || !seen.insert(n).second) {
      std::cerr << "velmora-db: index 1 leads to " << (seen.count(n) != 0 ? "record " : "deleted slot ") << n
                << (seen.count(n) != 0 ? " a second time" : "") << "; not exported\n";
      ++doubtful;
      continue;
    }
    std::vector<std::string> warnings;
    const std::vector<std::string> row = RecordToRow(db.layout, record, warnings);
    for (const std::string& warning : warnings) std::cerr << "velmora-db: record " << n << ": " << warning << '\n';
    if (!warnings.empty()) ++doubtful;
    if (!WriteText(out, RowText(row))) return fail("cannot write the export");
    bar.Update(++exported);
  }
  if (store::StoreError != store::kEndOfIndex && store::StoreError != store::kNoKeyAtOrAbove)
    return fail("index 1 cannot be walked: " + StoreStatusText());
  bar.Finish();
  store::CloseFileSet(fs);
  if (file.empty()) {
    if (std::fflush(stdout) != 0) return Refuse(std::string("cannot write the export: ") + std::strerror(errno));
  } else if (!output.Publish(message)) {
    return Refuse(message);
  }
  std::ostream& report = file.empty() ? std::cerr : std::cout;
  report << "exported " << Counted(exported, db) << (file.empty() ? "" : " to " + file);
  if (exported != total) report << " (the database counts " << total << " records; check it with velmora-db check " << db.word << ")";
  if (doubtful > 0) report << "; " << doubtful << " records were not exported as stored (see above)";
  report << '\n';
  return doubtful > 0 || exported != total ? 1 : 0;
}

int RunImport(const DatabaseInfo& db, const std::string& file) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Refuse(file + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refuse(file + " is not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Refuse(file + " cannot be read");
  const ImportPlan plan = PlanImport(db, in, file);
  if (!plan.refusal.empty()) return Refuse(plan.refusal + "; nothing was imported");
  if (in.bad()) return Refuse(file + " cannot be read to its end; nothing was imported");

  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  const records::DatabaseOpen opened = db.open_as_velmora();
  if (!opened.opened) return Refuse((StoreSaysInUse() ? InUseMessage(db) : opened.failure_line) + "; nothing was imported");

  in.clear();
  in.seekg(0);
  CsvReader reader(in);
  CsvRow row;
  reader.Next(row);  // the header, matched already
  Progress bar(std::string("importing ") + db.plural, plan.rows);
  int64_t added = 0, skipped = 0, seen = 0;
  std::string record, reason;
  bool stopped = false;
  while (reader.Next(row)) {
    bar.Update(++seen);
    if (!row.Sound()) {
      bar.Clear();
      std::cout << RowProblem(plan, row) << '\n';
      ++skipped;
      continue;
    }
    if (!RowToRecord(db.layout, plan.order, row.fields, record, reason)) {
      bar.Clear();
      std::cout << "line " << row.line << ": " << reason << '\n';
      ++skipped;
      continue;
    }
    if (!db.add(record)) {
      bar.Clear();
      std::cout << "line " << row.line << ": cannot be stored: " << StoreStatusText()
                << "; the import stopped here, nothing of this row was added\n";
      stopped = true;
      break;
    }
    ++added;
  }
  bar.Finish();
  const bool closed = db.close();
  if (plan.rows == 0) std::cout << file << " holds no rows after its header: nothing to add\n";
  std::cout << Counted(added, db) << " added, " << skipped << " row" << (skipped == 1 ? "" : "s") << " skipped";
  if (stopped) std::cout << ", the rest not read";
  std::cout << '\n';
  if (!closed) return Refuse("the " + std::string(db.title) + " could not be closed: " + StoreStatusText(), 1);
  return skipped > 0 || stopped ? 1 : 0;
}

int RunRebuild(const DatabaseInfo& db) {
  int code = 0;
  if (RefusedForRestore(code)) return code;
  StoreSession session;
  if (!session.Started()) return Refuse(session.failure);
  {
    // The rebuild moves files by name: make sure first that nobody has them open.
    store::FileSet fs = nullptr;
    std::string message;
    const OpenOutcome probe = OpenForReading(db, db.file_name, fs, message);
    if (probe == OpenOutcome::kOpen) store::CloseFileSet(fs);
    if (probe == OpenOutcome::kInUse) return Refuse(message + "; nothing was changed");
  }
  const std::string data = store::ForceExtension(db.file_name, "DAT");
  const std::string save = store::ForceExtension(db.file_name, "SAV");
  const std::string messages = store::ForceExtension(db.file_name, "MSG");
  const FileState messages_before = StateOf(messages);
  const int64_t source = KindOf(save) == PathKind::kFile ? FileSize(save) : FileSize(data);
  const int64_t slots = db.layout.record_length > 0 ? source / static_cast<int64_t>(db.layout.record_length) : 0;
  Progress bar(std::string("rebuilding ") + db.plural, slots * db.key_count);
  int64_t keys_built = 0;
  maintenance::RebuildReport done;
  maintenance::RebuildFileSet(
      db.file_name, static_cast<int32_t>(db.layout.record_length), db.key_count, db.keys,
      [&](const uint8_t* bytes, store::KeyNumber k) {
        bar.Update(++keys_built);
        return db.key({reinterpret_cast<const char*>(bytes), db.layout.record_length}, k);
      },
      &done);
  bar.Finish();
  const bool rebuilt = store::StoreOk;
  const std::string failure = StoreStatusText();
  for (const std::string& line : RebuildLines(db, done)) std::cout << line << '\n';
  if (!rebuilt) {
    std::string line = "the rebuild of the " + std::string(db.title) + " failed: " +
                       (done.problem.empty() ? failure : done.problem);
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
  return report.exit_code == 0 ? 0 : 1;
}

}  // namespace velmora::db
