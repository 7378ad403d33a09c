/*
 * Gives each store test its own directory and a freshly started store, and undoes both afterwards.
 * SetUp and TearDown change state of the whole process (working directory, armed faults, the
 * store, expanded memory), so the order of their steps matters. The file helpers go straight to
 * the disk, past the store, so that tests can inspect or damage what it wrote.
 */
#include "store/testing/store_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ems_driver.h"
#include "platform/faults.h"
#include "store/coding.h"
#include "store/ems_heap.h"
#include "store/index_file.h"
#include "store/operation.h"
#include "store/page_buffer.h"

namespace velmora::store::testing {

// In memory where the machine offers it: the tests commit often, and a commit to a
// real disk costs milliseconds without telling the tests anything more.
constexpr uint16_t kTestEmsFreePages = 100;

std::string MakeTempDir() {
  std::error_code ec;
  const std::filesystem::path base =
      access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path(ec);
  std::string tmpl = (base / "velmora-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself and creates the directory; an empty result tells
  // SetUp that it failed.
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// The store is dropped first, so that nothing it still holds can be written after the cut. A test
// must start the store again before using it.
void CutThePower(const platform::PowerCut& cut) {
  AbandonStore();
  platform::CutPower(cut);
  platform::StopPowerCutRecording();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A missing file and an empty one both give ""; FileLength tells them apart, with -1 and 0.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int64_t FileLength(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// The caller must make sure that four bytes exist from `offset` on; nothing is checked here.
int32_t Int32At(const std::string& bytes, size_t offset) {
  return DecodeInt32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

void StoreTest::SetUp() {
  char buf[4096];
  // Must be read before the chdir below, as TearDown returns to it.
  old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
  dir_ = MakeTempDir();
  ASSERT_FALSE(dir_.empty());
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  platform::ClearFaults();
  ASSERT_TRUE(StartStore(TestStoreSettings()) != 0) << StoreError;
}

StoreSettings TestStoreSettings() {
  StoreSettings settings;
  settings.expanded_memory = ExpandedMemoryNamed(std::getenv("VELMORA_EMS"));
  // Room for the program's 300 slots (50 pages), spread over five of the eight heap
  // handles; the program's 2,060 pages would put them all in the first and make every
  // freed block's search of the directory fifteen times longer.
  settings.ems_free_pages = kTestEmsFreePages;
  return settings;
}

void StartExpandedMemory() {
  const StoreSettings settings = TestStoreSettings();
  // The qualifier picks the store's function of the same name, which this one hides.
  store::StartExpandedMemory(settings.expanded_memory, settings.ems_free_pages);
}

void StopExpandedMemory() {
  EmsShutDown();
  platform::RemoveEmsDriver();
}

void StoreTest::TearDown() {
  // Comes first so that a fault the test armed cannot fail the clean-up. TearDown also runs when
  // SetUp failed halfway, hence the checks that the store is initialised.
  platform::ClearFaults();
  platform::StopPowerCutRecording();
  if (StoreInitialised()) ExitStore();
  if (StoreInitialised()) AbandonStore();  // a close failed on purpose: drop what is left
  StopExpandedMemory();
  EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  RemoveTree(dir_);
}

void StoreTest::Make(const std::string& name, int32_t record_length, std::vector<KeyDescription> keys) {
  MakeFileSet(name, record_length, static_cast<int16_t>(keys.size()), keys.data());
  // ASSERT leaves only this helper; the calling test goes on after a failure.
  ASSERT_TRUE(StoreOk) << StoreError;
}

FileSet StoreTest::Open(const std::string& name, bool save_mode, bool read_only) {
  FileSet fs = nullptr;
  OpenFileSet(fs, name, {.read_only = read_only, .save_mode = save_mode});
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(StoreOk) << StoreError;
  return fs;
}

std::string StoreTest::Record(FileSet fs, const std::string& text) {
  std::string r(static_cast<size_t>(RecordLength(fs)), '\0');
  // Bytes 0 to 3 stay zero as the DeletedLink. Text that does not fit is cut: a record of 21 bytes
  // takes 17.
  r.replace(4, std::min(text.size(), r.size() - 4), text.substr(0, r.size() - 4));
  return r;
}

Page* PageOf(FileSet fs, int k, int32_t p) {
  Page* page = nullptr;
  // ReadPage only returns its status, so Report is needed for tests that look at StoreOk. A
  // success reports nothing and leaves an earlier failure standing.
  if (const Status status = ReadPage(fs, k, p, &page); !status.ok()) Report(status);
  return page;
}

Page* NewPageOf(FileSet fs, int k, int32_t* p) {
  Page* page = nullptr;
  if (const Status status = NewPage(fs, k, p, &page); !status.ok()) Report(status);
  return page;
}

}  // namespace velmora::store::testing
