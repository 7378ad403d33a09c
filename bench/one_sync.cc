// One sync of the disk the databases are on, the floor under every durable operation:
// a small write over bytes the file holds already (no block to allocate, no size to
// record), then fdatasync, which waits for the write and for the disk's cache.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/peers.h"

namespace velmora::bench {

bool MeasureOneSync(const std::string& directory, int64_t count, Measure& measure, std::string& error) {
  const std::string path = directory + "/one-sync";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  char block[4096];
  std::memset(block, 'v', sizeof block);
  bool ok = pwrite(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block) && fsync(fd) == 0;
  OperationTimes times(count);
  if (ok) {
    ok = TimeWork(measure, count, [] {}, [] { return FileLayerCounts{}; }, [&] {
      times.Start();
      for (int64_t i = 0; i < count; ++i) {
        block[0] = static_cast<char>('a' + i % 26);
        if (pwrite(fd, block, 512, 0) != 512 || fdatasync(fd) != 0) return false;
        times.Lap();
      }
      return true;
    });
    measure.commits = static_cast<double>(count);
  }
  if (!ok) error = "a write and sync of " + path + " failed: " + std::strerror(errno);
  times.Summarize(measure);
  close(fd);
  unlink(path.c_str());
  return ok;
}

}  // namespace velmora::bench
