// Opening a file set for check and dump: the store started with the program's buffer
// and the set opened read-only (nothing on disk changes). Failures are reported on `out`.
#pragma once

#include <iostream>

#include "store/filesets.h"
#include "tools/velmora-db/databases.h"

namespace velmora::db {

inline constexpr int kUnfinishedJournal = -1;
inline constexpr int kRefusedAsDamaged = -2;

// 0 when open; kUnfinishedJournal when the journal holds an unfinished operation (the
// store stays started); kRefusedAsDamaged (store stopped, reason printed) when the open
// found a header it cannot accept; else 2 with the store stopped and the reason printed.
inline int OpenReadOnly(const char* name, store::FileSet& fs, std::ostream& out) {
  int32_t slots = 0;
  if (const store::Status started = store::StartStore(ToolStoreSettings(), slots); !started.ok()) {
    out << "the store cannot start: status " << started.code() << " (" << store::StatusMeaning(started.code())
        << ")\n";
    return 2;
  }
  const store::Status opened = store::OpenFileSet(fs, name, {.read_only = true, .force_read_only = true});
  if (opened.ok()) return 0;
  if (opened.code() == store::kUnfinishedJournalReadOnly) return kUnfinishedJournal;
  out << name << ": cannot be opened: status " << opened.code() << " ("
      << store::StatusMeaning(opened.code(), opened.dos_error()) << ")\n";
  store::ExitStore();
  return store::StatusMeansDamage(opened.code()) ? kRefusedAsDamaged : 2;
}

}  // namespace velmora::db
