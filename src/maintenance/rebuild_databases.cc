#include "maintenance/raw_file.h"
#include "maintenance/rebuild.h"
#include "records/records.h"

namespace velmora::maintenance {

namespace st = velmora::store;

namespace {

// A rebuild works on the files by name, so the program's own open file set is closed
// first (a set that will not close is left open and not rebuilt) and opened again
// afterwards whatever the rebuild came to. The status is the rebuild's failure, or the
// reopen's.
bool RebuildOpenDatabase(st::FileSet& files, const char* file_name,
                         st::Status (*rebuild)(std::string_view, RebuildReport*), RebuildReport* report) {
  if (files != nullptr && !st::CloseFileSet(files).ok()) return false;
  const st::Status outcome = rebuild(file_name, report);
  const bool reopened = st::OpenFileSet(files, file_name, {.save_mode = true}).ok();
  if (!outcome.ok()) st::SetStoreStatus(outcome);
  return outcome.ok() && reopened;
}

}  // namespace

bool RebuildPatientFiles(RebuildReport* report) {
  return RebuildOpenDatabase(records::PatientFiles, records::kPatientFileName, &RebuildPatientFileSet, report);
}

bool RebuildPharmacyFiles(RebuildReport* report) {
  return RebuildOpenDatabase(records::PharmacyFiles, records::kPharmacyFileName, &RebuildPharmacyFileSet, report);
}

}  // namespace velmora::maintenance
