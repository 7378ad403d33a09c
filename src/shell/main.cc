// Velmora's entry point. The screens are not built yet; until they are, the program
// says so and ends without touching any file.
#include <cstdio>
#include <cstring>

#include "store/filesets.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("velmora 0.1");
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: velmora\nLogs prescription call-ins and keeps a directory of pharmacies.\n"
              "It takes no arguments and works on the databases in the current directory.");
    return 0;
  }
  velmora::store::StartExpandedMemory();
  std::puts("Velmora: the record store is being built; the screens are not there yet.");
  return 0;
}
