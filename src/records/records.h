// The patient and pharmacy records, their keys and their file sets. Records are
// byte-exact structs: they are the data files' slots and the screens' buffers. Every
// add, delete and change keeps a record and all its keys consistent: on failure it
// undoes its own partial work and answers false, the file set as it was; a failed undo
// step ends the program with a line naming the database and the repair command.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "store/filesets.h"

namespace velmora::records {

using store::FileSet;
using store::KeyNumber;
using store::RecordNumber;

static_assert(std::endian::native == std::endian::little, "records are stored as the host lays them out");

// A stored string: a length byte, then up to Max CP437 characters; bytes after the
// length are not significant. A length byte above Max (a damaged slot) reads as Max.
template <size_t Max>
struct RecordString {
  uint8_t Length;
  char Chars[Max];

  static constexpr size_t kMax = Max;
  std::string_view View() const { return {Chars, std::min<size_t>(Length, Max)}; }
  std::string Get() const { return std::string(View()); }
  // Stores `text`, cut to Max characters.
  void Set(std::string_view text) {
    const size_t n = std::min(text.size(), Max);
    std::copy_n(text.data(), n, Chars);
    Length = static_cast<uint8_t>(n);
  }
  bool Empty() const { return Length == 0; }
};

using CommentLine = RecordString<25>;

#pragma pack(push, 1)

// One logged prescription call: a slot of the patient data file (742 bytes).
struct PatientRecord {
  int32_t DeletedLink;          // 0 while in use; the store's free chain otherwise
  RecordString<15> LastName;    // source of key 1
  RecordString<15> FirstName;
  RecordString<1> MiddleInitial;
  RecordString<30> Address;
  RecordString<30> City;
  RecordString<2> State;
  RecordString<10> Zip;         // "99999-9999"
  RecordString<14> HomePhone;   // "(999) 999-9999"
  RecordString<14> WorkPhone;
  RecordString<8> CallDate;     // "mm/dd/yy"; key 2 as stored
  int32_t CallTime;             // seconds since midnight
  CommentLine Comments[4];
  CommentLine Rx1[4];
  CommentLine Rx2[4];
  CommentLine Rx3[4];
  // The pharmacy block: the same order and widths as PharmacyFormRecord from Name on.
  RecordString<25> PharmacyName;
  RecordString<30> PharmacyAddress;
  RecordString<30> PharmacyCity;
  RecordString<2> PharmacyState;
  RecordString<10> PharmacyZip;
  RecordString<14> PharmacyPhone;
  CommentLine PharmacyComments[2];
};

// One pharmacy of the directory: a slot of the pharmacy data file (121 bytes).
struct PharmacyRecord {
  int32_t DeletedLink;
  RecordString<25> Name;        // source of the key
  RecordString<30> Address;
  RecordString<30> City;
  RecordString<2> State;
  RecordString<10> Zip;
  RecordString<14> Phone;
};

// The buffer the pharmacy forms edit (173 bytes, never stored as such): a pharmacy and
// two comment lines that survive only where they are copied into a call.
struct PharmacyFormRecord {
  PharmacyRecord Pharmacy;
  CommentLine Comments[2];
};

#pragma pack(pop)

static_assert(sizeof(PatientRecord) == 742);
static_assert(sizeof(PharmacyRecord) == 121);
static_assert(sizeof(PharmacyFormRecord) == 173);
static_assert(offsetof(PatientRecord, LastName) == 4);
static_assert(offsetof(PatientRecord, FirstName) == 20);
static_assert(offsetof(PatientRecord, MiddleInitial) == 36);
static_assert(offsetof(PatientRecord, Address) == 38);
static_assert(offsetof(PatientRecord, City) == 69);
static_assert(offsetof(PatientRecord, State) == 100);
static_assert(offsetof(PatientRecord, Zip) == 103);
static_assert(offsetof(PatientRecord, HomePhone) == 114);
static_assert(offsetof(PatientRecord, WorkPhone) == 129);
static_assert(offsetof(PatientRecord, CallDate) == 144);
static_assert(offsetof(PatientRecord, CallTime) == 153);
static_assert(offsetof(PatientRecord, Comments) == 157);
static_assert(offsetof(PatientRecord, Rx1) == 261);
static_assert(offsetof(PatientRecord, Rx2) == 365);
static_assert(offsetof(PatientRecord, Rx3) == 469);
static_assert(offsetof(PatientRecord, PharmacyName) == 573);
static_assert(offsetof(PatientRecord, PharmacyAddress) == 599);
static_assert(offsetof(PatientRecord, PharmacyCity) == 630);
static_assert(offsetof(PatientRecord, PharmacyState) == 661);
static_assert(offsetof(PatientRecord, PharmacyZip) == 664);
static_assert(offsetof(PatientRecord, PharmacyPhone) == 675);
static_assert(offsetof(PatientRecord, PharmacyComments) == 690);
static_assert(offsetof(PharmacyRecord, Name) == 4);
static_assert(offsetof(PharmacyRecord, Address) == 30);
static_assert(offsetof(PharmacyRecord, City) == 61);
static_assert(offsetof(PharmacyRecord, State) == 92);
static_assert(offsetof(PharmacyRecord, Zip) == 95);
static_assert(offsetof(PharmacyRecord, Phone) == 106);
static_assert(offsetof(PharmacyFormRecord, Comments) == 121);
static_assert(sizeof(PatientRecord) - offsetof(PatientRecord, PharmacyName) ==
              sizeof(PharmacyFormRecord) - offsetof(PharmacyRecord, Name));

// ---- Text helpers ----------------------------------------------------------------

// s with a..z replaced by A..Z; every other character unchanged.
std::string UpperText(std::string_view s);
// The first n characters of s, or s padded with blanks to exactly n.
std::string FitText(std::string_view s, int n);
// True when pattern is empty or the upper-cased text begins with the upper-cased pattern.
bool StartsWithText(std::string_view text, std::string_view pattern);

// ---- Files and keys --------------------------------------------------------------

inline constexpr const char* kPatientFileName = "Patient";
inline constexpr const char* kPharmacyFileName = "Pharm";
inline constexpr int32_t kPatientRecordLength = sizeof(PatientRecord);
inline constexpr int32_t kPharmacyRecordLength = sizeof(PharmacyRecord);
inline constexpr int16_t kPatientKeyCount = 2;
inline constexpr int16_t kPharmacyKeyCount = 1;
inline constexpr KeyNumber kPatientNameKey = 1;
inline constexpr KeyNumber kPatientDateKey = 2;
inline constexpr KeyNumber kPharmacyNameKey = 1;
inline constexpr int kPatientNameKeyLength = 15;
inline constexpr int kPatientDateKeyLength = 8;
inline constexpr int kPharmacyNameKeyLength = 25;

// The key descriptions handed to MakeFileSet and the rebuild (100 entries each).
const store::KeyDescription* PatientKeyDescriptions();
const store::KeyDescription* PharmacyKeyDescriptions();

// Key 1: the last name cut or padded to 15, upper-cased; key 2: CallDate as stored;
// any other k: "". Also the rebuild's key builder for the patient database.
std::string PatientKey(const PatientRecord& record, KeyNumber k);
// Key 1: the name cut or padded to 25, upper-cased; any other k: "".
std::string PharmacyKey(const PharmacyRecord& record, KeyNumber k);

// ---- The open databases ---------------------------------------------------------

// The two file sets, nil while closed. Owned here for the whole run: the shell's
// start-up opens them (Open...Files) and its shut-down closes them; a rebuild closes and
// reopens its own. Every other module reads and writes through the operations below.
extern FileSet PatientFiles;
extern FileSet PharmacyFiles;

// The store's status of the last operation that answered false, for the message that
// tells the user what was refused.
int LastStoreError();

// Where the file sets write their console lines and wait for Enter; std::cout and
// std::cin unless the shell points them elsewhere.
extern std::ostream* ConsoleOutput;
extern std::istream* ConsoleInput;

// ---- What a rebuild leaves -------------------------------------------------------

// A rebuild (maintenance/rebuild.h) renames NAME.DAT to NAME.SAV, builds the new files
// under names of their own and gives the new data file the name NAME.DAT only once the
// database is whole, before it erases NAME.SAV. So:
//   no NAME.SAV                 nothing of a rebuild is left;
//   NAME.SAV held by a process  a rebuild is running;
//   NAME.SAV, no NAME.DAT       a rebuild has not finished: every record is in NAME.SAV
//                               alone, and no open but the rebuild's may take the
//                               database (what it stored would be lost when the rebuild
//                               is finished from NAME.SAV);
//   NAME.SAV beside NAME.DAT    a save file left by an earlier rebuild, or put there, beside
//                               a database that is whole; the next rebuild starts from the
//                               save file and keeps that database aside.
enum class SaveFile { kNone, kRebuildRunning, kRebuildUnfinished, kBesideDatabase };
SaveFile SaveFileOf(std::string_view name);

// ---- Opening and closing ---------------------------------------------------------

// What opening a database came to. When `opened` is false every file was left as it
// was, and `failure_line` is the one line for the user (database, status, its meaning
// and the velmora-db command that repairs it); the shell writes it and ends with exit
// code 1 (EndAfterOpenFailure).
struct DatabaseOpen {
  bool opened = false;
  bool created = false;
  std::string failure_line;
};

// The rebuild of either database (RebuildPatientFiles, RebuildPharmacyFiles) is in
// maintenance/rebuild.h.
bool MakePatientFiles();
bool MakePharmacyFiles();
// Opens the database, making a new one only when it does not exist yet: no data file
// and no save file of an interrupted rebuild. "Creating ... Data Files " is written and
// the program waits 2000 ms after making one.
DatabaseOpen OpenPatientFiles();
DatabaseOpen OpenPharmacyFiles();
bool ClosePatientFiles();
bool ClosePharmacyFiles();
// Ends the program with exit code 1 through EndProgramWithLine.
[[noreturn]] void EndAfterOpenFailure(const DatabaseOpen& outcome);

// How the program ends when a database cannot be opened or can no longer be trusted (an
// undo step failed): by default `line` goes to standard output and the exit code is 1.
// The shell points it at its own ending, which restores the terminal before the line is
// written so that it stays readable. Should it return, the program still ends (code 1).
extern void (*EndProgramWithLine)(const std::string& line);

// The repair command named in reports about each database.
inline constexpr const char* kPatientRepairCommand = "velmora-db rebuild patients";
inline constexpr const char* kPharmacyRepairCommand = "velmora-db rebuild pharmacies";

// ---- Patient operations (on PatientFiles) ----------------------------------------

// The record a new call starts from: all zero, CallDate today ("mm/dd/yy"), CallTime now.
void NewPatientRecord(PatientRecord& record);

bool AddPatient(const PatientRecord& record);
bool DeletePatient(const PatientRecord& record, RecordNumber n);
bool ChangePatient(const PatientRecord& new_record, const PatientRecord& old_record, RecordNumber n);
// True when a change is to be written: the stored call is in use. What the user typed
// is what is stored.
bool PatientChangeCheck(const PatientRecord& new_record, const PatientRecord& old_record);
// The next or previous record in index k, wrapping at both ends.
bool StepPatient(PatientRecord& record, RecordNumber& n, KeyNumber k, std::string& key, bool forward);
// The first record whose key k is not below `key`; `key` becomes the key found.
bool SearchPatient(PatientRecord& record, RecordNumber& n, KeyNumber k, std::string& key);
// Rollback helpers: keys 1..count of `record` for record n removed / added back. A
// failure ends the program (the file set can no longer be trusted).
void RemovePatientKeys(const PatientRecord& record, RecordNumber n, int count);
void RestorePatientKeys(const PatientRecord& record, RecordNumber n, int count);
// The entry of index k after (key, n): the next record number and key, no record read.
// With `wrap` the last entry is followed by the first. False at the end of the index
// (without `wrap`) or when the store refused.
bool NextPatientEntry(RecordNumber& n, KeyNumber k, std::string& key, bool wrap);
// The first entry of index k not below `key` (an empty key: the first of all).
bool FindPatientEntry(RecordNumber& n, KeyNumber k, std::string& key);
// The call in slot n, as stored.
bool ReadPatient(RecordNumber n, PatientRecord& record);
// Index k's position put on record n's entry, where StepPatient steps from. A save that
// changed the index leaves no position at all, and a step from none would start again
// at either end.
void StandOnPatient(const PatientRecord& record, RecordNumber n, KeyNumber k);

// ---- Pharmacy operations (on PharmacyFiles) --------------------------------------

bool AddPharmacy(const PharmacyRecord& record);
// As DeletePatient; a key that cannot be removed is also reported on the console
// (status, key, record number) and waits for Enter.
bool DeletePharmacy(const PharmacyRecord& record, RecordNumber n);
bool ChangePharmacy(const PharmacyRecord& new_record, const PharmacyRecord& old_record, RecordNumber n);
// True when the new name is not empty and one of the six fields differs from the
// stored one (the stored pharmacy in use).
bool PharmacyChanged(const PharmacyRecord& new_record, const PharmacyRecord& old_record);
bool StepPharmacy(PharmacyRecord& record, RecordNumber& n, KeyNumber k, std::string& key, bool forward);
bool SearchPharmacy(PharmacyRecord& record, RecordNumber& n, KeyNumber k, std::string& key);
void RemovePharmacyKeys(const PharmacyRecord& record, RecordNumber n, int count);
void RestorePharmacyKeys(const PharmacyRecord& record, RecordNumber n, int count);
// UpperText of both phones equal, whole strings.
bool SamePharmacyPhone(const PharmacyRecord& a, const PharmacyRecord& b);
// True, with n set, when a stored pharmacy (walked in index k order) has record's
// phone; record is left as it is. A store failure counts as not found.
bool FindPharmacyByPhone(const PharmacyRecord& record, KeyNumber k, RecordNumber& n);
// The pharmacy of index k's entry (key, n), read afresh: false when that entry or its
// record is no longer there. The index is left on the entry.
bool ReadPharmacyEntry(KeyNumber k, const std::string& key, RecordNumber& n, PharmacyRecord& record);
// As StandOnPatient.
void StandOnPharmacy(const PharmacyRecord& record, RecordNumber n, KeyNumber k);
void ClearPharmacyRecord(PharmacyRecord& record);
void ClearPharmacyForm(PharmacyFormRecord& form);

// The six fields of a pharmacy copied; the record's DeletedLink left as it was.
void CopyPharmacyFields(const PharmacyRecord& from, PharmacyRecord& to);
// The pharmacy block copied field by field between a call and the form buffer.
void CopyPharmacyToPatient(const PharmacyFormRecord& form, PatientRecord& patient);
void CopyPatientToPharmacy(const PatientRecord& patient, PharmacyFormRecord& form);

}  // namespace velmora::records
