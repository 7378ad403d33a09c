/*
 * Lists the inner structure of one file set on standard output. The read-only open comes first and
 * its result decides the rest: 0 leads to the listing, anything else to exit status 2.
 */
#include <iostream>

#include "store/filesets.h"
#include "store/integrity.h"
#include "tools/velmora-db/examine.h"
#include "tools/velmora-db/open_read_only.h"

namespace velmora::db {

int RunDump(const char* name) {
  store::FileSet fs = nullptr;
  const int opened = OpenReadOnly(name, fs, std::cout);
  if (opened == kUnfinishedJournal) {
    std::cout << name << ": cannot be dumped read-only while its journal holds an unfinished operation\n";
    store::ExitStore();
    return 2;
  }
  if (opened != 0) return 2;
  store::DumpFileSet(fs, std::cout);
  store::CloseFileSet(fs);
  store::ExitStore();
  return 0;
}

}  // namespace velmora::db
