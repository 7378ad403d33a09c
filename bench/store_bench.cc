// The store beside SQLite on the same calls: adds, durable adds and deletes, lookups,
// walks, deletes and the rebuild, each engine in a process of its own per round (so
// that each one's peak memory is its own), the two taking turns to go first. Prints,
// per size, a Markdown table of microseconds per operation, commits and file-layer
// calls per operation and the ratio SQLite's time / ours (above 1: we are faster), then
// the ratios of every size side by side; and, per size, our side again on the other page
// buffer (8 slots in normal memory beside 300 in expanded memory). Run through
// scripts/bench.sh.
//
//   store_bench [--rounds R] [--durable D] [--lookups L] [--dir DIR] [--no-ems] [SIZE...]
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

#include "bench/workload.h"

namespace {

namespace bench = velmora::bench;
using bench::Measure;
using bench::RoundFigures;

struct Options {
  int rounds = 3;
  int64_t durable = 200;
  int64_t lookups = 0;  // 0: as many as calls, at most 50,000
  std::string directory;
  bool expanded_memory = true;
  std::vector<int64_t> sizes;
};

void Usage() {
  std::fprintf(stderr,
               "usage: store_bench [--rounds R] [--durable D] [--lookups L] [--dir DIR] [--no-ems] [SIZE...]\n"
               "  SIZE: calls in the database (default 10000 100000); DIR: where the files go (default $TMPDIR)\n");
}

// A whole positive number, or -1.
int64_t Count(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 100'000'000) return -1;
  return value;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    int64_t value = 0;
    if (arg == "--no-ems") {
      options.expanded_memory = false;
    } else if (arg == "--dir" && has_value) {
      options.directory = argv[++i];
    } else if ((arg == "--rounds" || arg == "--durable" || arg == "--lookups") && has_value) {
      if ((value = Count(argv[++i])) < 0) return false;
      if (arg == "--rounds") options.rounds = static_cast<int>(std::min<int64_t>(value, 99));
      if (arg == "--durable") options.durable = value;
      if (arg == "--lookups") options.lookups = value;
    } else if ((value = Count(argv[i])) > 0) {
      options.sizes.push_back(value);
    } else {
      return false;
    }
  }
  if (options.sizes.empty()) options.sizes = {10'000, 100'000};
  if (options.directory.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    options.directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  return true;
}

// ---- One side of one round, in a child process --------------------------------------

struct SideRun {
  RoundFigures figures;
  long peak_kib = 0;  // the child's maximum resident set
  double seconds = 0;
};

enum class Side { kStore, kPeer };

