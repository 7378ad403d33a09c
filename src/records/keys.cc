/*
 * Sets the key lengths of both databases and derives the text under which an index files a record.
 * Adds, deletes and changes rebuild keys from the records given, so equal records must yield equal
 * keys or old entries cannot be found.
 */
#include <array>

#include "records/records.h"

namespace velmora::records {

namespace {

// Entries beyond the given lengths stay zero; a list longer than 100 would not compile.
constexpr std::array<store::KeyDescription, 100> MakeDescriptions(std::initializer_list<int> lengths) {
  std::array<store::KeyDescription, 100> keys{};
  size_t i = 0;
  for (int length : lengths) keys[i++] = {static_cast<uint8_t>(length), 1};
  return keys;
}

constexpr auto kPatientKeys = MakeDescriptions({kPatientNameKeyLength, kPatientDateKeyLength});
constexpr auto kPharmacyKeys = MakeDescriptions({kPharmacyNameKeyLength});

}  // namespace

const store::KeyDescription* PatientKeyDescriptions() { return kPatientKeys.data(); }
const store::KeyDescription* PharmacyKeyDescriptions() { return kPharmacyKeys.data(); }

std::string PatientKey(const PatientRecord& record, KeyNumber k) {
  switch (k) {
    // Upper case makes "Adams" and "adams" share one key.
    case kPatientNameKey: return UpperText(FitText(record.LastName.View(), kPatientNameKeyLength));
    case kPatientDateKey: return record.CallDate.Get();
    default: return {};
  }
}

std::string PharmacyKey(const PharmacyRecord& record, KeyNumber k) {
  if (k != kPharmacyNameKey) return {};
  return UpperText(FitText(record.Name.View(), kPharmacyNameKeyLength));
}

}  // namespace velmora::records
