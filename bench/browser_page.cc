// How long the record browser takes to move a page over a large index: PgDn, PgUp,
// Ctrl-PgDn / Ctrl-PgUp and jumps to a key, each timed from the key's read to the next
// read (the refill or scroll, every row built and the page drawn). Prints the figures;
// a frame at 60 Hz is 16.7 ms.
//
//   browser_page_bench [ENTRIES]    (default 100000; the file set is made in a temporary
//                                    directory and removed afterwards)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "kit/testing/headless.h"

namespace {

namespace st = velmora::store;
namespace kit = velmora::kit;
using velmora::browser::BrowserSetup;
using velmora::browser::CreateBrowser;
using velmora::browser::RecordBrowser;
using velmora::browser::RecordBytes;
using velmora::browser::RowRequest;
using Clock = std::chrono::steady_clock;

#pragma pack(push, 1)
struct BenchRecord {  // the size and text fields of a pharmacy
  int32_t DeletedLink = 0;
  char Name[26] = {};
  char Address[31] = {};
  char City[31] = {};
  char State[3] = {};
  char Zip[11] = {};
  char Phone[15] = {};
};
#pragma pack(pop)
// Packing leaves no gaps, so the fields add up to the record length given to MakeFileSet: 4 + 26 +
// 31 + 31 + 3 + 11 + 15 = 121. Default alignment would pad it to 124.
static_assert(sizeof(BenchRecord) == 121);

// Multiplying scatters neighbouring entries over the key order, so keys are not added in ascending
// order: entry 126 is PHARMACY 997794, entry 127 wraps to PHARMACY 005710. The same i gives the
// same name again, which is how main picks keys that exist.
std::string NameOf(int i) {
  char name[26];
  std::snprintf(name, sizeof name, "PHARMACY %06d", (i * 7919) % 1000003);
  return name;
}

bool MakeEntries(int count) {
  st::KeyDescription keys[1] = {{25, 1}};
  if (!st::MakeFileSet("Bench", sizeof(BenchRecord), 1, keys).ok()) return false;
  st::FileSet fs = nullptr;
  if (!st::OpenFileSet(fs, "Bench", {}).ok()) return false;
  for (int i = 0; i < count; ++i) {
    // Zeroed afresh on each pass: the name is copied in without its terminator and relies on the
    // zeros behind it.
    BenchRecord r;
    const std::string name = NameOf(i);
    std::memcpy(r.Name, name.data(), name.size());
    std::snprintf(r.Address, sizeof r.Address, "%d MAIN STREET", i % 9000);
    std::strcpy(r.City, "SPRINGFIELD");
    st::RecordNumber n = 0;
    st::Status added = st::AddRecord(fs, n, &r);
    if (added.ok()) added = st::AddKey(fs, 1, n, name);
    if (!added.ok()) {
      std::fprintf(stderr, "adding entry %d failed: %d\n", i, added.code());
      return false;
    }
  }
  return st::CloseFileSet(fs).ok();
}

struct Figures {
  std::vector<double> ms;
  void Add(double v) { ms.push_back(v); }
  void Print(const char* what) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    // The rank is q times the count, rounded down and held to the last element: of 1000 sorted
    // times the median is index 500 and p99 index 990.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    std::printf("  %-28s %6zu moves   mean %7.3f ms   median %7.3f   p99 %7.3f   max %7.3f\n", what, ms.size(),
                sum / static_cast<double>(ms.size()), at(0.5), at(0.99), ms.back());
  }
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times `count` presses of `key` (after `before`, untimed), each from its read to the next.
void TimeKeys(kit::testing::HeadlessConsole& console, RecordBrowser& browser, std::vector<kit::Key> before,
              kit::Key key, int count, Figures& figures) {
  // Keys and callbacks are only queued here; browser.Run() below plays them in order. The
  // callbacks hold start and timing by reference, so Run has to finish before this function
  // returns.
  for (kit::Key k : before) console.Keys({k});
  Clock::time_point start{};
  bool timing = false;
  for (int i = 0; i < count; ++i) {
    console.Then([&] {
      // The first callback only starts the clock, which leaves the `before` keys out; each later
      // one records the press before it. With count 3 the loop's callbacks record two figures and
      // the one after the loop the third.
      if (timing) figures.Add(Since(start));
      timing = true;
      start = Clock::now();
    });
    console.Keys({key});
  }
  console.Then([&] { figures.Add(Since(start)); });
  console.Keys({kit::kEsc});
  browser.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number gives 0 from atoi; the floor of 1 keeps the modulo by count below from
  // dividing by zero.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  std::error_code ec;
  const std::filesystem::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path(ec);
  std::string dir = (base / "velmora-bench-XXXXXX").string();
  // mkdtemp writes the real name over the X's in dir, so the same string serves remove_all at the
  // end. The file set is opened by a bare name and lands here through chdir.
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("temporary directory");
    return 1;
  }
  // The program's buffer without expanded memory: its minimum of 8 slots.
  st::StoreSettings settings;
  settings.expanded_memory = st::ExpandedMemory::kNone;
  st::StartStore(settings);
  std::printf("record browser over %d entries (pharmacy list: 11 rows of 80 characters)\n", count);
  const Clock::time_point made = Clock::now();
  if (!MakeEntries(count)) return 1;
  std::printf("  file set made in %.1f s\n", Since(made) / 1000.0);

  st::FileSet fs = nullptr;
  st::OpenFileSet(fs, "Bench", {});
  kit::testing::HeadlessConsole console;
  BenchRecord buffer;
  BrowserSetup setup;
  setup.columns = {5, 75};
  setup.rows = {5, 15};
  setup.files = fs;
  setup.record = RecordBytes(buffer);
  setup.row_width = 80;
  int status = 0;
  auto browser = CreateBrowser(setup, status);
  if (browser == nullptr) {
    std::fprintf(stderr, "browser: status %d\n", status);
    return 1;
  }
  browser->SetRowBuilder([&buffer](const RowRequest&, std::string& row) {
    char line[96];
    // The row comes from buffer, the memory handed over as setup.record, not from the request. At
    // most 1 + 24 + 1 + 30 + 1 + 30 = 87 characters, which fits line.
    std::snprintf(line, sizeof line, " %-24.24s %-30.30s %s", buffer.Name, buffer.Address, buffer.City);
    row = line;
  });

  // The first page after opening reads the index from the file.
  const Clock::time_point first = Clock::now();
  browser->Show();
  std::printf("  first page after opening        %7.3f ms\n", Since(first));

  // Screen rows 5 to 15 make a page of 11, so this is about the number of pages in the list, kept
  // between 1 and 1000: 100000 entries give 1000 moves, 50 give 4.
  const int moves = std::min(1000, std::max(1, count / 11));
  Figures page_down, page_up, ends, jumps, positions;
  // Each run starts from the end of the list it moves away from, so the presses have pages left to
  // turn.
  TimeKeys(console, *browser, {kit::kCtrlPgUp}, kit::kPgDn, moves, page_down);
  TimeKeys(console, *browser, {kit::kCtrlPgDn}, kit::kPgUp, moves, page_up);
  for (int i = 0; i < moves / 2; ++i) {
    TimeKeys(console, *browser, {}, kit::kCtrlPgDn, 1, ends);
    TimeKeys(console, *browser, {}, kit::kCtrlPgUp, 1, ends);
  }
  // A fixed seed repeats the same jumps on every run, so figures can be compared.
  std::mt19937 random(7);
  for (int i = 0; i < moves; ++i) {
    const std::string key = NameOf(static_cast<int>(random() % static_cast<unsigned>(count)));
    const Clock::time_point start = Clock::now();
    browser->JumpToKey(key, 0);
    jumps.Add(Since(start));
    const Clock::time_point start2 = Clock::now();
    // The remainder runs from 0 to 1000, so both ends of the scale can be drawn.
    browser->JumpToPosition(static_cast<uint16_t>(random() % 1001), 1000);
    positions.Add(Since(start2));
  }
  page_down.Print("PgDn");
  page_up.Print("PgUp");
  ends.Print("Ctrl-PgDn / Ctrl-PgUp");
  jumps.Print("jump to a key");
  positions.Print("jump to a position");

  // The browser was set up with fs, so it goes before the file set is closed.
  browser.reset();
  st::CloseFileSet(fs);
  st::ExitStore();
  if (chdir("/") != 0) return 1;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
