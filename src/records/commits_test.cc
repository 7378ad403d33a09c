// Commits per logged call, delete and change in save mode: each is one unit of the
// store, so its files are committed once each and the journal twice.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/faults.h"
#include "records/records.h"
#include "records/testing_records.h"

namespace velmora::records {
namespace {

using testing::Patient;

class CommitsTest : public testing::DatabasesTest {
 protected:
  template <typename Operation>
  int64_t Commits(const char* what, Operation operation) {
    // Earlier operations commit too, so the counters start afresh here and the count read below
    // covers this operation alone.
    platform::ClearFaults();
    EXPECT_TRUE(operation()) << what << ": " << store::StoreError;
    const int64_t commits = platform::Counters().commits;
    std::printf("commits: %-36s %lld\n", what, static_cast<long long>(commits));
    return commits;
  }
};

TEST_F(CommitsTest, PerCallDeleteAndChange) {
  for (const char* name : {"Adams", "Baker", "Clark"}) ASSERT_TRUE(AddPatient(Patient(name)));
  const PatientRecord call = Patient("Dawson", "05/06/95");
  EXPECT_EQ(Commits("AddPatient", [&] { return AddPatient(call); }), 4);
  // No call has been deleted yet in this test, so the count of used records is also the number of
  // the call just added.
  const RecordNumber n = store::UsedRecords(PatientFiles);
  PatientRecord rx_only = call;
  rx_only.Rx1[0].Set("Amoxicillin 250");
  // Neither key differs, so no index step runs: one commit of the data file and two of the journal
  // make 3. The next change touches the index as well, hence 4.
  EXPECT_EQ(Commits("ChangePatient, Rx1 only", [&] { return ChangePatient(rx_only, call, n); }), 3);
  PatientRecord renamed = rx_only;
  renamed.LastName.Set("Dalton");
  renamed.CallDate.Set("06/07/95");
  EXPECT_EQ(Commits("ChangePatient, both keys", [&] { return ChangePatient(renamed, rx_only, n); }), 4);
  // The keys to remove are built from the record passed in, so it must be the call as last stored.
  EXPECT_EQ(Commits("DeletePatient", [&] { return DeletePatient(renamed, n); }), 4);
  EXPECT_EQ(Commits("AddPatient, reusing the slot", [&] { return AddPatient(call); }), 4);
  EXPECT_EQ(Commits("AddPharmacy", [&] { return AddPharmacy(testing::Pharmacy("Acme Drug")); }), 4);
}

}  // namespace
}  // namespace velmora::records
