// The store beside SQLite and LMDB on the same calls: adds, durable adds and deletes,
// lookups, walks, deletes and the rebuild, each engine in a process of its own per
// round (so that each one's peak memory is its own), the engines taking turns to go
// first; then the import of a file of rows and the check of the whole database, each in
// a process of its own, and the time of one sync of the disk. SQLite runs twice: as the
// benchmark always ran it, and like for like (set up as the store is: a memory map and
// its files locked while open). Prints, per size, the table against SQLite as it always
// ran (microseconds per operation, commits and file-layer calls per operation, the
// ratio SQLite's time / ours: above 1 we are faster) and the like-for-like table, then
// the ratios of every size side by side; and, per size, our side again on the other page
// buffer (8 slots in normal memory beside 300 in expanded memory). Run through
// scripts/bench.sh.
//
//   store_bench [--rounds R] [--durable D] [--lookups L] [--import-rounds I] [--dir DIR] [--no-ems] [SIZE...]
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "bench/workload.h"

namespace {

namespace bench = velmora::bench;
using bench::Measure;
using bench::RoundFigures;

// What the command line sets. An empty directory or an empty list of sizes means it was not given,
// and ParseOptions fills in the default after reading the arguments; lookups stays 0 until main
// works out a number for each size.
struct Options {
  int rounds = 3;
  int import_rounds = 1;
  int64_t durable = 2000;
  int64_t lookups = 0;  // 0: as many as calls, at most 50,000
  std::string directory;
  bool expanded_memory = true;
  std::vector<int64_t> sizes;
};

// Goes to stderr, because stdout carries the Markdown tables.
void Usage() {
  std::fprintf(stderr,
               "usage: store_bench [--rounds R] [--durable D] [--lookups L] [--import-rounds I] [--dir DIR] [--no-ems] "
               "[SIZE...]\n"
               "  SIZE: calls in the database (default 10000 100000); DIR: where the files go (default $TMPDIR)\n"
               "  I: rounds of the import and the check (default 1; 0 leaves them out)\n");
}

// A whole positive number, or -1.
int64_t Count(const char* text) {
  char* end = nullptr;
  // strtoll reports overflow through errno and does not reset it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // No digits leave end at text, and trailing characters leave it short of the terminator, so "",
  // "abc" and "12x" all give -1. So does "0", which is why --import-rounds looks for that text
  // itself. The largest number accepted is 100,000,000.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 100'000'000) return -1;
  return value;
}

// Returns false for anything it cannot read, and main then prints the usage. An option that lacks
// its value, such as a final --rounds, falls through to the last test, where Count finds no number
// in it and refuses it.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    int64_t value = 0;
    if (arg == "--no-ems") {
      options.expanded_memory = false;
    } else if (arg == "--import-rounds" && has_value) {
      const std::string text = argv[++i];
      // Zero is a valid answer here, meaning no import and no check, but Count refuses it, so it
      // is compared as text first.
      if (text == "0") {
        options.import_rounds = 0;
      } else if ((value = Count(text.c_str())) > 0) {
        options.import_rounds = static_cast<int>(std::min<int64_t>(value, 99));
      } else {
        return false;
      }
    } else if (arg == "--dir" && has_value) {
      options.directory = argv[++i];
    } else if ((arg == "--rounds" || arg == "--durable" || arg == "--lookups") && has_value) {
      // Count gives a positive number or -1, so a value that passes this test is at least 1.
      // RunRounds therefore runs at least one round, which PrintSize and PrintOtherBuffer need
      // when they take the front of their vectors.
      if ((value = Count(argv[++i])) < 0) return false;
      // Rounds are capped at 99 without a message: --rounds 500 runs 99.
      if (arg == "--rounds") options.rounds = static_cast<int>(std::min<int64_t>(value, 99));
      if (arg == "--durable") options.durable = value;
      if (arg == "--lookups") options.lookups = value;
    } else if ((value = Count(argv[i])) > 0) {
      options.sizes.push_back(value);
    } else {
      return false;
    }
  }
  // Filled in after the loop, so naming one size replaces both defaults instead of adding to them.
  if (options.sizes.empty()) options.sizes = {10'000, 100'000};
  if (options.directory.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the files would go under the root directory.
    options.directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  return true;
}

// ---- One side of one round, in a child process --------------------------------------

struct SideRun {
  // Crosses the pipe from the child as raw bytes, so it has to keep its data within itself: a
  // pointer to the child's heap would mean nothing in the parent.
  RoundFigures figures;
  long peak_kib = 0;  // the child's maximum resident set
  // Wall time from just before the fork until the child has been waited for. It covers setting up
  // and closing as well as the timed work, and is shown in the progress lines, not in the tables.
  double seconds = 0;
};

// Every side, each run in a fresh child.
enum Side {
  // The values index kSides and SideRuns, so a new side needs its entry in kSides at the same
  // position, before kSideCount.
  kStoreRound,
  kSqliteRound,      // as the benchmark always ran it
  kSqliteLikeRound,  // like for like
  kLmdbRound,
  kStoreImport,
  kSqliteImport,
  kLmdbImport,
  kStoreCheck,
  kSqliteCheck,
  kLmdbCheck,
  kSideCount
};

struct SideInfo {
  const char* name;  // in the progress lines and the side's directory
  // Runs inside the child and leaves its results, or its error text, in figures. The peers have no
  // use for expanded_memory, so their entries below are small lambdas that drop it.
  void (*run)(const bench::Plan& plan, bool expanded_memory, RoundFigures& figures);
};

