// The store's sides time their workloads with the platform layer's counts around them:
// its commits (fdatasync) and every system call its file services make.
#pragma once

#include "bench/workload.h"
#include "platform/platform.h"

namespace velmora::bench {

// Times `body` (`operations` operations) with the platform layer's counts around it.
template <typename Body>
bool TimedWithStoreCounts(Measure& measure, int64_t operations, Body body) {
  return TimeWork(measure, operations, platform::ResetDosCounts, [] {
    const platform::DosCallCounts counts = platform::DosCounts();
    return FileLayerCounts{counts.commits, counts.system_calls};
  }, body);
}

}  // namespace velmora::bench
