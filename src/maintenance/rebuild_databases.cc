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
                         void (*rebuild)(std::string_view, RebuildReport*), RebuildReport* report) {
  if (files != nullptr) {
    st::CloseFileSet(files);
    if (!st::StoreOk) return false;
  }
  rebuild(file_name, report);
  const StatusSnapshot outcome;
  st::OpenFileSet(files, file_name, false, false, true, false);
  const bool reopened = st::StoreOk;
  if (!outcome.ok) outcome.Restore();
  return outcome.ok && reopened;
}

}  // namespace

bool RebuildPatientFiles(RebuildReport* report) {
  return RebuildOpenDatabase(records::PatientFiles, records::kPatientFileName, &RebuildPatientFileSet, report);
}

bool RebuildPharmacyFiles(RebuildReport* report) {
  return RebuildOpenDatabase(records::PharmacyFiles, records::kPharmacyFileName, &RebuildPharmacyFileSet, report);
}

}  // namespace velmora::maintenance
