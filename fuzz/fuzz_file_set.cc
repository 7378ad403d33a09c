// A file set opened from arbitrary bytes, or from the good set with one file damaged,
// and worked on: every answer must be a status, never a crash, a leak or a hang.
//
// Input: a flags byte (bits 0-1 the open: plain, save, read-only, forced read-only;
// bit 2 damage the good set instead of taking whole files; bit 3 also cut the damaged
// file short), an operation count and 3 bytes per operation, then
//   - whole files: for the data, index and journal file a 16-bit length (0xFFFF: no
//     such file) and that many bytes;
//   - damage: which file of the good set (data, index, journal), then runs of a 16-bit
//     offset, an 8-bit count and the bytes written there.
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "store/filesets.h"
#include "store/integrity.h"

namespace {

namespace st = velmora::store;
using velmora::fuzz::InputBytes;

const char* const kExtensions[3] = {".DAT", ".IX", ".DIA"};

std::string FileOf(int i) { return velmora::fuzz::InScratch(std::string("F") + kExtensions[i]); }

void WriteWholeFiles(InputBytes& in) {
  for (int i = 0; i < 3; ++i) {
    const uint16_t length = in.Word();
    if (length != 0xFFFF) velmora::fuzz::WriteFile(FileOf(i), in.Take(length));
  }
}

void WriteDamagedGoodSet(InputBytes& in, bool cut_short) {
  const velmora::fuzz::GoodSet& good = velmora::fuzz::Good();
  std::string files[3] = {good.data, good.index, std::string(1, '\0')};
  std::string& damaged = files[in.Byte() % 3];
  size_t end = damaged.size();
  while (in.Left() > 0) {
    const size_t offset = in.Word() % (damaged.size() + 1);
    const std::string bytes = in.Take(in.Byte());
    if (offset + bytes.size() > damaged.size()) damaged.resize(offset + bytes.size());
    damaged.replace(offset, bytes.size(), bytes);
    end = offset;
  }
  if (cut_short) damaged.resize(end);
  for (int i = 0; i < 3; ++i) velmora::fuzz::WriteFile(FileOf(i), files[i]);
}

std::string KeyFrom(uint8_t a, uint8_t b) {
  if (b & 0x80) return std::string(1 + b % 12, static_cast<char>(a));
  char key[8];
  std::snprintf(key, sizeof key, "K%03d", a % 200);
  return key;
}

void Work(st::FileSet fs, const std::string& ops) {
  const int32_t length = st::RecordLength(fs);
  std::string record(static_cast<size_t>(length > 0 && length < (1 << 16) ? length : 0), '\0');
  std::string buffer = record;
  for (size_t i = 0; i + 2 < ops.size(); i += 3) {
    const auto code = static_cast<uint8_t>(ops[i]);
    const auto a = static_cast<uint8_t>(ops[i + 1]);
    const auto b = static_cast<uint8_t>(ops[i + 2]);
    const st::RecordNumber n = static_cast<int8_t>(a);
    const st::KeyNumber k = static_cast<st::KeyNumber>(b < 240 ? 1 + b % 2 : b % 4);
    st::RecordNumber found = 0;
    std::string key = KeyFrom(a, b);
    if (record.size() > 4) record[4] = static_cast<char>(b);
    switch (code % 14) {
      case 0:
        if (!record.empty()) st::AddRecord(fs, found, record.data());
        break;
      case 1:
        if (!buffer.empty()) st::GetRecord(fs, n, buffer.data());
        break;
      case 2:
        if (!record.empty()) st::PutRecord(fs, n, record.data());
        break;
      case 3: st::DeleteRecord(fs, n); break;
      case 4: st::AddKey(fs, k, n, key); break;
      case 5: st::DeleteKey(fs, k, n, key); break;
      case 6: st::FindKey(fs, k, found, key); break;
      case 7: st::SearchKey(fs, k, found, key); break;
      case 8: {
        bool walking = true;
        for (int step = 0; step < 80 && walking; ++step)
          walking = ((b & 1) ? st::NextKey(fs, k, found, key) : st::PrevKey(fs, k, found, key)).ok();
        break;
      }
      case 9: {
        uint16_t position = 0;
        st::KeyToFraction(fs, k, position, b, key, n);
        st::FractionToKey(fs, k, a, b, key, found);
        break;
      }
      case 10: st::FlushFileSet(fs); break;
      case 11: st::CheckFileSet(fs); break;
      case 12: {
        std::ostringstream out;
        st::DumpFileSet(fs, out);
        break;
      }
      default:
        st::UsedRecords(fs);
        st::EntryCount(fs, k);
        st::FindKeyAndRef(fs, k, found, key, static_cast<int16_t>(b % 3) - 1);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Good();  // made once, before the first input's files
  InputBytes in{data, data + size};
  const uint8_t flags = in.Byte();
  const std::string ops = in.Take(static_cast<size_t>(in.Byte() % 24) * 3);
  velmora::fuzz::EmptyScratch();
  if (flags & 4) {
    WriteDamagedGoodSet(in, (flags & 8) != 0);
  } else {
    WriteWholeFiles(in);
  }
  velmora::fuzz::StartStore();
  st::FileSet fs = nullptr;
  const int mode = flags & 3;
  const st::OpenOptions options{.read_only = mode >= 2, .force_read_only = mode == 3, .save_mode = mode == 1};
  if (st::OpenFileSet(fs, velmora::fuzz::InScratch("F"), options).ok()) {
    Work(fs, ops);
    st::CheckFileSet(fs);
    st::CloseFileSet(fs);
  }
  velmora::fuzz::StopStore();
  return 0;
}
