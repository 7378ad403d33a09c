// Read-only shared maps of files, and the guard that survives a fault in a copy out of one.
//
// A page of a shared map that lies past the file's end, because another program cut the
// file after it was mapped, raises SIGBUS when touched. The handler installed here jumps
// back out of the copy that touched it, and only out of that: any other SIGBUS goes on to
// the handler that was there before (or takes its default course). The handler is put in
// with SA_NODEFER, so that the jump leaves SIGBUS unblocked without the copy having to
// save and restore the signal mask, which would cost a system call a read.
#include "platform/file_map.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace velmora::platform {
namespace {

// The copy in progress on this thread, if any: where to jump, and the bytes it reads.
struct CopyGuard {
  sigjmp_buf* jump = nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
};
thread_local CopyGuard guard;

// The SIGBUS disposition found when ours was put in, handed every SIGBUS that is not ours.
struct sigaction chained {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<const char*>(info->si_addr);
  if (info->si_code > 0 && guard.jump != nullptr && at >= guard.begin && at < guard.end) siglongjmp(*guard.jump, 1);
  if ((chained.sa_flags & SA_SIGINFO) != 0) {
    chained.sa_sigaction(signal, info, context);
    return;
  }
  if (chained.sa_handler != SIG_DFL && chained.sa_handler != SIG_IGN) {
    chained.sa_handler(signal);
    return;
  }
  // The default course: a fault recurs as the instruction is run again, now without us;
  // a SIGBUS sent by someone is sent again.
  sigaction(SIGBUS, &chained, nullptr);
  if (info->si_code <= 0) raise(signal);
}

// Puts the handler in unless it is in already (something may have replaced it since).
void GuardBusErrors(uint64_t* calls) {
  struct sigaction now {};
  ++*calls;
  if (sigaction(SIGBUS, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnBusError) return;
  struct sigaction ours {};
  ours.sa_sigaction = OnBusError;
  ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  chained = now;
  ++*calls;
  sigaction(SIGBUS, &ours, nullptr);
}

// Room for the file to grow into before the map must grow: twice what is asked, at
// least 1 MiB, in whole pages.
size_t MapSizeFor(int64_t end) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t wanted = std::max<size_t>(static_cast<size_t>(end) * 2, size_t{1} << 20);
  return (wanted + page - 1) / page * page;
}

}  // namespace

FileMap::~FileMap() {
  uint64_t calls = 0;
  Drop(&calls);
}

bool FileMap::Reach(int fd, int64_t end, uint64_t* calls) {
  if (base_ != nullptr && static_cast<uint64_t>(end) <= size_) return true;
  const size_t size = MapSizeFor(end);
  void* at = MAP_FAILED;
  if (base_ != nullptr) {
    ++*calls;
    at = mremap(base_, size_, size, MREMAP_MAYMOVE);
    if (at == MAP_FAILED) Drop(calls);
  } else {
    GuardBusErrors(calls);
  }
  if (at == MAP_FAILED) {
    ++*calls;
    at = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  }
  if (at == MAP_FAILED) return false;
  base_ = static_cast<char*>(at);
  size_ = size;
  return true;
}

bool FileMap::Copy(int64_t offset, void* out, uint32_t count) const {
  sigjmp_buf jump;
  const char* from = base_ + offset;
  guard.begin = from;
  guard.end = from + count;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (sigsetjmp(jump, 0) != 0) {
    guard.jump = nullptr;
    return false;
  }
  std::memcpy(out, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.jump = nullptr;
  return true;
}

void FileMap::Drop(uint64_t* calls) {
  if (base_ == nullptr) return;
  ++*calls;
  munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
}

}  // namespace velmora::platform
