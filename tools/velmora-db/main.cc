// velmora-db: the record store's command-line tool, for tests and for people who look
// after the databases without the screens.
#include <cstring>
#include <iostream>

#include "tools/velmora-db/exec.h"

namespace {

constexpr const char* kUsage =
    "usage: velmora-db exec           store operations from standard input, one a line\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "exec") == 0 && argc == 2)
    return velmora::db::RunExec(std::cin, std::cout);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
