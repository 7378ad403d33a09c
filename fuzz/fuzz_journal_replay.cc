// A journal replayed over the good set: the input is the journal after its filler byte,
// the first input byte choosing a save-mode or a plain open. A replay either refuses
// (10180) and leaves the data and index files exactly as they were, or replays; either
// way neither file grows, for a replay writes only over what the files hold.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "store/filesets.h"
#include "store/integrity.h"

namespace {

namespace st = velmora::store;
namespace fz = velmora::fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fz::GoodSet& good = fz::Good();
  fz::EmptyScratch();
  const std::string name = fz::GoodName();
  fz::WriteFile(name + ".DAT", good.data);
  fz::WriteFile(name + ".IX", good.index);
  fz::WriteFile(name + ".DIA", std::string(1, '\0') + std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  fz::StartStore();
  st::FileSet fs = nullptr;
  const st::Status open = st::OpenFileSet(fs, name, {.save_mode = (data[0] & 1) != 0});
  const bool opened = open.ok();
  const int16_t status = open.code();
  const std::string dat = fz::ReadFile(name + ".DAT"), ix = fz::ReadFile(name + ".IX");
  fz::Expect(dat.size() == good.data.size() && ix.size() == good.index.size(), "a replay grew a file");
  if (!opened) {
    fz::Expect(status == st::kJournalReplayFailed, "a replay failed with another status than 10180");
    fz::Expect(dat == good.data && ix == good.index, "a refused replay changed the files");
  } else {
    st::CheckFileSet(fs);
    st::RecordNumber n = 0;
    std::string record(40, '\0');
    st::AddRecord(fs, n, record.data());
    st::AddKey(fs, 1, n, "ZZZ");
    st::CloseFileSet(fs);
  }
  fz::StopStore();
  return 0;
}
