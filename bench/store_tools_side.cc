// The store's import and check: velmora-db's own commands (import, check) in the side's
// directory, started as the tool starts them, their report lines kept out of the
// benchmark's tables.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "bench/peers.h"
#include "bench/store_timing.h"
#include "records/records.h"
#include "tools/velmora-db/commands.h"

namespace velmora::bench {
namespace {

namespace st = velmora::store;

// The command's lines go here while it runs; the last one says why it failed.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(std::cout.rdbuf(lines_.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(saved_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string LastLine() const {
    std::string text = lines_.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
  }

 private:
  std::ostringstream lines_;
  std::streambuf* saved_;
};

// The tool's start-up: the side's directory is the databases' folder, the driver there
// or not as the command line says (as velmora-db takes it from VELMORA_EMS).
bool Enter(const Plan& plan, bool expanded_memory, RoundFigures& figures) {
  if (chdir(plan.directory.c_str()) != 0) {
    std::snprintf(figures.error, sizeof figures.error, "store: cannot enter %s", plan.directory.c_str());
    return false;
  }
  db::UseExpandedMemory(expanded_memory ? st::ExpandedMemory::kDriver : st::ExpandedMemory::kNone);
  return true;
}

void Failed(RoundFigures& figures, const char* command, int code, const CapturedOutput& output) {
  std::snprintf(figures.error, sizeof figures.error, "store: velmora-db %s answered %d: %s", command, code,
                output.LastLine().c_str());
}

}  // namespace

void RunStoreImport(const Plan& plan, bool expanded_memory, RoundFigures& figures) {
  if (!Enter(plan, expanded_memory, figures)) return;
  // An empty database with both indexes, made beforehand: an import into a folder
  // without one would make it and wait while the program shows that it did.
  int32_t slots = 0;
  const bool made = st::StartStore(db::ToolStoreSettings(), slots).ok() && records::MakePatientFiles();
  if (st::StoreInitialised()) st::ExitStore();
  if (!made) {
    std::snprintf(figures.error, sizeof figures.error, "store: making the patient database failed, status %d",
                  st::StoreError);
    return;
  }
  CapturedOutput output;
  int code = 0;
  TimedWithStoreCounts(figures.work[kImportRows], plan.calls,
        [&] { return (code = db::RunImport(db::Patients(), plan.csv_file, false)) == 0; });
  if (code != 0) Failed(figures, "import", code, output);
}

void RunStoreCheck(const Plan& plan, bool expanded_memory, RoundFigures& figures) {
  if (!Enter(plan, expanded_memory, figures)) return;
  CapturedOutput output;
  int code = 0;
  TimedWithStoreCounts(figures.work[kCheckWhole], plan.calls, [&] { return (code = db::RunDatabaseCheck("patients")) == 0; });
  if (code != 0) Failed(figures, "check", code, output);
}

}  // namespace velmora::bench
