// `velmora-db exec` input: every line answered with a result or "bad N: reason", never a
// crash. The commands run in the scratch directory (so scripts/fuzz.sh gives the fuzzer
// absolute paths); inputs that name a path (a slash or backslash) are skipped, so that
// the commands stay inside it, and files are limited in size so that a make with a
// huge record length fails as a full disk would instead of filling the machine.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/velmora-db/databases.h"
#include "tools/velmora-db/exec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store's start that `init` makes: the program's buffer without expanded memory.
  velmora::db::UseExpandedMemory(velmora::fuzz::StoreSettings().expanded_memory);
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = 8 << 20;
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find_first_of("/\\") != std::string::npos) return 0;
  // Set here, after libFuzzer has installed its own handler: a write past the limit is
  // then a failed write (EFBIG) that the store reports, not the end of the process.
  static const bool ignoring = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  velmora::fuzz::Expect(ignoring, "cannot ignore SIGXFSZ");
  velmora::fuzz::EmptyScratch();
  static const bool entered = chdir(velmora::fuzz::InScratch("").c_str()) == 0;
  velmora::fuzz::Expect(entered, "cannot enter the scratch directory");
  std::istringstream in(text);
  std::ostringstream out;
  velmora::db::RunExec(in, out);
  velmora::fuzz::StopStore();
  return 0;
}
