/*
 * Computes SHA-256 digests through OpenSSL and writes and reads the manifest that pairs each
 * digest with a file name. ManifestText and ParseManifest share one line form: 64 hex digits, two
 * separator characters, the name and a line end. A Sha256 takes its data through Update and is
 * then finished by HexDigest.
 */
#include "tools/velmora-db/manifest.h"

#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <set>

namespace velmora::db {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

// A failed allocation is not reported here; it shows later as an empty digest.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context != nullptr) EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

// Defined here, where State is a complete type. Freeing a null context does nothing.
Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::Update(const void* bytes, size_t count) {
  if (state_->context != nullptr) EVP_DigestUpdate(state_->context, bytes, count);
}

std::string Sha256::HexDigest() {
  // Finishing ends the calculation, so call this once, after the last Update.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest that could not be made is empty, which matches no manifest line.
  if (state_->context == nullptr || EVP_DigestFinal_ex(state_->context, digest, &length) != 1) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: byte 0xAF gives "af".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

bool Sha256OfFile(const std::string& path, std::string& hex, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = path + " cannot be read";
    return false;
  }
  Sha256 sha;
  // The last read usually comes up short and fails, yet its bytes count. For 70000 bytes the reads
  // give 65536, 4464 and 0, and the 0 ends the loop.
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) sha.Update(buffer, static_cast<size_t>(in.gcount()));
  // Tests bad() and not fail(), because reaching the end of the file sets the fail bit as well.
  if (in.bad()) {
    reason = path + " cannot be read to its end";
    return false;
  }
  hex = sha.HexDigest();
  if (hex.empty()) {
    reason = "the SHA-256 digest of " + path + " cannot be made";
    return false;
  }
  return true;
}

std::string ManifestText(const std::vector<ManifestEntry>& entries) {
  std::string text;
  for (const ManifestEntry& e : entries) text += e.digest + "  " + e.name + "\n";
  return text;
}

bool ParseManifest(std::string_view text, std::vector<ManifestEntry>& entries, std::string& reason) {
  entries.clear();
  std::set<std::string, std::less<>> names;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    // The last line needs its line end too, so a manifest cut off within a line is refused.
    if (end == std::string_view::npos) {
      reason = "line " + std::to_string(line_number) + " has no line end";
      return false;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const auto bad = [&](const char* why) {
      reason = "line " + std::to_string(line_number) + " " + why;
      return false;
    };
    // 64 digits, two separators and at least one character of name make 67. The second separator
    // may be the star that sha256sum writes for binary mode.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
      return bad("is not a digest, two blanks and a file name");
    ManifestEntry entry;
    for (char c : line.substr(0, 64)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return bad("has a digest that is not 64 hex digits");
      // Lowered to match the lower-case output of HexDigest.
      entry.digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    entry.name = std::string(line.substr(66));
    for (char c : entry.name) {
      // Control characters are refused as well, so a manifest with CR LF line ends fails here on
      // the CR.
      if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return bad("names a file outside the folder");
    }
    if (entry.name == "." || entry.name == "..") return bad("names a file outside the folder");
    if (!names.insert(entry.name).second) return bad("names a file a second time");
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) {
    reason = "it lists no file";
    return false;
  }
  return true;
}

}  // namespace velmora::db
