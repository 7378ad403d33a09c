// The status of a record-store operation, and the table of every status code with its
// meaning. Operations never throw: each returns its Status, and leaves it in the four
// engine-wide numbers below as well, for callers that read them there.
#pragma once

#include <cstdint>

namespace velmora::store {

// Set by every public operation to the status it returns.
extern bool StoreOk;
extern int16_t StoreError;
extern int16_t StoreDosError;     // first DOS error of the last operation, 0 if none
extern int16_t StoreDosFunction;  // DOS function x 256 + sub-function of that error

enum StatusCode : int16_t {
  kPathNotFound = 9900,
  kTooManyOpenFiles = 9901,
  kFileNotFound = 9903,
  kInvalidHandle = 9904,
  kInvalidAccessMode = 9908,
  kMessageFileBase = 9500,  // 9500 + n: the rebuild's message file failed (I/O error n)
  kNoBufferPages = 10000,
  kAddRecordRolledBack = 10001,
  kDeleteRecordRolledBack = 10002,
  kAddKeyRolledBack = 10003,
  kDeleteKeyRolledBack = 10004,
  kPutRecordRolledBack = 10005,  // PutRecord failed; the slot is as it was
  kUnitRolledBack = 10006,       // a unit of changes failed; the file set is as before it
  kNotClosedCleanly = 10010,
  kRecordTooShort = 10020,
  kNoMemoryForAreas = 10030,
  kTooManyKeys = 10050,
  kBadKeyLength = 10055,
  kHeaderTooManyKeys = 10060,
  kReadPastEnd = 10070,
  kDiskFull = 10075,
  kNotOpen = 10080,
  kNoMemoryForMake = 10090,
  kNoMemoryForOpen = 10100,
  kDriveNotReady = 10110,
  kPageKeyLengthOutOfRange = 10120,
  kBadPageSize = 10121,
  kKeyTooLong = 10125,
  kPutRecordZero = 10130,
  kDeleteRecordZero = 10135,
  kNoSuchRecord = 10136,    // PutRecord, DeleteRecord: a number beyond the file's slots
  kRecordIsFree = 10137,    // PutRecord, DeleteRecord: the slot is on the free chain
  kDosFailure = 10140,      // with DOS error 32: a file of the set is in use elsewhere
  kNotRegularFile = 10141,  // a link, FIFO, device or directory stands in a file's place
  kBadFileSetName = 10142,  // the name cannot give three different files
  kCloseFailed = 10160,
  kBadKeyNumber = 10164,
  kBrokenFreeChain = 10170,
  kDamagedStructure = 10175,  // a page, tree or header read from disk cannot be right
  kJournalReplayFailed = 10180,
  kKeyNotFound = 10200,
  kNoKeyAtOrAbove = 10210,
  kEntryNotFound = 10220,
  kEntryExists = 10230,
  kEndOfIndex = 10250,
  kPathLostNext = 10255,
  kStartOfIndex = 10260,
  kPathLostPrev = 10265,
  kEntryAbsent = 10270,
  kFractionEmpty = 10280,
  kKeyFractionEmpty = 10285,
  kReadOnlyDosFailure = 10397,
  kRebuildFirst = 10410,
  kRebuildSecond = 10411,
  kRebuildThird = 10412,
  kBadFraction = 10420,
  kBadScale = 10425,
  kReplayReadOnly = 10430,
  kUnfinishedJournalReadOnly = 10440,
  kInvalidFileSet = 10445,
  kBusy = 10446,
  kAlreadyInitialised = 10450,
  kNotInitialised = 10455,
};

// The meaning of a status code, for reports; "unknown status" for codes not in the table.
const char* StatusMeaning(int code);
// The same, told apart by the DOS error met: 10140 or 10397 with DOS error 32 (a file
// locked by another open) is "in use by another process".
const char* StatusMeaning(int code, int dos_error);

// 0 success; 1 not found (a file, a key, an end of an index); 2 the device or file
// refused the access; 3 failed and rolled back; 4 fatal, the file set may need a rebuild.
int16_t StoreErrorClass();
int16_t ErrorClassOf(int code);

// True for the statuses that say a file set's files hold what cannot be right: the set
// was not closed cleanly or its index cannot be opened (10010), a header, page, tree or
// free chain that cannot be (10060, 10120, 10121, 10170, 10175), or a file shorter than
// its header says (10070). A rebuild from the data file repairs it.
bool StatusMeansDamage(int code);

// The outcome of an operation, or of one internal step of it: ok, or the status code it
// failed with; and the first DOS error met (0 if none) with the DOS function of that
// error, or of the last DOS call when there was none. Every public operation returns
// the whole of it (filesets.h); the store's internal steps return their code alone,
// and only the public operations turn it into the engine-wide status, with Report.
class Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(int16_t code) : code_(code) {}
  constexpr Status(int16_t code, int16_t dos_error, int16_t dos_function)
      : code_(code), dos_error_(dos_error), dos_function_(dos_function) {}
  constexpr bool ok() const { return code_ == 0; }
  constexpr int16_t code() const { return code_; }
  constexpr int16_t dos_error() const { return dos_error_; }
  constexpr int16_t dos_function() const { return dos_function_; }
  constexpr bool operator==(const Status&) const = default;

 private:
  int16_t code_ = 0;
  int16_t dos_error_ = 0;
  int16_t dos_function_ = 0;
};
inline constexpr Status kOk{};

// The engine-wide status as one value: what the last public operation returned.
Status LastStatus();
// Puts `status` back into StoreOk, StoreError, StoreDosError and StoreDosFunction as
// the operation that returned it left them: for callers that answer through them after
// clean-up calls of their own.
void SetStoreStatus(Status status);

// Sets StoreOk and StoreError from the status of the operation's work.
void Report(Status status);

// Sets StoreOk true and the three numbers to 0.
void ClearStoreStatus();
// Forgets the DOS function noted by the calls so far, once their outcome is settled.
void ClearDosNotes();
// Ends the current operation with `code` (StoreOk false).
void Fail(int16_t code);
// Records the DOS function about to be called, until the operation's first DOS error.
void NoteDosCall(uint16_t function);
// Records a DOS error met by `function`, keeping the first one of the operation.
void NoteDosError(uint16_t dos_error, uint16_t function);

}  // namespace velmora::store
