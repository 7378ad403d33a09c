// store-timing: times the store's adds and lookups over a file set shaped like the
// patient database (742-byte records, a 15-character name key with duplicates and an
// 8-character date key), with the program's buffer in normal memory only (8 slots) and
// in expanded memory (300 slots). It prints the figures; no test runs it.
//
//   store-timing [CALLS...]     default: 100000 1000000
//   VELMORA_TIMING_DIR          where the file sets are made (default: /dev/shm or /tmp)
//   VELMORA_TIMING_BUFFER       "normal" or "expanded": that buffer only
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/filesets.h"

namespace {

namespace st = velmora::store;

constexpr int32_t kRecordLength = 742;
constexpr int kNameLength = 15;
constexpr int kDateLength = 8;
constexpr int kDistinctNames = 20000;  // so that a name has many calls, as a patient does
constexpr const char* kName = "Timing";

std::string NameOf(uint32_t i) {
  static const char* const kStems[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER", "DAVIS"};
  std::string name = std::string(kStems[i % 8]) + std::to_string(i / 8);
  name.resize(kNameLength, ' ');
  return name;
}

std::string DateOf(uint32_t i) {
  char date[16];
  std::snprintf(date, sizeof date, "%02u/%02u/%02u", 1 + i % 12, 1 + (i / 12) % 28, 90 + (i / 336) % 10);
  return std::string(date, kDateLength);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Check(const char* what) {
  if (st::StoreOk) return true;
  std::fprintf(stderr, "store-timing: %s failed with %d\n", what, st::StoreError);
  return false;
}

// One run: `calls` adds (a record and its two keys), then `calls` lookups of a name.
bool Run(bool expanded, long calls) {
  st::StoreSettings settings;
  settings.expanded_memory = expanded ? st::ExpandedMemory::kDriver : st::ExpandedMemory::kNone;
  const int32_t slots = st::StartStore(settings);
  if (!Check("InitStore")) return false;
  st::KeyDescription keys[2] = {{kNameLength, 1}, {kDateLength, 1}};
  st::MakeFileSet(kName, kRecordLength, 2, keys);
  if (!Check("MakeFileSet")) return false;
  st::FileSet fs = nullptr;
  st::OpenFileSet(fs, kName, {.save_mode = true});
  if (!Check("OpenFileSet")) return false;

  std::mt19937 rng(7);
  std::vector<char> record(kRecordLength, 0);
  const auto adds_start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    const auto who = static_cast<uint32_t>(rng() % kDistinctNames);
    const std::string name = NameOf(who), date = DateOf(static_cast<uint32_t>(i / 50));
    std::snprintf(record.data() + 4, record.size() - 4, "%s%s", name.c_str(), date.c_str());
    st::RecordNumber n = 0;
    st::AddRecord(fs, n, record.data());
    if (!Check("AddRecord")) return false;
    st::AddKey(fs, 1, n, name);
    if (!Check("AddKey")) return false;
    st::AddKey(fs, 2, n, date);
    if (!Check("AddKey")) return false;
  }
  const double adds = Seconds(adds_start);

  const auto finds_start = std::chrono::steady_clock::now();
  long found = 0;
  for (long i = 0; i < calls; ++i) {
    st::RecordNumber n = 0;
    st::FindKey(fs, 1, n, NameOf(static_cast<uint32_t>(rng() % kDistinctNames)));
    if (st::StoreOk) ++found;
  }
  const double finds = Seconds(finds_start);

  std::printf("%-28s %9ld   adds %8.2f s %7.2f us/add   lookups %7.2f s %6.2f us/lookup   (%ld found)\n",
              expanded ? "300 slots, expanded memory" : "8 slots, normal memory", calls, adds, adds * 1e6 / double(calls),
              finds, finds * 1e6 / double(calls), found);
  std::fflush(stdout);
  if (slots != (expanded ? (300 << 16) : 8)) std::printf("  (the buffer had %d slots)\n", slots);
  st::CloseFileSet(fs);
  st::ExitStore();
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((std::string(kName) + ext).c_str());
  return Check("ExitStore");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtol(argv[i], nullptr, 10));
  if (counts.empty()) counts = {100000, 1000000};
  const char* dir = std::getenv("VELMORA_TIMING_DIR");
  std::filesystem::path base = dir != nullptr ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  std::filesystem::path work = base / ("velmora-timing-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  std::printf("file sets in %s; adds in save mode, as the program opens its databases\n", work.c_str());
  const char* only = std::getenv("VELMORA_TIMING_BUFFER");
  bool ok = true;
  for (long calls : counts) {
    for (bool expanded : {false, true}) {
      if (only != nullptr && std::string(only) != (expanded ? "expanded" : "normal")) continue;
      ok = ok && Run(expanded, calls);
    }
  }
  std::filesystem::current_path(base);
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
