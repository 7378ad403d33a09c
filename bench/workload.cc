/*
 * Makes the data a benchmark round works on and settles the disk around it. MakeCall turns a
 * number into a patient record by hashing it and cutting the hash into fields, so nothing needs to
 * be stored to get the same record again. Lookups and deletes draw from generators seeded by the
 * plan instead, and lookups share the name pool with MakeCall, so prefixes come from the same set
 * of names. The last two functions read the process's resident file pages and flush a directory's
 * files.
 */
#include "bench/workload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <numeric>
#include <random>

namespace velmora::bench {
namespace {

// splitmix64: a call's fields come from its number alone.
uint64_t Mix(uint64_t x) {
  // Unsigned arithmetic wraps here by design. Each step can be undone, so two different inputs
  // never give the same result.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The count must stay 32: LastName picks an entry with five bits (& 31).
constexpr const char* kSyllables[32] = {"BA",  "KO",  "MER", "SON", "LI",  "TAN", "DER", "VI",
                                        "NO",  "RA",  "WEL", "HAM", "STO", "PE",  "GRI", "ZU",
                                        "AL",  "BEN", "COR", "DA",  "EL",  "FIN", "GAR", "HOL",
                                        "IN",  "JO",  "KEL", "LAN", "MOR", "NEL", "OR",  "PAR"};
constexpr const char* kFirstNames[8] = {"MARY", "JAMES", "LINDA", "ROBERT", "PATRICIA", "JOHN", "SUSAN", "DAVID"};
constexpr const char* kDrugs[6] = {"AMOXICILLIN 500MG", "LISINOPRIL 10MG", "METFORMIN 850MG",
                                   "ATORVASTATIN 20MG", "ALBUTEROL INHALER", "PREDNISONE 5MG"};

// Last name number `name` of the pool: two to four syllables.
std::string LastName(uint64_t name) {
  const uint64_t bits = Mix(name);
  const int syllables = 2 + static_cast<int>(bits % 3);
  std::string text;
  // Syllable s takes five bits from bit 8 + 5 * s, so the fourth uses bits 23 to 27. Two numbers
  // may still spell the same name.
  for (int s = 0; s < syllables; ++s) text += kSyllables[(bits >> (8 + 5 * s)) & 31];
  return text;
}

// At least 1, because callers take a remainder by it: 3 calls would otherwise give 0.
int64_t NamePool(int64_t calls) { return std::max<int64_t>(1, calls / 4); }

}  // namespace

void MakeCall(int64_t id, int64_t calls, records::PatientRecord& record) {
  record = {};
  // The XOR keeps call n from sharing its hash with last name n, which LastName gets from the same
  // Mix.
  const uint64_t bits = Mix(static_cast<uint64_t>(id) ^ 0x5A5A5A5Aull);
  char text[64];
  record.LastName.Set(LastName(bits % static_cast<uint64_t>(NamePool(calls))));
  record.FirstName.Set(kFirstNames[(bits >> 20) & 7]);
  record.MiddleInitial.Set(std::string(1, static_cast<char>('A' + (bits >> 23) % 26)));
  std::snprintf(text, sizeof text, "%u ELM STREET APT %u", unsigned((bits >> 28) % 9000 + 1),
                unsigned((bits >> 40) % 40 + 1));
  record.Address.Set(text);
  record.City.Set("SPRINGFIELD");
  record.State.Set("IL");
  std::snprintf(text, sizeof text, "627%02u-%04u", unsigned((bits >> 33) % 100), unsigned((bits >> 44) % 10000));
  record.Zip.Set(text);
  std::snprintf(text, sizeof text, "(217) 555-%04u", unsigned((bits >> 48) % 10000));
  record.HomePhone.Set(text);
  record.WorkPhone.Set(text);
  // Days stop at 28 so that every month has them; years run from 16 to 25.
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", unsigned((bits >> 12) % 12 + 1), unsigned((bits >> 16) % 28 + 1),
                unsigned(16 + (bits >> 52) % 10));
  record.CallDate.Set(text);
  record.CallTime = static_cast<int32_t>(id);
  record.Comments[0].Set("CALLED IN BY DR WELLS");
  record.Comments[1].Set("PATIENT WILL PICK UP");
  record.Rx1[0].Set(kDrugs[(bits >> 56) % 6]);
  record.Rx1[1].Set("TAKE ONE TWICE DAILY");
  record.Rx1[2].Set("QTY 30  REFILLS 2");
  record.PharmacyName.Set("CORNER DRUG");
  record.PharmacyAddress.Set("100 MAIN STREET");
  record.PharmacyCity.Set("SPRINGFIELD");
  record.PharmacyState.Set("IL");
  record.PharmacyZip.Set("62701");
  record.PharmacyPhone.Set("(217) 555-0100");
}

std::string NameKey(const records::PatientRecord& record) {
  return records::PatientKey(record, records::kPatientNameKey);
}

std::string DateKey(const records::PatientRecord& record) {
  return records::PatientKey(record, records::kPatientDateKey);
}

std::vector<std::string> LookupPrefixes(const Plan& plan) {
  std::mt19937_64 random(plan.seed);
  std::vector<std::string> prefixes;
  prefixes.reserve(static_cast<size_t>(plan.lookups));
  const auto pool = static_cast<uint64_t>(NamePool(plan.calls));
  for (int64_t i = 0; i < plan.lookups; ++i) {
    const std::string name = LastName(random() % pool);
    // Asks for 3 to 8 characters; substr stops at the end of a shorter name, so a request for 7
    // from a four-letter name yields all four.
    prefixes.push_back(name.substr(0, 3 + random() % 6));
  }
  return prefixes;
}

std::vector<int32_t> DeletedIds(const Plan& plan) {
  std::vector<int32_t> ids(static_cast<size_t>(plan.calls));
  std::iota(ids.begin(), ids.end(), 0);
  std::mt19937_64 random(plan.seed + 1);
  const auto count = static_cast<size_t>(std::min(plan.deletes, plan.calls));
  // A shuffle stopped early: place i swaps with a random place from i onwards, so no id is picked
  // twice. With 10 calls and 3 deletes the choices are among 10, 9, then 8.
  for (size_t i = 0; i < count; ++i) std::swap(ids[i], ids[i + random() % (ids.size() - i)]);
  ids.resize(count);
  return ids;
}

int64_t ResidentFilePagesKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[128];
  long long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "RssFile: %lld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

bool CommitFilesIn(const std::string& directory) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The result is kept so that the descriptor is closed on failure too.
    const bool committed = fdatasync(fd) == 0;
    close(fd);
    if (!committed) return false;
  }
  // And whatever else waits to be written on that disk, so that it is not still being
  // written while the durable operations' commits wait for it.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: a failure here does not change the answer.
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
  // A directory that cannot be opened skips the loop and leaves its error in ec.
  return !ec;
}

}  // namespace velmora::bench
