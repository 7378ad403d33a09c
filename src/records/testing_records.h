// Test support for the records' and the rebuild's tests: a fresh directory with the
// store started and both databases open, records built from a few fields, and what a
// file set holds that carries meaning (records in use and every index's entries).
#pragma once

#include <map>
#include <string>

#include "records/records.h"
#include "store/testing/store_fixture.h"
#include "store/testing/workload.h"

namespace velmora::records::testing {

class DatabasesTest : public store::testing::StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

PatientRecord Patient(const std::string& last_name, const std::string& call_date = "03/14/95",
                      const std::string& rx1 = "");
PharmacyRecord Pharmacy(const std::string& name, const std::string& phone = "(555) 010-0000",
                        const std::string& address = "1 Main St");

// Records in use and index entries, without the free chains and page shapes that an
// undone step may leave different.
struct Contents {
  std::vector<std::pair<RecordNumber, std::string>> records;
  std::vector<std::vector<std::pair<std::string, RecordNumber>>> entries;
  bool operator==(const Contents&) const = default;
};
Contents ContentsOf(FileSet fs);
std::string Describe(const Contents& c);

// Another process that holds file set `name` open, as a running program does, for as
// long as this object lives.
class OtherProcessHolding {
 public:
  explicit OtherProcessHolding(const char* name);
  ~OtherProcessHolding();
  bool holding() const { return holding_; }

 private:
  int child_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// Every file of the current directory by name, with its bytes.
std::map<std::string, std::string> DirectoryFiles();

}  // namespace velmora::records::testing
