// Opening a file set for check and dump: the store started with the program's buffer
// and the set opened read-only (nothing on disk changes). Failures are reported on `out`.
#pragma once

#include <iostream>

#include "store/filesets.h"

namespace velmora::db {

inline constexpr int kUnfinishedJournal = -1;
inline constexpr int kRefusedAsDamaged = -2;

// 0 when open; kUnfinishedJournal when the journal holds an unfinished operation (the
// store stays started); kRefusedAsDamaged (store stopped, reason printed) when the open
// found a header it cannot accept; else 2 with the store stopped and the reason printed.
inline int OpenReadOnly(const char* name, store::FileSet& fs, std::ostream& out) {
  store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
  if (!store::StoreOk) {
    out << "the store cannot start: status " << store::StoreError << " (" << store::StatusMeaning(store::StoreError)
        << ")\n";
    return 2;
  }
  store::OpenFileSet(fs, name, true, true, false, false);
  if (store::StoreOk) return 0;
  if (store::StoreError == store::kUnfinishedJournalReadOnly) return kUnfinishedJournal;
  const int16_t status = store::StoreError;
  out << name << ": cannot be opened: status " << status << " ("
      << store::StatusMeaning(status, store::StoreDosError) << ")\n";
  store::ExitStore();
  const bool damaged = status == store::kDamagedStructure || status == store::kPageKeyLengthOutOfRange ||
                       status == store::kBadPageSize || status == store::kHeaderTooManyKeys;
  return damaged ? kRefusedAsDamaged : 2;
}

}  // namespace velmora::db
