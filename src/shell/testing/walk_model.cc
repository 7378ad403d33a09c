/*
 * Keeps the walk's picture of what both databases should hold, and compares it with what they do
 * hold. Database records are turned into plain calls and pharmacies and back by one visitor per
 * record type, so reading and writing share a single field order. A check reads a database through
 * once, rebuilds from its records the keys its indexes should have, and then sets the records
 * against the model as multisets. Calls are found by the serial number in their first name,
 * pharmacies by equality of all their fields. Problems are gathered as text instead of stopping at
 * the first.
 */
#include "shell/testing/walk_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "store/integrity.h"
#include "store/testing/workload.h"

namespace velmora::shell::testing {

namespace {

// The record strings of a call in CallField order.
template <typename Visit>
void ForEachCallString(records::PatientRecord& r, Visit visit) {
  visit(kCallDate, r.CallDate.Length, r.CallDate.Chars, r.CallDate.kMax);
  // The visitor gets the length by reference and the characters by pointer, so the same walk can
  // fill a record or read it.
  const auto text = [&](int field, auto& s) { visit(field, s.Length, s.Chars, s.kMax); };
  text(kLastName, r.LastName);
  text(kFirstName, r.FirstName);
  text(kMiddleInitial, r.MiddleInitial);
  text(kAddress, r.Address);
  text(kCity, r.City);
  text(kState, r.State);
  text(kZip, r.Zip);
  text(kHomePhone, r.HomePhone);
  text(kWorkPhone, r.WorkPhone);
  // The field numbers of each block of four must follow one another, as kComments1 + 3 is taken
  // for the fourth comment line.
  for (int i = 0; i < 4; ++i) {
    text(kComments1 + i, r.Comments[i]);
    text(kRx1Line1 + i, r.Rx1[i]);
    text(kRx2Line1 + i, r.Rx2[i]);
    text(kRx3Line1 + i, r.Rx3[i]);
  }
  text(kPharmacyName, r.PharmacyName);
  text(kPharmacyAddress, r.PharmacyAddress);
  text(kPharmacyCity, r.PharmacyCity);
  text(kPharmacyState, r.PharmacyState);
  text(kPharmacyZip, r.PharmacyZip);
  text(kPharmacyPhone, r.PharmacyPhone);
  text(kPharmacyComments1, r.PharmacyComments[0]);
  text(kPharmacyComments1 + 1, r.PharmacyComments[1]);
}

template <typename Visit>
void ForEachPharmacyString(records::PharmacyRecord& r, Visit visit) {
  // These positions are the layout of a Pharmacy; AddFromCall relies on 0 being the name and 5 the
  // phone.
  const auto text = [&](int field, auto& s) { visit(field, s.Length, s.Chars, s.kMax); };
  text(0, r.Name);
  text(1, r.Address);
  text(2, r.City);
  text(3, r.State);
  text(4, r.Zip);
  text(5, r.Phone);
}

std::string Stored(uint8_t length, const char* chars, std::size_t max) {
  // A damaged length byte is held to the field's size: 200 in a field of 20 gives 20 characters,
  // not a read into the next field.
  return std::string(chars, std::min<std::size_t>(length, max));
}

void Store(const std::string& text, uint8_t& length, char* chars, std::size_t max) {
  // Text too long for the field is cut to fit. Bytes after it are not touched, so the callers
  // begin with a zeroed record.
  const std::size_t n = std::min(text.size(), max);
  std::memcpy(chars, text.data(), n);
  length = static_cast<uint8_t>(n);
}

// The engine-wide status, kept across a check so that a screen that reads it after a
// key read (none should) sees what its own call left.
struct KeepStoreStatus {
  // The values are taken when the object is made and put back when it goes out of scope, whichever
  // way the check ends.
  bool ok = store::StoreOk;
  int16_t error = store::StoreError, dos_error = store::StoreDosError, dos_function = store::StoreDosFunction;
  ~KeepStoreStatus() {
    store::StoreOk = ok;
    store::StoreError = error;
    store::StoreDosError = dos_error;
    store::StoreDosFunction = dos_function;
  }
};

using Entry = std::pair<std::string, store::RecordNumber>;

std::string ShownKey(const std::string& key) { return "\"" + key + "\""; }

// What only `a` holds and what only `b` holds, each as a multiset.
template <typename T>
std::pair<std::vector<T>, std::vector<T>> Differences(std::vector<T> a, std::vector<T> b) {
  // std::set_difference needs sorted input. The arguments are copies, so the callers' order is
  // kept. Duplicates count: {x, x} against {x} leaves one x on the first side.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::pair<std::vector<T>, std::vector<T>> only;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only.first));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only.second));
  return only;
}

// Entries expected but missing, and present but not expected, of one index.
void CompareEntries(const std::string& where, const std::vector<Entry>& expected, const std::vector<Entry>& actual,
                    std::vector<std::string>& problems) {
  // A record whose key is wrong in the index usually gives two lines, the right key as missing and
  // the wrong one as extra.
  const auto [missing, extra] = Differences(expected, actual);
  for (const Entry& e : missing)
    problems.push_back(where + ": record " + std::to_string(e.second) + "'s key " + ShownKey(e.first) + " is missing");
  for (const Entry& e : extra)
    problems.push_back(where + ": entry " + ShownKey(e.first) + " points to record " + std::to_string(e.second) +
                       ", which does not have that key");
}

template <typename Fact>
void CompareContents(const std::string& label, const std::vector<Fact>& stored, const std::vector<Fact>& modelled,
                     std::vector<std::string>& problems) {
  // The database goes first, so the first half is what it has too much of. A call stored with one
  // wrong field appears in both halves, once as stored and once as modelled.
  const auto [unexpected, lost] = Differences(stored, modelled);
  for (const Fact& f : unexpected) problems.push_back(label + " holds what no screen stored: " + Describe(f));
  for (const Fact& f : lost) problems.push_back(label + " has lost what a screen said it stored: " + Describe(f));
}

// The store's check, the records against their keys, and the records as facts.
template <typename Record, typename Fact>
std::vector<Fact> CheckOneDatabase(const std::string& label, store::FileSet fs, std::string (*key)(const Record&, store::KeyNumber),
                                   Fact (*fact)(const Record&), std::vector<std::string>& problems) {
  std::vector<Fact> facts;
  if (fs == nullptr) {
    // The empty list returned here makes the caller also report the modelled records as lost.
    problems.push_back(label + " is not open");
    return facts;
  }
  store::testing::KeepIndexPositions keep(fs);
  for (const std::string& line : store::CheckFileSet(fs).problems) problems.push_back(label + ": " + line);
  bool read = true;
  const store::testing::Snapshot snapshot = store::testing::TakeSnapshot(fs, &read);
  if (!read) problems.push_back(label + ": could not be read through");
  const int keys = store::KeyCount(fs);
  // One list per index. Keys are numbered from 1 and the lists from 0, so key 2 is gathered in
  // expected[1].
  std::vector<std::vector<Entry>> expected(static_cast<std::size_t>(keys));
  for (const auto& [n, bytes] : snapshot.records) {
    Record record{};
    // Copies no more than either side holds: a short record leaves zeros in the rest, and a longer
    // one cannot overrun the struct.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    // Such a slot counts neither as a fact nor towards the expected keys, so an index entry that
    // still points to it is reported as extra.
    if (record.DeletedLink != 0) {
      problems.push_back(label + ": slot " + std::to_string(n) + " is neither in use nor in the free chain");
      continue;
    }
    facts.push_back(fact(record));
    for (int k = 1; k <= keys; ++k)
      expected[static_cast<std::size_t>(k - 1)].emplace_back(key(record, static_cast<store::KeyNumber>(k)), n);
  }
  // The snapshot may have fewer indexes than the file set has keys; the second bound keeps the
  // loop inside it.
  for (int k = 1; k <= keys && static_cast<std::size_t>(k) <= snapshot.entries.size(); ++k)
    CompareEntries(label + " index " + std::to_string(k), expected[static_cast<std::size_t>(k - 1)],
                   snapshot.entries[static_cast<std::size_t>(k - 1)], problems);
  return facts;
}

}  // namespace

// The order here must match the field numbers from kPharmacyAddress on, because SetBlock writes
// the seven values back by counting up from it.
PharmacyBlock BlockOf(const Call& call) {
  return {call[kPharmacyAddress], call[kPharmacyCity],      call[kPharmacyState],         call[kPharmacyZip],
          call[kPharmacyPhone],   call[kPharmacyComments1], call[kPharmacyComments1 + 1]};
}

void SetBlock(Call& call, const PharmacyBlock& block) {
  for (int i = 0; i < 7; ++i) call[kPharmacyAddress + i] = block[static_cast<std::size_t>(i)];
}

Call CallOf(const records::PatientRecord& record) {
  Call call;
  // The visitor wants a record it may write to, hence the copy of the const one.
  records::PatientRecord copy = record;
  ForEachCallString(copy, [&](int field, uint8_t& length, char* chars, std::size_t max) {
    call[field] = Stored(length, chars, max);
  });
  // Times are compared to the minute: a CallTime of 33330 becomes 555, that is 9:15, and RecordOf
  // turns it back into 33300.
  call.minutes = record.CallTime / 60;
  return call;
}

records::PatientRecord RecordOf(const Call& call) {
  // Zeroed so that unused bytes and fields the visitor does not reach, such as DeletedLink, have a
  // fixed value.
  records::PatientRecord record{};
  ForEachCallString(record, [&](int field, uint8_t& length, char* chars, std::size_t max) {
    Store(call[field], length, chars, max);
  });
  record.CallTime = call.minutes * 60;
  return record;
}

Pharmacy PharmacyOf(const records::PharmacyRecord& record) {
  Pharmacy pharmacy;
  records::PharmacyRecord copy = record;
  ForEachPharmacyString(copy, [&](int field, uint8_t& length, char* chars, std::size_t max) {
    pharmacy[static_cast<std::size_t>(field)] = Stored(length, chars, max);
  });
  return pharmacy;
}

records::PharmacyRecord RecordOf(const Pharmacy& pharmacy) {
  records::PharmacyRecord record{};
  ForEachPharmacyString(record, [&](int field, uint8_t& length, char* chars, std::size_t max) {
    Store(pharmacy[static_cast<std::size_t>(field)], length, chars, max);
  });
  return record;
}

// The key is made from a record and by the same function CheckDatabases uses, so the cutting of
// long text shows in the model's keys too.
std::string NameKey(const Call& call) { return records::PatientKey(RecordOf(call), records::kPatientNameKey); }
std::string DateKey(const Call& call) { return records::PatientKey(RecordOf(call), records::kPatientDateKey); }
std::string NameKey(const Pharmacy& pharmacy) {
  return records::PharmacyKey(RecordOf(pharmacy), records::kPharmacyNameKey);
}

// Reads the digits right after the first '#': "Ann#42b" gives 42. Without a '#', or with no digit
// directly after it, there is no serial; a later '#' is not tried.
std::optional<int> SerialIn(std::string_view text) {
  const std::size_t mark = text.find('#');
  if (mark == std::string_view::npos) return std::nullopt;
  int serial = 0, digits = 0;
  // Nine digits at most, so the value stays within a 32-bit int; "#1234567890" reads as 123456789.
  for (std::size_t i = mark + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits)
    serial = serial * 10 + (text[i] - '0');
  if (digits == 0) return std::nullopt;
  return serial;
}

std::optional<int> SerialOf(const Call& call) { return SerialIn(call[kFirstName]); }

// The pointer leads into `calls` and may dangle once a call is added or removed. Calls without a
// serial are never matched, since an empty optional does not equal any number.
const Call* DatabaseModel::FindCall(int serial) const {
  for (const Call& call : calls)
    if (SerialOf(call) == serial) return &call;
  return nullptr;
}

// Replaces the first call with that serial and returns false, changing nothing, when there is
// none. The new call is stored as given, whatever serial its own first name carries.
bool DatabaseModel::ReplaceCall(int serial, const Call& call) {
  for (Call& c : calls)
    if (SerialOf(c) == serial) {
      c = call;
      return true;
    }
  return false;
}

bool DatabaseModel::RemoveCall(int serial) {
  for (auto it = calls.begin(); it != calls.end(); ++it)
    if (SerialOf(*it) == serial) {
      // Erasing invalidates the iterator, so the loop must be left at once.
      calls.erase(it);
      return true;
    }
  return false;
}

bool DatabaseModel::ReplacePharmacy(const Pharmacy& old, const Pharmacy& now) {
  // Pharmacies have no serial, so all fields must match. Of several identical ones a single one is
  // changed; which one makes no difference to a comparison that ignores order.
  const auto it = std::find(pharmacies.begin(), pharmacies.end(), old);
  if (it == pharmacies.end()) return false;
  *it = now;
  return true;
}

bool DatabaseModel::RemovePharmacy(const Pharmacy& old) {
  const auto it = std::find(pharmacies.begin(), pharmacies.end(), old);
  if (it == pharmacies.end()) return false;
  // One copy goes, not all equal ones, so that the number of duplicates still agrees with the
  // database.
  pharmacies.erase(it);
  return true;
}

int DatabaseModel::CountPharmacy(const Pharmacy& pharmacy) const {
  return static_cast<int>(std::count(pharmacies.begin(), pharmacies.end(), pharmacy));
}

void DatabaseModel::AddFromCall(const Pharmacy& pharmacy) {
  // A pharmacy without a name is not added.
  if (pharmacy[0].empty()) return;
  // The phone alone decides whether a pharmacy is already there, with case ignored; the name plays
  // no part. Empty phones match as well, so a second pharmacy without a phone is left out.
  const std::string phone = records::UpperText(pharmacy[5]);
  for (const Pharmacy& stored : pharmacies)
    if (records::UpperText(stored[5]) == phone) return;
  pharmacies.push_back(pharmacy);
}

std::vector<std::string> CheckDatabases(const DatabaseModel& model) {
  // Declared first, so it is destroyed last and restores the store's status after the reads of
  // both databases.
  const KeepStoreStatus status;
  std::vector<std::string> problems;
  const std::vector<Call> calls = CheckOneDatabase<records::PatientRecord, Call>(
      "patient database", records::PatientFiles, &records::PatientKey, &CallOf, problems);
  const std::vector<Pharmacy> pharmacies = CheckOneDatabase<records::PharmacyRecord, Pharmacy>(
      "pharmacy database", records::PharmacyFiles, &records::PharmacyKey, &PharmacyOf, problems);
  // Runs even when the checks above found problems, so one report can show both a damaged index
  // and the records it concerns.
  CompareContents("the patient database", calls, model.calls, problems);
  CompareContents("the pharmacy database", pharmacies, model.pharmacies, problems);
  return problems;
}

std::string Describe(const Call& call) {
  std::string out = "{";
  for (int field = 0; field < kCallFieldCount; ++field) {
    if (field > 0) out += '|';
    out += call[field];
    if (field == kCallDate) out += " " + std::to_string(call.minutes / 60) + ":" + std::to_string(call.minutes % 60);
  }
  return out + "}";
}

std::string Describe(const Pharmacy& pharmacy) {
  std::string out = "{";
  // Empty fields keep their separators, so a value can be placed by counting the bars.
  for (std::size_t i = 0; i < pharmacy.size(); ++i) out += (i > 0 ? "|" : "") + pharmacy[i];
  return out + "}";
}

}  // namespace velmora::shell::testing
