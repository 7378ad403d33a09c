// Test support for the store: each test runs in a fresh temporary directory with the
// store started, and leaves no file set open and no fault armed behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "store/filesets.h"
#include "store/page.h"

namespace velmora::store::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes a file set (asserting success) with keys given as {length, duplicates}.
  void Make(const std::string& name, int32_t record_length, std::vector<KeyDescription> keys = {});
  FileSet Open(const std::string& name, bool save_mode = false, bool read_only = false);
  // A record of the file set's length: DeletedLink 0, then `text`, zero-padded.
  std::string Record(FileSet fs, const std::string& text);

  std::string dir_;
  std::string old_cwd_;
};

// The machine the store's tests run on: the program's start, on the expanded memory the
// environment chooses (VELMORA_EMS: the program's driver unless "0", none, or "check",
// the checking driver) with 100 free pages. The fixture starts the store so.
StoreSettings TestStoreSettings();
// That expanded memory alone, set up afresh, and gone again.
void StartExpandedMemory();
void StopExpandedMemory();

// The whole contents of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
int64_t FileLength(const std::string& path);  // -1 when missing
// The little-endian int32 at `offset` of a file's bytes.
int32_t Int32At(const std::string& bytes, size_t offset);
std::string MakeTempDir();
// As though the machine stopped: every open file set dropped unwritten, the store
// stopped, the cut applied to what the disk holds (platform/faults.h), recording ended.
void CutThePower(const platform::PowerCut& cut);
void RemoveTree(const std::string& path);

// A page through the buffer (ReadPage, NewPage) for tests that look at or set up pages:
// nullptr on failure, with the failure in StoreOk and StoreError.
Page* PageOf(FileSet fs, int k, int32_t p);
Page* NewPageOf(FileSet fs, int k, int32_t* p);

}  // namespace velmora::store::testing