bool RunSide(Side side, const bench::Plan& plan, bool expanded_memory, SideRun& run) {
  std::error_code ec;
  std::filesystem::remove_all(plan.directory, ec);
  if (!std::filesystem::create_directories(plan.directory, ec)) {
    std::fprintf(stderr, "cannot make %s: %s\n", plan.directory.c_str(), ec.message().c_str());
    return false;
  }
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    std::perror("pipe");
    return false;
  }
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return false;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    auto* figures = new RoundFigures{};
    if (side == Side::kStore)
      bench::RunStoreSide(plan, expanded_memory, *figures);
    else
      bench::RunPeerSide(plan, *figures);
    const auto* bytes = reinterpret_cast<const char*>(figures);
    size_t sent = 0;
    while (sent < sizeof *figures) {
      const ssize_t n = write(pipe_ends[1], bytes + sent, sizeof *figures - sent);
      if (n <= 0) _exit(2);
      sent += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  auto* bytes = reinterpret_cast<char*>(&run.figures);
  size_t got = 0;
  while (got < sizeof run.figures) {
    const ssize_t n = read(pipe_ends[0], bytes + got, sizeof run.figures - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  std::filesystem::remove_all(plan.directory, ec);
  const char* who = side == Side::kStore ? "store" : "SQLite";
  if (got != sizeof run.figures || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s side ended without its figures (status %d)\n", who, status);
    return false;
  }
  if (run.figures.error[0] != '\0') {
    std::fprintf(stderr, "%s\n", run.figures.error);
    return false;
  }
  return true;
}

// ---- Figures --------------------------------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct PerOperation {
  double microseconds = 0, commits = 0, file_calls = 0, allocations = 0;
  double total_allocations = 0;  // the most of any round, not per operation
  int64_t operations = 0;
};

PerOperation MedianOf(const std::vector<SideRun>& runs, int work) {
  std::vector<double> us, commits, calls, allocations;
  PerOperation result;
  for (const SideRun& run : runs) {
    const Measure& m = run.figures.work[work];
    us.push_back(m.PerOperation(m.microseconds));
    commits.push_back(m.PerOperation(m.commits));
    calls.push_back(m.PerOperation(m.file_calls));
    allocations.push_back(m.PerOperation(m.allocations));
    result.total_allocations = std::max(result.total_allocations, m.allocations);
    result.operations = m.operations;
  }
  result.microseconds = Median(us);
  result.commits = Median(commits);
  result.file_calls = Median(calls);
  result.allocations = Median(allocations);
  return result;
}

struct Comparison {
  const char* ours;
  int our_work;
  const char* peer;
  int peer_work;
};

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
constexpr int kComparisonCount = sizeof kComparisons / sizeof kComparisons[0];

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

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
static_assert(sizeof kStoreWorkNames / sizeof kStoreWorkNames[0] == bench::kStoreWorkCount);

struct SizeResult {
  int64_t calls = 0;
  double ratio[kComparisonCount] = {};
  double call_over_own_commits = 0;  // a durable add's time / the time of its commits
  double call_over_commits = 0;      // a durable add's time / its commits' replayed alone
};

SizeResult PrintSize(const bench::Plan& plan, const std::vector<SideRun>& ours, const std::vector<SideRun>& peer) {
  SizeResult result;
  result.calls = plan.calls;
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
    result.ratio[c] = a.microseconds > 0 ? b.microseconds / a.microseconds : 0;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", comparison.ours,
                Grouped(a.operations).c_str(), Number(a.microseconds).c_str(), Number(a.commits).c_str(),
                Number(a.file_calls).c_str(), Number(a.allocations).c_str(), comparison.peer,
                Number(b.microseconds).c_str(),
                Number(b.commits).c_str(), Number(b.file_calls).c_str(), Number(result.ratio[c]).c_str());
  }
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
  const auto slots = [](const RoundFigures& f) {
    return std::to_string(f.buffer_slots) + " slots" + (f.expanded_slots > 0 ? " (expanded memory)" : "");
  };
  std::printf("\n### %s calls: our side on the other page buffer, median of %zu rounds\n\n",
              Grouped(plan.calls).c_str(), other.size());
  std::printf("| workload | ops | %s: µs/op | %s: µs/op | ratio |\n", slots(main).c_str(), slots(second).c_str());
  std::printf("|---|--:|--:|--:|--:|\n");
  constexpr int kWorks[] = {bench::kPlainAdd, bench::kDurableAdd, bench::kDurableDelete, bench::kLookup,
                            bench::kWalkByName, bench::kWalkByDate, bench::kPlainDelete, bench::kRebuild};
  for (const int work : kWorks) {
    const PerOperation a = MedianOf(ours, work);
    const PerOperation b = MedianOf(other, work);
    std::printf("| %s | %s | %s | %s | %s |\n", kStoreWorkNames[work], Grouped(a.operations).c_str(),
                Number(a.microseconds).c_str(), Number(b.microseconds).c_str(),
                Number(a.microseconds > 0 ? b.microseconds / a.microseconds : 0).c_str());
  }
}

