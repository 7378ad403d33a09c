// Test helper for the platform tests: a fresh directory under /tmp per test, and small
// readers and writers of whole files that go around the DOS services (to check them).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace velmora::platform {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    DosCloseAll();
    ClearFaults();
    StopPowerCutRecording();
    TakeDriveNotReady();
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }

  // Writes `text` at `offset` through the DOS services; expects the whole of it to go.
  static void WriteAt(DosHandle h, int64_t offset, const std::string& text) {
    int64_t position = 0;
    ASSERT_EQ(DosSeek(h, offset, SeekOrigin::kStart, &position), kDosOk);
    uint32_t done = 0;
    ASSERT_EQ(DosWrite(h, text.data(), static_cast<uint32_t>(text.size()), &done), kDosOk);
    ASSERT_EQ(done, text.size());
  }

  std::string dir_;
};

}  // namespace velmora::platform
