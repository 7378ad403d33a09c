// The screen walk's model of the two databases: every call and every pharmacy the
// screens have said they stored, as the screens show them, and the check of the open
// databases against it. The model is a multiset: two records that no screen can tell
// apart are one and the same to it. Each call the walk stores carries a serial in its
// first name ("Amy #12"), so that a call keeps its identity through edits even where
// other calls share every field a screen shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace velmora::shell::testing {

// A call's fields in their stored form (what a form stores from what it shows).
enum CallField : int {
  kCallDate,
  kLastName,
  kFirstName,
  kMiddleInitial,
  kAddress,
  kCity,
  kState,
  kZip,
  kHomePhone,
  kWorkPhone,
  kComments1,  // four lines
  kRx1Line1 = kComments1 + 4,
  kRx2Line1 = kRx1Line1 + 4,
  kRx3Line1 = kRx2Line1 + 4,
  kPharmacyName = kRx3Line1 + 4,
  kPharmacyAddress,
  kPharmacyCity,
  kPharmacyState,
  kPharmacyZip,
  kPharmacyPhone,
  kPharmacyComments1,  // two lines
  kCallFieldCount = kPharmacyComments1 + 2,
};

struct Call {
  std::array<std::string, kCallFieldCount> text;
  int32_t minutes = 0;  // CallTime to the minute: what the time field shows
  auto operator<=>(const Call&) const = default;
  const std::string& operator[](int field) const { return text[static_cast<std::size_t>(field)]; }
  std::string& operator[](int field) { return text[static_cast<std::size_t>(field)]; }
};

// A pharmacy's six fields: Name, Address, City, State, Zip, Phone.
inline constexpr int kPharmacyFieldCount = 6;
using Pharmacy = std::array<std::string, kPharmacyFieldCount>;

// The pharmacy block of a call beyond its name, as the pharmacy sub-entry edits it:
// address, city, state, zip, phone and the two comment lines.
using PharmacyBlock = std::array<std::string, 7>;
PharmacyBlock BlockOf(const Call& call);
void SetBlock(Call& call, const PharmacyBlock& block);

Call CallOf(const records::PatientRecord& record);
records::PatientRecord RecordOf(const Call& call);
Pharmacy PharmacyOf(const records::PharmacyRecord& record);
records::PharmacyRecord RecordOf(const Pharmacy& pharmacy);

// The keys the records give (records::PatientKey and PharmacyKey over the record).
std::string NameKey(const Call& call);
std::string DateKey(const Call& call);
std::string NameKey(const Pharmacy& pharmacy);

// The serial of a call ("Amy #12" gives 12), if its first name carries one; the serial
// in a text that shows a first name ("Amy #12 Q. Smith").
std::optional<int> SerialOf(const Call& call);
std::optional<int> SerialIn(std::string_view text);

struct DatabaseModel {
  std::vector<Call> calls;
  std::vector<Pharmacy> pharmacies;

  const Call* FindCall(int serial) const;
  // Replaces or removes the call with that serial; false when there is none.
  bool ReplaceCall(int serial, const Call& call);
  bool RemoveCall(int serial);
  // One pharmacy equal to `old` replaced or removed; false when there is none.
  bool ReplacePharmacy(const Pharmacy& old, const Pharmacy& now);
  bool RemovePharmacy(const Pharmacy& old);
  int CountPharmacy(const Pharmacy& pharmacy) const;
  // What the pharmacy sub-entry's save does to the directory: a pharmacy with a name
  // joins it unless one with the same phone (letter case ignored) is there already.
  void AddFromCall(const Pharmacy& pharmacy);
};

// Everything found wrong with the open databases (records::PatientFiles and
// PharmacyFiles): the store's integrity check of each, every record in use against
// its keys in every index (exactly its own keys, no entry for a slot not in use), and
// the records in use against the model. Empty when all agree. Reading leaves every
// index's current position as it was, so a screen that steps from it goes on as before.
std::vector<std::string> CheckDatabases(const DatabaseModel& model);

std::string Describe(const Call& call);
std::string Describe(const Pharmacy& pharmacy);

}  // namespace velmora::shell::testing
