// SHA-256 digests (through libcrypto) and the SHA256SUMS manifest of a backup, in the
// form `sha256sum -c` reads: one line per file, the digest in lower-case hex, two
// blanks, the file name. Reading a manifest refuses anything but that form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

inline constexpr const char* kManifestName = "SHA256SUMS";

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* bytes, size_t count);
  std::string HexDigest();  // ends the digest

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a whole file, or false with `reason`.
bool Sha256OfFile(const std::string& path, std::string& hex, std::string& reason);

struct ManifestEntry {
  std::string digest;  // 64 lower-case hex digits
  std::string name;    // a plain file name, no directory part
};

std::string ManifestText(const std::vector<ManifestEntry>& entries);

// False with `reason` for anything but digest lines naming plain files, each once.
bool ParseManifest(std::string_view text, std::vector<ManifestEntry>& entries, std::string& reason);

}  // namespace velmora::db