void PrintRatios(const std::vector<SizeResult>& sizes) {
  std::printf("\n### Ratio SQLite's time / ours (above 1: we are faster)\n\n| workload | SQLite |");
  for (const SizeResult& size : sizes) std::printf(" %s |", Grouped(size.calls).c_str());
  std::printf("\n|---|---|");
  for (size_t i = 0; i < sizes.size(); ++i) std::printf("--:|");
  std::printf("\n");
  for (int c = 0; c < kComparisonCount; ++c) {
    std::printf("| %s | %s |", kComparisons[c].ours, kComparisons[c].peer);
    for (const SizeResult& size : sizes) std::printf(" %s |", Number(size.ratio[c]).c_str());
    std::printf("\n");
  }
  std::printf("| durable add (save mode): our time / the time of its own commits | (ours; not a ratio to SQLite) |");
  for (const SizeResult& size : sizes) std::printf(" %s |", Number(size.call_over_own_commits).c_str());
  std::printf("\n| durable add (save mode): our time / its commits replayed alone | (ours; not a ratio to SQLite) |");
  for (const SizeResult& size : sizes) std::printf(" %s |", Number(size.call_over_commits).c_str());
  std::printf("\n");
}

// ---- The machine ------------------------------------------------------------------------

std::string FirstLine(const char* path, const char* prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (prefix == nullptr || line.rfind(prefix, 0) == 0) return line;
  return "?";
}

std::string FileSystem(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "?";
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
  if (size_t colon = cpu.find(':'); colon != std::string::npos) cpu = cpu.substr(colon + 2);
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("Run %s on %s %s %s; %s, %ld cores; load average %s\n", when, name.sysname, name.release, name.machine,
              cpu.c_str(), sysconf(_SC_NPROCESSORS_ONLN), FirstLine("/proc/loadavg", nullptr).c_str());
  std::printf("Files in %s (%s); SQLite %s, its default page cache; durable operations %lld a round\n",
              options.directory.c_str(), FileSystem(options.directory).c_str(), bench::PeerVersion(),
              static_cast<long long>(options.durable));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  PrintMachine(options);
  const std::string base = options.directory + "/velmora-bench-" + std::to_string(getpid());
  std::vector<SizeResult> results;
  bool ok = true;
  for (int64_t calls : options.sizes) {
    bench::Plan plan;
    plan.calls = calls;
    plan.lookups = options.lookups > 0 ? options.lookups : std::min<int64_t>(calls, 50'000);
    plan.durable = options.durable;
    plan.deletes = std::max<int64_t>(1, calls / 10);
    plan.seed = 20261220;
    std::vector<SideRun> ours, peer, other;
    for (int round = 0; round < options.rounds && ok; ++round) {
      for (int turn = 0; turn < 2 && ok; ++turn) {
        const bool store_turn = (round + turn) % 2 == 0;
        plan.directory = base + (store_turn ? "/store" : "/sqlite");
        SideRun run;
        ok = RunSide(store_turn ? Side::kStore : Side::kPeer, plan, options.expanded_memory, run);
        if (!ok) break;
        std::fprintf(stderr, "%s calls, round %d: %s %.1f s\n", Grouped(calls).c_str(), round + 1,
                     store_turn ? "store" : "SQLite", run.seconds);
        (store_turn ? ours : peer).push_back(run);
      }
      // Our side once more on the other buffer, after both engines' turns.
      plan.directory = base + "/store";
      SideRun run;
      ok = ok && RunSide(Side::kStore, plan, !options.expanded_memory, run);
      if (!ok) break;
      std::fprintf(stderr, "%s calls, round %d: store on the other buffer %.1f s\n", Grouped(calls).c_str(),
                   round + 1, run.seconds);
      other.push_back(run);
    }
    if (!ok) break;
    results.push_back(PrintSize(plan, ours, peer));
    PrintOtherBuffer(plan, ours, other);
    std::fflush(stdout);
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  if (results.size() > 1) PrintRatios(results);
  std::printf("\nLoad average at the end: %s\n", FirstLine("/proc/loadavg", nullptr).c_str());
  return ok ? 0 : 1;
}
