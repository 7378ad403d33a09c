// velmora-db: the record store's command-line tool, for tests and for people who look
// after the databases without the screens.
#include <cstring>
#include <iostream>

#include "store/filesets.h"
#include "tools/velmora-db/exec.h"
#include "tools/velmora-db/examine.h"

namespace {

constexpr const char* kUsage =
    "usage: velmora-db exec         store operations from standard input, one a line\n"
    "       velmora-db check NAME   check file set NAME (read-only); exit 0 clean, 1 damaged, 2 unopenable\n"
    "       velmora-db dump NAME    list file set NAME's headers, pages and free chains (read-only)\n";

}  // namespace

// Expanded memory is started before any command runs. Each command demands its exact argument
// count, so "check" without a name falls through to the usage text.
int main(int argc, char** argv) {
  velmora::store::StartExpandedMemory();
  if (argc == 2 && std::strcmp(argv[1], "exec") == 0) return velmora::db::RunExec(std::cin, std::cout);
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return velmora::db::RunCheck(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return velmora::db::RunDump(argv[2]);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  // Asked-for help goes to standard output with 0; a wrong command line goes to standard error
  // with 2, the code the usage text also gives for a set that check cannot open.
  std::cerr << kUsage;
  return 2;
}
