/*
 * Gives each fuzz input a clean start: an emptied scratch directory, a freshly started store and
 * the bytes of a known-good file set. The scratch path is made by whichever helper needs it first
 * and then shared by all of them. The good set is built once through the store itself, read back
 * as bytes and kept in memory, so later inputs only write copies of it.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/filesets.h"

namespace velmora::fuzz {

namespace st = velmora::store;

namespace {

std::string scratch;

// Memory-backed where the machine has it: replays and saves commit at every step.
void MakeScratch() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/velmora-fuzz-XXXXXX";
  // mkdtemp fills in the X's inside `pattern` itself, so the path is usable only after this call.
  Expect(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
  scratch = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  });
}

GoodSet MakeGoodSet() {
  EmptyScratch();
  StartStore();
  const st::KeyDescription keys[2] = {{10, 0}, {4, 1}};
  st::MakeFileSet(GoodName(), 40, 2, keys);
  st::FileSet fs = nullptr;
  Expect(st::OpenFileSet(fs, GoodName(), {.save_mode = true}).ok(), "the good set does not open");
  bool filled = true;
  for (int i = 1; i <= 150; ++i) {
    std::string record(40, '\0');
    record[4] = static_cast<char>(i);
    st::RecordNumber n = 0;
    filled = filled && st::AddRecord(fs, n, record.data()).ok();
    char key[16];
    std::snprintf(key, sizeof key, "K%03d", i);
    filled = filled && st::AddKey(fs, 1, n, key).ok();
    // Gives D0 to D4, each shared by 30 of the 150 records, so index 2 holds real duplicates.
    std::snprintf(key, sizeof key, "D%d", i % 5);
    filled = filled && st::AddKey(fs, 2, n, key).ok();
  }
  Expect(filled, "the good set cannot be filled");
  st::CloseFileSet(fs);
  StopStore();
  // Read only once the set is closed and the store stopped, so that the bytes are those of a
  // finished set.
  GoodSet good{ReadFile(GoodName() + ".DAT"), ReadFile(GoodName() + ".IX")};
  EmptyScratch();
  return good;
}

}  // namespace

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz expectation broken: %s\n", what);
  std::abort();
}

std::string GoodName() { return InScratch("Good"); }

std::string InScratch(const std::string& name) {
  if (scratch.empty()) MakeScratch();
  return scratch + "/" + name;
}

void EmptyScratch() {
  if (scratch.empty()) MakeScratch();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scratch, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void StartStore() {
  if (st::StoreInitialised()) StopStore();
  Expect(st::StartStore(StoreSettings()) != 0, "the store does not start");
}

void StopStore() {
  if (!st::StoreInitialised()) return;
  if (!st::ExitStore().ok()) st::AbandonStore();
}

st::StoreSettings StoreSettings() {
  st::StoreSettings settings;
  settings.expanded_memory = st::ExpandedMemory::kNone;
  return settings;
}

// The first call empties the scratch directory and stops a running store, so call it before
// writing an input's files or starting its store.
const GoodSet& Good() {
  static const GoodSet good = MakeGoodSet();
  return good;
}

std::string InputBytes::Take(size_t n) {
  // Clamped to what is left: a length word of 500 with 3 bytes remaining yields those 3.
  n = std::min(n, Left());
  std::string bytes(reinterpret_cast<const char*>(at), n);
  at += n;
  return bytes;
}

}  // namespace velmora::fuzz
