// Test support for velmora-db's database commands: a fresh directory per test, the
// practice's two databases made and filled there in process, the tool run as a separate
// process with its output captured, and the records a database holds read back by
// content, so that tests compare what came out with what went in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "records/records.h"
#include "tools/velmora-db/databases.h"

namespace velmora::db::testing {

// The header row of a patients CSV file.
inline const std::string kCallHeader =
    "LastName,FirstName,MiddleInitial,Address,City,State,Zip,HomePhone,WorkPhone,CallDate,CallTime,Comments,Rx1,"
    "Rx2,Rx3,PharmacyName,PharmacyAddress,PharmacyCity,PharmacyState,PharmacyZip,PharmacyPhone,PharmacyComments\r\n";

// A plain call row with `last` as its last name; it spans two lines of the file (its
// complaint has two).
inline std::string CallLine(const std::string& last, const std::string& first = "Ann") {
  return last + "," + first + ",Q,1 Main St,Town,NY,12345,(555) 555-0100,,12/20/26,09:30,\"Cough\nFever\",Rx,,,"
                              "Main Drug,2 Main St,Town,NY,12345,(555) 555-0199,\"Back door\"\r\n";
}

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// Runs velmora-db with `args` (words, each passed as it is) in `dir`, standard input empty.
ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args);

// Every file and folder below `dir` by its path relative to it, with the SHA-256 of
// each file's contents.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// Which bytes random text is made of: any CP437 byte, or those an import takes in (any
// but the control codes 1 to 31 and 127, which no outside text may put into a record).
enum class TextBytes { kAny, kImportable };

// A call or a pharmacy with random contents that a record can hold: text of CP437
// bytes (0 included), several lines with empty ones between, valid or empty dates, any
// time of day.
records::PatientRecord RandomCall(std::mt19937& rng, TextBytes bytes = TextBytes::kAny);
records::PharmacyRecord RandomPharmacy(std::mt19937& rng, TextBytes bytes = TextBytes::kAny);

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes both databases in `dir` (empty) and adds the records given.
  void MakeDatabases(const std::string& dir, const std::vector<records::PatientRecord>& calls,
                     const std::vector<records::PharmacyRecord>& pharmacies);
  // The records of a database in `dir`, each by its significant bytes, sorted.
  std::vector<std::string> Held(const std::string& dir, const DatabaseInfo& db);
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::string home_;
};

}  // namespace velmora::db::testing
