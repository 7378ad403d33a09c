// The benchmark built where LMDB is not installed: its sides say so and do nothing.
#include <cstdio>

#include "bench/peers.h"

namespace velmora::bench {
namespace {
void NotBuilt(RoundFigures& figures) {
  std::snprintf(figures.error, sizeof figures.error, "LMDB: this benchmark was built without it (liblmdb-dev)");
}
}  // namespace

bool LmdbBuilt() { return false; }
const char* LmdbVersion() { return "LMDB not built (no liblmdb-dev)"; }
void RunLmdbSide(const Plan&, RoundFigures& figures) { NotBuilt(figures); }
void RunLmdbImport(const Plan&, RoundFigures& figures) { NotBuilt(figures); }
void RunLmdbCheck(const Plan&, RoundFigures& figures) { NotBuilt(figures); }

}  // namespace velmora::bench
