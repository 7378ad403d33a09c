#include <memory>
#include <new>

#include "maintenance/raw_file.h"
#include "maintenance/rebuild.h"

namespace velmora::maintenance {

namespace st = velmora::store;

namespace {

constexpr size_t kCopyBlock = 2048;
constexpr size_t kMaxCopyBuffer = 63488;

// The largest buffer memory allows, in whole blocks, at most kMaxCopyBuffer.
std::unique_ptr<uint8_t[]> TakeCopyBuffer(size_t& size) {
  for (size = kMaxCopyBuffer; size >= kCopyBlock; size -= kCopyBlock) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (buffer) return buffer;
  }
  size = 0;
  return nullptr;
}

}  // namespace

namespace {

// The copy's work; its status is left in the store's numbers.
void Copy(const std::string& from, const std::string& to, bool erase_source) {
  RawFile in, out;
  if (!in.Open(from) || !out.Create(to)) return;
  size_t size = 0;
  const std::unique_ptr<uint8_t[]> buffer = TakeCopyBuffer(size);
  if (!buffer) return st::Fail(st::kBadFraction);  // 10420: no memory for the copy buffer
  for (;;) {
    uint32_t done = 0;
    if (!in.Read(buffer.get(), static_cast<uint32_t>(size), done)) return;
    if (done == 0) break;
    if (!out.Write(buffer.get(), done)) return;
  }
  // The copy is on the medium, under its name, before the source can go.
  if (!out.Commit() || !in.Close() || !out.Close() || !CommitDirectoryOf(to)) return;
  if (erase_source && EraseRaw(from)) CommitDirectoryOf(from);
}

}  // namespace

st::Status CopyFile(std::string_view source, std::string_view destination, bool erase_source) {
  st::ClearStoreStatus();
  Copy(std::string(source), std::string(destination), erase_source);
  return st::LastStatus();
}

}  // namespace velmora::maintenance
