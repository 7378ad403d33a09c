// What the fuzz targets share: a scratch directory in memory that each input starts
// from empty (named by absolute paths, so that the fuzzer's own relative paths keep
// working), whole-file helpers, a store started afresh for every input, and the
// known-good file set that the damage and replay targets begin from. A broken
// expectation aborts, so that the fuzzer reports it like a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/filesets.h"

namespace velmora::fuzz {

// Makes the scratch directory (once) and empties it.
void EmptyScratch();
// The absolute path of `name` in the scratch directory.
std::string InScratch(const std::string& name);
std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& bytes);

// Starts the store for one input; ends it (closing or, failing that, abandoning every
// set the input left open) so that nothing leaks from one input into the next.
void StartStore();
void StopStore();
// How the targets start the store: the program's buffer without expanded memory, its
// minimum of 8 slots.
store::StoreSettings StoreSettings();

// The bytes of the good set "Good": 40-byte records, index 1 (10 bytes, unique) and
// index 2 (4 bytes, duplicates) over 150 records, a two-level tree in index 1.
struct GoodSet {
  std::string data, index;
};
const GoodSet& Good();
// Its name (in the scratch directory, where the good set's copies are written).
std::string GoodName();

// Aborts with `what` on standard error when `ok` is false.
void Expect(bool ok, const char* what);

// Reads input bytes in order; past the end every read gives 0.
struct InputBytes {
  const uint8_t* at;
  const uint8_t* end;
  uint8_t Byte() { return at < end ? *at++ : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  std::string Take(size_t n);
  size_t Left() const { return static_cast<size_t>(end - at); }
};

}  // namespace velmora::fuzz