// In the order of enum Side. The array's size is fixed by kSideCount, but nothing checks the
// order: two entries swapped would run one engine under another's name.
constexpr SideInfo kSides[kSideCount] = {
    {"store", bench::RunStoreSide},
    {"SQLite", [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunPeerSide(plan, figures); }},
    {"SQLite-like",
     [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunSqliteLikeForLikeSide(plan, figures); }},
    {"LMDB", [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunLmdbSide(plan, figures); }},
    {"store-import", bench::RunStoreImport},
    {"SQLite-import", [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunSqliteImport(plan, figures); }},
    {"LMDB-import", [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunLmdbImport(plan, figures); }},
    {"store-check", bench::RunStoreCheck},
    {"SQLite-check", [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunSqliteCheck(plan, figures); }},
    {"LMDB-check", [](const bench::Plan& plan, bool, RoundFigures& figures) { bench::RunLmdbCheck(plan, figures); }},
};

// Where the side works: a fresh, empty directory unless it goes on with what the side
// before it left there (the check, after the import); removed after it unless another
// side goes on with it.
enum class Directory { kFresh, kKept };

// Runs one side in a forked child and brings its figures back through a pipe. False means the
// directory, the pipe, the fork, the child or the side itself failed, with a message already
// printed; run is then not to be used. The caller sets plan.directory first, and with kKept
// before, the directory must still hold what an earlier side made.
bool RunSide(Side side, const bench::Plan& plan, bool expanded_memory, SideRun& run, Directory before = Directory::kFresh,
             Directory after = Directory::kFresh) {
  std::error_code ec;
  if (before == Directory::kFresh) {
    // Needed for more than emptying: create_directories returns false when the directory already
    // exists, which the next test would take for a failure.
    std::filesystem::remove_all(plan.directory, ec);
    if (!std::filesystem::create_directories(plan.directory, ec)) {
      std::fprintf(stderr, "cannot make %s: %s\n", plan.directory.c_str(), ec.message().c_str());
      return false;
    }
  }
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    std::perror("pipe");
    return false;
  }
  // The child gets a copy of the stdio buffers. Text still waiting in them could be printed twice,
  // once by each process.
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return false;
  }
  if (child == 0) {
    // Each process keeps just the end of the pipe it uses.
    close(pipe_ends[0]);
    auto* figures = new RoundFigures{};
    // The engine's whole life, from opening its files to closing them, falls inside this call, so
    // its memory counts towards this child's peak and not the next one's.
    kSides[side].run(plan, expanded_memory, *figures);
    const auto* bytes = reinterpret_cast<const char*>(figures);
    size_t sent = 0;
    // write may take fewer bytes than it was offered, so the loop goes on from where it stopped.
    // If the figures cannot be sent, exit code 2 tells the parent.
    while (sent < sizeof *figures) {
      const ssize_t n = write(pipe_ends[1], bytes + sent, sizeof *figures - sent);
      if (n <= 0) _exit(2);
      sent += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers, static destructors and stdio buffers inherited from the
    // parent, which are the parent's to run and flush.
    _exit(0);
  }
  // Without this the parent would itself hold the pipe open for writing, and a child that died
  // early would leave the read below waiting for ever instead of seeing the end of the data.
  close(pipe_ends[1]);
  auto* bytes = reinterpret_cast<char*>(&run.figures);
  size_t got = 0;
  // The figures are read before the child is waited for. The other way round, a structure larger
  // than the pipe's buffer would block the child in write while the parent waited for it to exit.
  while (got < sizeof run.figures) {
    const ssize_t n = read(pipe_ends[0], bytes + got, sizeof run.figures - got);
    if (n < 0 && errno == EINTR) continue;
    // End of data or an error. A short count is not reported here but by the comparison with
    // sizeof after the wait.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 gives the resource use of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all the children so far, and a small engine would inherit the figure of a big
  // one before it.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB; the tables divide it by 1024 for MiB.
  run.peak_kib = usage.ru_maxrss;
  // Comes before the checks below, so a side that failed does not leave its database behind. With
  // kKept the directory stays even after a failure, and RunImports removes it.
  if (after == Directory::kFresh) std::filesystem::remove_all(plan.directory, ec);
  const char* who = kSides[side].name;
  // The child must have sent the complete structure, ended by itself and returned 0. A crash after
  // sending the figures still counts as a failure.
  if (got != sizeof run.figures || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s side ended without its figures (status %d)\n", who, status);
    return false;
  }
  // The child worked but its engine reported a problem: the side leaves its text in error and the
  // child exits with 0 all the same.
  if (run.figures.error[0] != '\0') {
    std::fprintf(stderr, "%s\n", run.figures.error);
    return false;
  }
  return true;
}

// ---- Figures --------------------------------------------------------------------------

double Median(std::vector<double> values) {
  // Takes its argument by value, since sorting reorders it. With an even count it gives the mean
  // of the middle two: 1, 2, 3, 4 gives 2.5, and 1, 2, 9 gives 2. No values give 0.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One workload's figures over all the rounds, as the tables print them.
struct PerOperation {
  double microseconds = 0, commits = 0, file_calls = 0, allocations = 0, page_faults = 0;
  double total_allocations = 0;  // the most of any round, not per operation
  double fastest = 0, slowest = 0;  // the µs/op of the fastest and the slowest round
  double p10 = 0, p90 = 0;  // single operations, where timed one by one (medians of the rounds)
  int64_t operations = 0;
};

// Gathers one workload over the rounds. Each figure gets its own median, so the time and the
// counts in one table row may come from different rounds. The index work must belong to the side
// the runs came from, as each side fills its own entries of the array.
PerOperation MedianOf(const std::vector<SideRun>& runs, int work) {
  std::vector<double> us, commits, calls, allocations, faults, p10, p90;
  PerOperation result;
  for (const SideRun& run : runs) {
    const Measure& m = run.figures.work[work];
    us.push_back(m.PerOperation(m.microseconds));
    commits.push_back(m.PerOperation(m.commits));
    calls.push_back(m.PerOperation(m.file_calls));
    allocations.push_back(m.PerOperation(m.allocations));
    faults.push_back(m.PerOperation(m.page_faults));
    p10.push_back(m.p10);
    p90.push_back(m.p90);
    // The undivided count, and the largest rather than the median, so an allocation that happens
    // in one round out of many still shows.
    result.total_allocations = std::max(result.total_allocations, m.allocations);
    // Taken from the last round; the rounds of one size share a plan, so the count is not combined
    // in any way.
    result.operations = m.operations;
  }
  result.microseconds = Median(us);
  result.commits = Median(commits);
  result.file_calls = Median(calls);
  result.allocations = Median(allocations);
  result.page_faults = Median(faults);
  result.p10 = Median(p10);
  result.p90 = Median(p90);
  // min_element on an empty vector returns its end, which must not be read; without rounds the two
  // stay 0.
  if (!us.empty()) {
    result.fastest = *std::min_element(us.begin(), us.end());
    result.slowest = *std::max_element(us.begin(), us.end());
  }
  return result;
}

// A row of the first table. Both indexes go into RoundFigures::work, but of different runs:
// our_work in the store's, peer_work in those of SQLite as it always ran.
struct Comparison {
  const char* ours;
  int our_work;
  const char* peer;
  int peer_work;
};

// One workload of ours may stand beside several of SQLite's. Plain add, for instance, is compared
// with one big transaction and with a transaction a row, and its own figures are simply repeated.
constexpr Comparison kComparisons[] = {
    {"plain add", bench::kPlainAdd, "bulk insert, one transaction", bench::kBulkInsert},
    {"plain add", bench::kPlainAdd, "synchronous=OFF, a transaction a row", bench::kRowInsertSyncOff},
    {"durable add (save mode)", bench::kDurableAdd, "synchronous=FULL, rollback journal", bench::kJournalInsert},
    {"durable add (save mode)", bench::kDurableAdd, "synchronous=FULL, WAL", bench::kWalInsert},
    {"durable delete (save mode)", bench::kDurableDelete, "synchronous=FULL, rollback journal",
     bench::kJournalDelete},
    {"durable delete (save mode)", bench::kDurableDelete, "synchronous=FULL, WAL", bench::kWalDelete},
    {"lookup by name prefix + read", bench::kLookup, "SELECT ... LIMIT 1 in a read transaction",
     bench::kLookupInReadTransaction},
    {"lookup by name prefix + read", bench::kLookup, "SELECT ... LIMIT 1, autocommit", bench::kLookupAutocommit},
    {"walk in name order + read", bench::kWalkByName, "ORDER BY name (index scan)", bench::kScanByName},
    {"walk in date order + read", bench::kWalkByDate, "ORDER BY date (index scan)", bench::kScanByDate},
    {"plain delete", bench::kPlainDelete, "bulk delete, one transaction", bench::kBulkDelete},
    {"rebuild (per call kept)", bench::kRebuild, "CREATE INDEX on name and date", bench::kCreateIndexes},
};
// Also sizes SizeResult::ratio, so a row added above gets its place there and in the table of all
// sizes.
constexpr int kComparisonCount = sizeof kComparisons / sizeof kComparisons[0];

// Digits in groups of three, appended one by one (GCC 12 at -O3 warns of an overlap
// that cannot happen in std::string's insert).
std::string Grouped(int64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 has six left
    // at its second digit and three at its fifth, giving 1,234,567. The test for the sign keeps
    // -123456 from becoming -,123,456.
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// About three significant digits from 1 up: 123.4 gives 123, 12.34 gives 12.3 and 1.234 gives
// 1.23. The choice is made before rounding, so 9.999 prints as 10.00.
std::string Number(double value) {
  char text[32];
  if (value >= 100)
    std::snprintf(text, sizeof text, "%.0f", value);
  else if (value >= 10)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The store's workloads by name, for the allocation counts.
constexpr const char* kStoreWorkNames[] = {"plain add",    "lookup",         "walk by name", "walk by date",
                                           "durable add",  "durable delete", "plain delete", "rebuild",
                                           "bare commits", "commits in the durable adds"};
// Checks the count, not the order: the names are looked up by workload index, so a workload moved
// in the enum needs its name moved too.
static_assert(sizeof kStoreWorkNames / sizeof kStoreWorkNames[0] == bench::kStoreWorkCount);

// ---- Like for like ------------------------------------------------------------------------

// One of our workloads beside one peer's, and the target set for the ratio (the peer's
// time / ours) where there is one (docs/PERFORMANCE.md).
struct LikeRow {
  // Unlike Comparison, a row names the sides as well, because the rounds, the imports and the
  // checks ran in separate children and their runs are kept apart.
  const char* ours;
  Side our_side;
  int our_work;
  Side peer_side;
  int peer_work;
  const char* peer;
  // Text for the table only. Nothing compares the ratio with it, and an empty string leaves the
  // cell blank.
  const char* target;
};

// The import and check rows use the same work index for both engines. They do not clash, since
// each side's figures come from its own child.
constexpr LikeRow kLikeRows[] = {
    {"plain add", kStoreRound, bench::kPlainAdd, kSqliteLikeRound, bench::kLikeBulkInsert,
     "SQLite: bulk insert, one transaction", "≥ 1.2"},
    {"plain add", kStoreRound, bench::kPlainAdd, kSqliteLikeRound, bench::kLikeRowInsert,
     "SQLite: a transaction a row, WAL, synchronous=NORMAL", ""},
    {"plain add", kStoreRound, bench::kPlainAdd, kLmdbRound, bench::kLmdbPlainAdd,
     "LMDB: a transaction a call, MDB_NOSYNC", "≥ 1"},
    {"durable add (save mode)", kStoreRound, bench::kDurableAdd, kSqliteLikeRound, bench::kLikeWalInsert,
     "SQLite: WAL, synchronous=FULL", ""},
    {"durable add (save mode)", kStoreRound, bench::kDurableAdd, kSqliteLikeRound, bench::kLikeExtraInsert,
     "SQLite: rollback journal, synchronous=EXTRA", ""},
    {"durable add (save mode)", kStoreRound, bench::kDurableAdd, kLmdbRound, bench::kLmdbDurableAdd,
     "LMDB: a transaction a call, synced", "≥ 1"},
    {"durable delete (save mode)", kStoreRound, bench::kDurableDelete, kSqliteLikeRound, bench::kLikeWalDelete,
     "SQLite: WAL, synchronous=FULL", ""},
    {"durable delete (save mode)", kStoreRound, bench::kDurableDelete, kSqliteLikeRound, bench::kLikeExtraDelete,
     "SQLite: rollback journal, synchronous=EXTRA", ""},
    {"durable delete (save mode)", kStoreRound, bench::kDurableDelete, kLmdbRound, bench::kLmdbDurableDelete,
     "LMDB: a transaction a call, synced", ""},
    {"lookup by name prefix + read", kStoreRound, bench::kLookup, kSqliteLikeRound, bench::kLikeLookup,
     "SQLite: SELECT ... LIMIT 1, autocommit", "≥ 2"},
    {"lookup by name prefix + read", kStoreRound, bench::kLookup, kLmdbRound, bench::kLmdbLookup,
     "LMDB: a read transaction a lookup", "≥ 1"},
    {"walk in name order + read", kStoreRound, bench::kWalkByName, kSqliteLikeRound, bench::kLikeScanByName,
     "SQLite: ORDER BY name (index scan)", "≥ 2.5"},
    {"walk in name order + read", kStoreRound, bench::kWalkByName, kLmdbRound, bench::kLmdbWalkByName,
     "LMDB: the name index, one read transaction", "≥ 2"},
    {"walk in date order + read", kStoreRound, bench::kWalkByDate, kSqliteLikeRound, bench::kLikeScanByDate,
     "SQLite: ORDER BY date (index scan)", "≥ 2.5"},
    {"walk in date order + read", kStoreRound, bench::kWalkByDate, kLmdbRound, bench::kLmdbWalkByDate,
     "LMDB: the date index, one read transaction", "≥ 2"},
    {"plain delete", kStoreRound, bench::kPlainDelete, kSqliteLikeRound, bench::kLikeBulkDelete,
     "SQLite: bulk delete, one transaction", "≥ 1.5"},
    {"plain delete", kStoreRound, bench::kPlainDelete, kSqliteLikeRound, bench::kLikeRowDelete,
     "SQLite: a transaction a row, WAL, synchronous=NORMAL", ""},
    {"plain delete", kStoreRound, bench::kPlainDelete, kLmdbRound, bench::kLmdbPlainDelete,
     "LMDB: a transaction a call, MDB_NOSYNC", ""},
    {"rebuild (per call kept)", kStoreRound, bench::kRebuild, kSqliteLikeRound, bench::kLikeCreateIndexes,
     "SQLite: CREATE INDEX on name and date", "≥ 1"},
    {"rebuild (per call kept)", kStoreRound, bench::kRebuild, kLmdbRound, bench::kLmdbRebuild,
     "LMDB: both indexes built again from the calls, one transaction", ""},
    {"import (velmora-db import)", kStoreImport, bench::kImportRows, kSqliteImport, bench::kImportRows,
     "SQLite: prepared INSERTs, one transaction", "≥ 1"},
    {"import (velmora-db import)", kStoreImport, bench::kImportRows, kLmdbImport, bench::kImportRows,
     "LMDB: 50,000 rows a transaction, synced", ""},
    {"check (velmora-db check)", kStoreCheck, bench::kCheckWhole, kSqliteCheck, bench::kCheckWhole,
     "SQLite: PRAGMA integrity_check", "≥ 1"},
    {"check (velmora-db check)", kStoreCheck, bench::kCheckWhole, kLmdbCheck, bench::kCheckWhole,
     "LMDB: every call against both indexes (it has no check of its files)", ""},
};
constexpr int kLikeRowCount = sizeof kLikeRows / sizeof kLikeRows[0];
static_assert(bench::kLmdbImportBatch == 50'000, "the import's row in kLikeRows names the batch");

using SideRuns = std::vector<SideRun>[kSideCount];

// The durable rows: the time of a durable operation over one sync of the disk.
struct OverSync {
  const char* what;
  Side side;
  int work;
};
// Ours has to stay first: PrintLikeRatios puts the target of 3.3 on entry 0, and PrintLikeForLike
// starts its list there without a semicolon.
constexpr OverSync kOverSync[] = {
    {"ours, durable add (save mode)", kStoreRound, bench::kDurableAdd},
    {"SQLite, WAL, synchronous=FULL", kSqliteLikeRound, bench::kLikeWalInsert},
    {"SQLite, rollback journal, synchronous=EXTRA", kSqliteLikeRound, bench::kLikeExtraInsert},
    {"LMDB, synced", kLmdbRound, bench::kLmdbDurableAdd},
};
constexpr int kOverSyncCount = sizeof kOverSync / sizeof kOverSync[0];

// What is kept of one size for the tables that set the sizes side by side. PrintSize makes it and
// PrintLikeForLike fills in like_ratio and over_sync afterwards.
struct SizeResult {
  int64_t calls = 0;
  double ratio[kComparisonCount] = {};
  double like_ratio[kLikeRowCount] = {};  // 0 where the peer did not run
  double over_sync[kOverSyncCount] = {};
  double call_over_own_commits = 0;  // a durable add's time / the time of its commits
  double call_over_commits = 0;      // a durable add's time / its commits' replayed alone
};

// Prints the table against SQLite as it always ran, then the commits, allocations and peak memory,
// and returns the ratios. Neither vector may be empty.
SizeResult PrintSize(const bench::Plan& plan, const std::vector<SideRun>& ours, const std::vector<SideRun>& peer) {
  SizeResult result;
  result.calls = plan.calls;
  // The buffer's size is read from the first round, as these rounds all ran with the same setting.
  const RoundFigures& first = ours.front().figures;
  std::printf("\n### %s calls: page buffer of %d slots (%d in expanded memory), median of %zu rounds\n\n",
              Grouped(plan.calls).c_str(), first.buffer_slots, first.expanded_slots, ours.size());
  std::printf(
      "| workload | ops | µs/op | commits/op | syscalls/op | allocs/op | SQLite | µs/op | syncs/op | file calls/op | "
      "ratio |\n");
  std::printf("|---|--:|--:|--:|--:|--:|---|--:|--:|--:|--:|\n");
  for (int c = 0; c < kComparisonCount; ++c) {
    const Comparison& comparison = kComparisons[c];
    const PerOperation a = MedianOf(ours, comparison.our_work);
    const PerOperation b = MedianOf(peer, comparison.peer_work);
    // For example, 30 µs for SQLite and 12 µs for ours give 2.5. A time of 0 on our side gives 0
    // instead of a division by zero.
    result.ratio[c] = a.microseconds > 0 ? b.microseconds / a.microseconds : 0;
    // The same two fields stand under different headings: commits and file_calls are commits and
    // system calls for us, but syncs and calls to the wrapped file layer for SQLite.
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", comparison.ours,
                Grouped(a.operations).c_str(), Number(a.microseconds).c_str(), Number(a.commits).c_str(),
                Number(a.file_calls).c_str(), Number(a.allocations).c_str(), comparison.peer,
                Number(b.microseconds).c_str(),
                Number(b.commits).c_str(), Number(b.file_calls).c_str(), Number(result.ratio[c]).c_str());
  }
  // Three views of a durable add: the whole call, its commits replayed alone afterwards, and the
  // commits as timed inside the call. If a call takes 300 µs and its own commits 240 µs, the first
  // ratio is 1.25, so a quarter on top of the commits is our own work.
  const PerOperation call = MedianOf(ours, bench::kDurableAdd);
  const PerOperation bare = MedianOf(ours, bench::kBareCommits);
  const PerOperation in_calls = MedianOf(ours, bench::kCommitsInCalls);
  result.call_over_commits = bare.microseconds > 0 ? call.microseconds / bare.microseconds : 0;
  result.call_over_own_commits = in_calls.microseconds > 0 ? call.microseconds / in_calls.microseconds : 0;
  std::printf("\nDurable add beside its own commits: the call %s µs; its %s commits took %s µs of it; the same "
              "DosCommits replayed alone right after (same files, same order, nothing left to write) %s µs. "
              "Call / its commits = %s; call / the bare replay = %s\n",
              Number(call.microseconds).c_str(), Number(in_calls.commits).c_str(),
              Number(in_calls.microseconds).c_str(),
              Number(bare.microseconds).c_str(), Number(result.call_over_own_commits).c_str(),
              Number(result.call_over_commits).c_str());
  std::printf("\nHeap allocations by our side (operator new), in all for the workload, opening and closing included "
              "(most of any round):");
  for (int work = 0; work < bench::kStoreWorkCount; ++work)
    std::printf("%s %s %.0f", work == 0 ? "" : ";", kStoreWorkNames[work], MedianOf(ours, work).total_allocations);
  std::printf("\n");
  // Peaks are the largest of any round, not medians like the times.
  long our_peak = 0, peer_peak = 0;
  int64_t our_file_pages = 0;
  for (const SideRun& run : ours) our_peak = std::max(our_peak, run.peak_kib);
  for (const SideRun& run : ours) our_file_pages = std::max(our_file_pages, run.figures.file_pages_kib);
  for (const SideRun& run : peer) peer_peak = std::max(peer_peak, run.peak_kib);
  std::printf("\nPeak memory (maximum resident set of each engine's process): ours %.1f MiB, SQLite %.1f MiB. Of ours, "
              "%.1f MiB after the walks were pages of files (the program's own, and the data and index files' pages "
              "that their maps showed: the system's page cache, shared, not the process's own memory)\n",
              static_cast<double>(our_peak) / 1024, static_cast<double>(peer_peak) / 1024,
              static_cast<double>(our_file_pages) / 1024);
  return result;
}

// Our workloads on the buffer of the table above beside the other buffer, which every
// round runs our side on once more: what the buffer's size costs or saves. The ratio is
// the other buffer's time / this one's.
void PrintOtherBuffer(const bench::Plan& plan, const std::vector<SideRun>& ours, const std::vector<SideRun>& other) {
  const RoundFigures& main = ours.front().figures;
  const RoundFigures& second = other.front().figures;
  // Names a column by its buffer, such as "8 slots" or "300 slots (expanded memory)", from what
  // the run reported rather than from the option asked for.
  const auto slots = [](const RoundFigures& f) {
    return std::to_string(f.buffer_slots) + " slots" + (f.expanded_slots > 0 ? " (expanded memory)" : "");
  };
  std::printf("\n### %s calls: our side on the other page buffer, median of %zu rounds\n\n",
              Grouped(plan.calls).c_str(), other.size());
  std::printf("| workload | ops | %s: µs/op | %s: µs/op | ratio |\n", slots(main).c_str(), slots(second).c_str());
  std::printf("|---|--:|--:|--:|--:|\n");
  // The workloads both buffers are compared on. The two commit measurements are left out, and the
  // values also index kStoreWorkNames.
  constexpr int kWorks[] = {bench::kPlainAdd, bench::kDurableAdd, bench::kDurableDelete, bench::kLookup,
                            bench::kWalkByName, bench::kWalkByDate, bench::kPlainDelete, bench::kRebuild};
  for (const int work : kWorks) {
    const PerOperation a = MedianOf(ours, work);
    const PerOperation b = MedianOf(other, work);
    // Above 1 means the buffer of the main table was the faster one: 10 µs there and 15 µs on the
    // other give 1.50.
    std::printf("| %s | %s | %s | %s | %s |\n", kStoreWorkNames[work], Grouped(a.operations).c_str(),
                Number(a.microseconds).c_str(), Number(b.microseconds).c_str(),
                Number(a.microseconds > 0 ? b.microseconds / a.microseconds : 0).c_str());
  }
}

// A table of the sizes side by side: its title, its first columns (`columns`, as
// "| workload | SQLite |", and their alignment row), then a column for each size.
void PrintSizesHeading(const char* title, const char* columns, const char* alignment,
                       const std::vector<SizeResult>& sizes) {
  // Both strings must end with a bar, since a cell per size is added straight after them. The rows
  // that follow must print their sizes in the same order as this vector.
  std::printf("\n### %s\n\n%s", title, columns);
  for (const SizeResult& size : sizes) std::printf(" %s |", Grouped(size.calls).c_str());
  std::printf("\n%s", alignment);
  for (size_t i = 0; i < sizes.size(); ++i) std::printf("--:|");
  std::printf("\n");
}

// Turns the results round: a row for each comparison and a column for each size, so growth with
// the number of calls reads from left to right.
void PrintRatios(const std::vector<SizeResult>& sizes) {
  PrintSizesHeading("Ratio SQLite's time / ours (above 1: we are faster)", "| workload | SQLite |", "|---|---|", sizes);
  for (int c = 0; c < kComparisonCount; ++c) {
    std::printf("| %s | %s |", kComparisons[c].ours, kComparisons[c].peer);
    for (const SizeResult& size : sizes) std::printf(" %s |", Number(size.ratio[c]).c_str());
    std::printf("\n");
  }
  // These two rows have no peer, so a note fills the second column and the sizes stay under their
  // headings.
  std::printf("| durable add (save mode): our time / the time of its own commits | (ours; not a ratio to SQLite) |");
  for (const SizeResult& size : sizes) std::printf(" %s |", Number(size.call_over_own_commits).c_str());
  std::printf("\n| durable add (save mode): our time / its commits replayed alone | (ours; not a ratio to SQLite) |");
  for (const SizeResult& size : sizes) std::printf(" %s |", Number(size.call_over_commits).c_str());
  std::printf("\n");
}

// The spread of a workload: of single operations where each was timed (the durable
// ones: the 10th to the 90th percentile), otherwise of the rounds' µs/op.
std::string Spread(const PerOperation& figures, size_t rounds) {
  // The percentiles are 0 where operations were not timed one by one, so p90 tells which kind of
  // spread exists. A workload timed in two rounds at 4 and 5 µs gives "4.00–5.00".
  if (figures.p90 > 0) return "p10–p90 " + Number(figures.p10) + "–" + Number(figures.p90);
  // With a single round the fastest and the slowest are the same number, which would look like a
  // perfectly steady result.
  if (rounds < 2) return "one round";
  return Number(figures.fastest) + "–" + Number(figures.slowest);
}

double PeakMiB(const std::vector<SideRun>& runs) {
  long peak = 0;
  for (const SideRun& run : runs) peak = std::max(peak, run.peak_kib);
  return static_cast<double>(peak) / 1024;
}

// Prints one size's like-for-like table, the durable operations over one sync, and the peaks. It
// also stores the ratios in result for PrintLikeRatios, so it must run before that.
void PrintLikeForLike(const bench::Plan& plan, const SideRuns& runs, const std::vector<SideRun>& syncs,
                      SizeResult& result) {
  std::printf("\n#### %s calls, like for like: SQLite with a memory map and exclusive locking; LMDB%s\n\n",
              Grouped(plan.calls).c_str(), bench::LmdbBuilt() ? "" : " (not built)");
  std::printf("| workload | ops | µs/op | spread | syscalls/op | faults/op | peer | µs/op | spread | file calls/op | "
              "faults/op | ratio | target |\n");
  std::printf("|---|--:|--:|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|\n");
  for (int r = 0; r < kLikeRowCount; ++r) {
    const LikeRow& row = kLikeRows[r];
    const std::vector<SideRun>& ours = runs[row.our_side];
    const std::vector<SideRun>& peer = runs[row.peer_side];
    // No runs means LMDB is not built in or the imports were turned off. The row is left out and
    // its ratio stays 0, which PrintLikeRatios shows as a dash.
    if (ours.empty() || peer.empty()) continue;
    const PerOperation a = MedianOf(ours, row.our_work);
    const PerOperation b = MedianOf(peer, row.peer_work);
    result.like_ratio[r] = a.microseconds > 0 ? b.microseconds / a.microseconds : 0;
    // LMDB's calls into the kernel are not counted: it has no file layer to wrap.
    const bool counted = row.peer_side != kLmdbRound && row.peer_side != kLmdbImport && row.peer_side != kLmdbCheck;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.ours,
                Grouped(a.operations).c_str(), Number(a.microseconds).c_str(), Spread(a, ours.size()).c_str(),
                Number(a.file_calls).c_str(), Number(a.page_faults).c_str(), row.peer, Number(b.microseconds).c_str(),
                Spread(b, peer.size()).c_str(), counted ? Number(b.file_calls).c_str() : "—",
                Number(b.page_faults).c_str(), Number(result.like_ratio[r]).c_str(), row.target);
  }
  if (!syncs.empty()) {
    // RunRounds puts the sync's measurement in entry 0 of an otherwise empty SideRun, so that
    // MedianOf and Spread can be used on it too.
    const PerOperation sync = MedianOf(syncs, 0);
    std::printf("\nOne sync of this disk (a 512-byte write over bytes the file holds, then fdatasync), %s times a "
                "round: %s µs (%s). A durable operation over it:",
                Grouped(sync.operations).c_str(), Number(sync.microseconds).c_str(), Spread(sync, syncs.size()).c_str());
    for (int i = 0; i < kOverSyncCount; ++i) {
      const OverSync& over = kOverSync[i];
      if (runs[over.side].empty()) continue;
      const PerOperation durable = MedianOf(runs[over.side], over.work);
      // With a sync of 100 µs, a durable add of 250 µs gives 2.5: the cost of two and a half
      // syncs.
      result.over_sync[i] = sync.microseconds > 0 ? durable.microseconds / sync.microseconds : 0;
      std::printf("%s %s %s", i == 0 ? "" : ";", over.what, Number(result.over_sync[i]).c_str());
    }
    std::printf(" (the target for ours: at most 3.3)\n");
  }
  std::printf("\nPeak memory (maximum resident set of each process; the maps' pages of files count in it): the "
              "rounds: ours %.1f MiB, SQLite like for like %.1f MiB",
              PeakMiB(runs[kStoreRound]), PeakMiB(runs[kSqliteLikeRound]));
  if (!runs[kLmdbRound].empty()) std::printf(", LMDB %.1f MiB", PeakMiB(runs[kLmdbRound]));
  // Our check and SQLite's run in the same rounds, so when one has runs the other has too; just
  // LMDB needs a test of its own.
  if (!runs[kStoreCheck].empty()) {
    std::printf("; the check: ours %.1f MiB, SQLite %.1f MiB", PeakMiB(runs[kStoreCheck]), PeakMiB(runs[kSqliteCheck]));
    if (!runs[kLmdbCheck].empty()) std::printf(", LMDB %.1f MiB", PeakMiB(runs[kLmdbCheck]));
  }
  std::printf("\n");
}

// The like-for-like ratios of the sizes side by side. A ratio of 0 stands for "not run" and prints
// as a dash rather than as a very bad result.
void PrintLikeRatios(const std::vector<SizeResult>& sizes) {
  PrintSizesHeading("Like for like: the peer's time / ours (above 1: we are faster)", "| workload | peer | target |",
                    "|---|---|--:|", sizes);
  for (int r = 0; r < kLikeRowCount; ++r) {
    std::printf("| %s | %s | %s |", kLikeRows[r].ours, kLikeRows[r].peer, kLikeRows[r].target);
    for (const SizeResult& size : sizes)
      std::printf(" %s |", size.like_ratio[r] > 0 ? Number(size.like_ratio[r]).c_str() : "—");
    std::printf("\n");
  }
  for (int i = 0; i < kOverSyncCount; ++i) {
    std::printf("| a durable add over one sync of the disk | %s | %s |", kOverSync[i].what, i == 0 ? "≤ 3.3" : "");
    for (const SizeResult& size : sizes)
      std::printf(" %s |", size.over_sync[i] > 0 ? Number(size.over_sync[i]).c_str() : "—");
    std::printf("\n");
  }
}

// ---- The machine ------------------------------------------------------------------------

std::string FirstLine(const char* path, const char* prefix) {
  // With a null prefix this gives the file's first line. Otherwise rfind with position 0 matches
  // at the start of a line only. A file that cannot be opened, or has no such line, gives "?".
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (prefix == nullptr || line.rfind(prefix, 0) == 0) return line;
  return "?";
}

// Shown because the durable figures depend on it: a sync on tmpfs, which lives in memory, costs
// next to nothing and says little about a disk.
std::string FileSystem(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "?";
  // Compared as unsigned: 0x9123683E has the top bit of 32 set and would be negative in a signed
  // 32-bit field.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

void PrintMachine(const Options& options) {
  struct utsname name {};
  uname(&name);
  std::string cpu = FirstLine("/proc/cpuinfo", "model name");
  // The line reads "model name : ..." and the name starts two characters after the colon. The "?"
  // of a missing line has no colon and stays as it is.
  if (size_t colon = cpu.find(':'); colon != std::string::npos) cpu = cpu.substr(colon + 2);
  const std::time_t now = std::time(nullptr);
  char when[32];
  // gmtime, to agree with the "UTC" written in the format.
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("Run %s on %s %s %s; %s, %ld cores; load average %s\n", when, name.sysname, name.release, name.machine,
              cpu.c_str(), sysconf(_SC_NPROCESSORS_ONLN), FirstLine("/proc/loadavg", nullptr).c_str());
  std::printf("Files in %s (%s); SQLite %s, its default page cache; durable operations %lld a round\n",
              options.directory.c_str(), FileSystem(options.directory).c_str(), bench::PeerVersion(),
              static_cast<long long>(options.durable));
  // Whole MiB, rounded down: SqliteMapLimit's fallback of 0x7fff0000 bytes is 2,147,418,112, which
  // prints as 2047.
  std::printf("Like for like: SQLite with mmap_size %lld MiB (its build's most) and locking_mode=EXCLUSIVE; %s; "
              "the import and the check %d round%s\n",
              bench::SqliteMapLimit() / (1024 * 1024), bench::LmdbVersion(), options.import_rounds,
              options.import_rounds == 1 ? "" : "s");
}

// Written to stderr to keep it out of the tables. Rounds count from 0 inside and from 1 here.
void Progress(int64_t calls, int round, Side side, const SideRun& run) {
  std::fprintf(stderr, "%s calls, round %d: %s %.1f s\n", Grouped(calls).c_str(), round + 1, kSides[side].name,
               run.seconds);
}

// Each round: every engine's round in turn, the first a different one each time, then
// one sync of the disk.
bool RunRounds(const Options& options, const std::string& base, bench::Plan& plan, SideRuns& runs,
               std::vector<SideRun>& syncs, std::vector<SideRun>& other) {
  // SQLite appears twice, once for each setup, and the two runs have a child and a directory of
  // their own.
  std::vector<Side> engines = {kStoreRound, kSqliteRound, kSqliteLikeRound};
  if (bench::LmdbBuilt()) engines.push_back(kLmdbRound);
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t turn = 0; turn < engines.size(); ++turn) {
      // Moves the starting engine on by one each round, so none keeps the advantage or the cost of
      // going first. With four engines round 0 starts with the store, and round 1 runs SQLite,
      // SQLite-like, LMDB and then the store.
      const Side side = engines[(static_cast<size_t>(round) + turn) % engines.size()];
      plan.directory = base + "/" + kSides[side].name;
      SideRun run;
      if (!RunSide(side, plan, options.expanded_memory, run)) return false;
      Progress(plan.calls, round, side, run);
      runs[side].push_back(run);
    }
    // Our side once more on the other buffer, after every engine's turn.
    plan.directory = base + "/" + kSides[kStoreRound].name;
    SideRun on_other;
    // The opposite of the chosen setting, so with --no-ems this is the run with expanded memory.
    // Its figures go into other, not runs, or the store's medians would mix both buffers.
    if (!RunSide(kStoreRound, plan, !options.expanded_memory, on_other)) return false;
    std::fprintf(stderr, "%s calls, round %d: store on the other buffer %.1f s\n", Grouped(plan.calls).c_str(),
                 round + 1, on_other.seconds);
    other.push_back(on_other);
    // Measured in this process, not in a child, so peak_kib and seconds stay 0. Once a round, so
    // that the sync is measured under the same changing conditions as the engines.
    SideRun sync;
    std::string error;
    if (!bench::MeasureOneSync(base, plan.durable, sync.figures.work[0], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    syncs.push_back(sync);
  }
  return true;
}

// The import of the same file of rows into an empty database, then the check of what
// it made, for every engine in turn.
bool RunImports(const Options& options, const std::string& base, bench::Plan& plan, SideRuns& runs) {
  // Success, with the import and check runs left empty; the printing functions skip what has no
  // runs.
  if (options.import_rounds == 0) return true;
  // Beside the sides' directories, not inside one: RunSide empties and removes those, and the
  // engines share this one file.
  plan.csv_file = base + "/calls.csv";
  std::string error;
  const auto made = std::chrono::steady_clock::now();
  // The rows are committed to disk before any engine starts. Otherwise the system could still be
  // writing them out during the first import and slow that engine alone.
  if (!bench::WriteImportRows(plan, error) || !bench::CommitFilesIn(base)) {
    std::fprintf(stderr, "the import's rows: %s\n", error.empty() ? "cannot be committed" : error.c_str());
    return false;
  }
  std::fprintf(stderr, "%s calls: the import's rows written in %.1f s\n", Grouped(plan.calls).c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
  // A check is tied to its own engine's import, because it opens the database that import left
  // behind.
  std::vector<std::pair<Side, Side>> engines = {{kStoreImport, kStoreCheck}, {kSqliteImport, kSqliteCheck}};
  if (bench::LmdbBuilt()) engines.emplace_back(kLmdbImport, kLmdbCheck);
  bool ok = true;
  for (int round = 0; round < options.import_rounds && ok; ++round) {
    for (size_t turn = 0; turn < engines.size() && ok; ++turn) {
      const auto [import, check] = engines[(static_cast<size_t>(round) + turn) % engines.size()];
      // Set once for the pair: the check must work in the import's directory.
      plan.directory = base + "/" + kSides[import].name;
      SideRun imported, checked;
      // The import starts fresh and leaves its directory; the check finds it there and removes it.
      // If the import fails, the check does not run.
      ok = RunSide(import, plan, options.expanded_memory, imported, Directory::kFresh, Directory::kKept) &&
           RunSide(check, plan, options.expanded_memory, checked, Directory::kKept, Directory::kFresh);
      if (!ok) break;
      Progress(plan.calls, round, import, imported);
      Progress(plan.calls, round, check, checked);
      runs[import].push_back(imported);
      runs[check].push_back(checked);
    }
  }
  // A failed import was told to keep its directory and the check that would have removed it did
  // not run. After a failed check there may be nothing left, and removing nothing does no harm.
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove_all(plan.directory, ec);
  }
  std::remove(plan.csv_file.c_str());
  plan.csv_file.clear();
  return ok;
}

}  // namespace

// Runs and prints one size after another, then the tables over the sizes. Returns 2 for a bad
// command line, 1 when a side failed and 0 otherwise.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  PrintMachine(options);
  // The process id keeps two benchmarks in the same directory from deleting each other's files.
  const std::string base = options.directory + "/velmora-bench-" + std::to_string(getpid());
  std::vector<SizeResult> results;
  bool ok = true;
  for (int64_t calls : options.sizes) {
    bench::Plan plan;
    plan.calls = calls;
    // By default 10,000 calls get 10,000 lookups and 100,000 calls get 50,000. A number given with
    // --lookups is used as it is, even above the number of calls.
    plan.lookups = options.lookups > 0 ? options.lookups : std::min<int64_t>(calls, 50'000);
    plan.durable = options.durable;
    // A tenth of the calls, but at least one: 10,000 calls give 1,000 deletes, and 5 calls would
    // give 0, which is raised to 1.
    plan.deletes = std::max<int64_t>(1, calls / 10);
    plan.seed = 20261220;
    // New for each size, so the medians do not mix databases of different sizes.
    SideRuns runs;
    std::vector<SideRun> syncs;
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::vector<SideRun> other;
    ok = RunRounds(options, base, plan, runs, syncs, other) && RunImports(options, base, plan, runs);
    // Stops at the first failure and prints nothing for this size; the sizes finished before it
    // still get their tables below.
    if (!ok) break;
    results.push_back(PrintSize(plan, runs[kStoreRound], runs[kSqliteRound]));
    PrintOtherBuffer(plan, runs[kStoreRound], other);
    // Must follow the push_back, since it writes its ratios into the result just stored.
    PrintLikeForLike(plan, runs, syncs, results.back());
    // Shows a finished size at once even when the output goes to a file or a pipe, as the next
    // size may take long.
    std::fflush(stdout);
  }
  std::error_code ec;
  // Reached after a failure too, so whatever the sides left under base goes as well.
  std::filesystem::remove_all(base, ec);
  // With one size this would merely repeat the ratio column already printed.
  if (results.size() > 1) PrintRatios(results);
  if (!results.empty()) PrintLikeRatios(results);
  std::printf("\nLoad average at the end: %s\n", FirstLine("/proc/loadavg", nullptr).c_str());
  return ok ? 0 : 1;
}
