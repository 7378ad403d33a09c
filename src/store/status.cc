/*
 * Keeps the outcome of the last store operation in four globals and turns status codes into text,
 * an error class or a verdict of damage. Code that makes DOS calls leaves notes of function and
 * error; Report or Fail then sets the outcome without touching those notes, and LastStatus packs
 * both into one Status. SetStoreStatus writes such a Status back over all four globals. The
 * globals are plain variables without locking, so threads must not use them at the same time.
 */
#include "store/status.h"

#include <array>

#include "platform/dos_files.h"

namespace velmora::store {

bool StoreOk = true;
int16_t StoreError = 0;
// The first nonzero DOS error stays, with its function in StoreDosFunction, until the notes are
// cleared or SetStoreStatus overwrites them.
int16_t StoreDosError = 0;
int16_t StoreDosFunction = 0;

namespace {

struct StatusEntry {
  int code;
  const char* meaning;
};

// Searched from the front by StatusMeaning, so a code entered twice would always give its first
// text. The order has no other effect.
constexpr std::array kStatusTable = {
    StatusEntry{9900, "path not found, or not the same drive"},
    StatusEntry{9901, "too many open files"},
    StatusEntry{9903, "file or path not found"},
    StatusEntry{9904, "invalid handle"},
    StatusEntry{9908, "invalid access mode"},
    StatusEntry{10000, "fewer than 8 buffer pages could be allocated"},
    StatusEntry{10001, "AddRecord failed; the journal replay restored the file set"},
    StatusEntry{10002, "DeleteRecord failed; restored"},
    StatusEntry{10003, "AddKey failed; restored"},
    StatusEntry{10004, "DeleteKey failed; restored"},
    StatusEntry{10005, "PutRecord failed; the record is as it was"},
    StatusEntry{10006, "a change of several steps failed; the file set is as it was before it"},
    StatusEntry{10010, "index file cannot be opened, or the data file was not closed cleanly"},
    StatusEntry{10020, "record length below 21"},
    StatusEntry{10030, "no memory for the index descriptions"},
    StatusEntry{10050, "more than 100 keys"},
    StatusEntry{10055, "a key length outside 1..30"},
    StatusEntry{10060, "the data header names more than 100 keys"},
    StatusEntry{10070, "fewer bytes read than asked (beyond the end of a file)"},
    StatusEntry{10075, "fewer bytes written than asked (disk full)"},
    StatusEntry{10080, "the file set is not open"},
    StatusEntry{10090, "no memory for the control block"},
    StatusEntry{10100, "no memory for the control block or the open-list node"},
    StatusEntry{10110, "drive not ready"},
    StatusEntry{10120, "an index's key length (from its page size) is outside 1..30"},
    StatusEntry{10121, "an index's page size is not 62 x K + 564"},
    StatusEntry{10125, "key longer than the index's key length"},
    StatusEntry{10130, "record number 0"},
    StatusEntry{10135, "record number 0"},
    StatusEntry{10136, "record number beyond the end of the file"},
    StatusEntry{10137, "the record is deleted (its slot is free)"},
    StatusEntry{10140, "any other DOS error"},
    StatusEntry{10141, "not a regular file (a link, FIFO, device or directory) where a file of the set belongs"},
    StatusEntry{10142, "the name cannot give three different files (too long, empty or with a control character)"},
    StatusEntry{10160, "a file could not be closed"},
    StatusEntry{10164, "KeyNumber outside 1..KeyCount"},
    StatusEntry{10170, "the chain of free slots or pages is broken"},
    StatusEntry{10175, "an index page, tree or header on disk is damaged"},
    StatusEntry{10180, "the journal could not be replayed"},
    StatusEntry{10200, "key not found"},
    StatusEntry{10210, "no entry at or above the key"},
    StatusEntry{10220, "entry not found"},
    StatusEntry{10230, "entry already present"},
    StatusEntry{10250, "end of the index"},
    StatusEntry{10255, "position lost and re-finding not allowed"},
    StatusEntry{10260, "start of the index"},
    StatusEntry{10265, "position lost and re-finding not allowed"},
    StatusEntry{10270, "entry not found and no direction given"},
    StatusEntry{10280, "index empty"},
    StatusEntry{10285, "index empty"},
    StatusEntry{10397, "a DOS error on a read-only file set"},
    StatusEntry{10410, "rebuild failed"},
    StatusEntry{10411, "rebuild failed"},
    StatusEntry{10412, "rebuild failed"},
    StatusEntry{10420, "Scale 0 or Position above Scale; no memory for the copy buffer"},
    StatusEntry{10425, "Scale 0"},
    StatusEntry{10430, "the file set is read-only"},
    StatusEntry{10440, "read-only open found an unfinished journal"},
    StatusEntry{10445, "invalid FileSet (nil or wrong tag)"},
    StatusEntry{10446, "an operation started while another one was in progress"},
    StatusEntry{10450, "the store is already initialised"},
    StatusEntry{10455, "the store is not initialised"},
};

}  // namespace

// Success and the codes 9501 to 9899 have no table entry and are answered by the code itself: 9700
// falls through the table and gets the message file text, while 9900 is found in it.
const char* StatusMeaning(int code) {
  if (code == 0) return "success";
  for (const auto& e : kStatusTable)
    if (e.code == code) return e.meaning;
  if (code > 9500 && code < 9900) return "the message file could not be written";
  return "unknown status";
}

// The DOS error matters only beside the two general DOS failure codes. With any other code, a
// sharing violation is ignored and the plain meaning is returned.
const char* StatusMeaning(int code, int dos_error) {
  if ((code == kDosFailure || code == kReadOnlyDosFailure) && dos_error == platform::kDosSharingViolation)
    return "in use by another process";
  return StatusMeaning(code);
}

// Codes named in no test fall into class 4, unknown ones included, so a new code lands there
// unless it lies in a tested range. Neighbours can differ: 10410 is class 1 but 10411 is class 4,
// and 10006 is class 3 but 10010 is class 4.
int16_t ErrorClassOf(int code) {
  if (code == 0) return 0;
  if (code == 9900 || code == 9903 || (code >= 10200 && code <= 10299) || code == 10410) return 1;
  if (code == 10110 || code == 10397) return 2;
  if (code >= 10001 && code <= 10009) return 3;
  return 4;
}

int16_t StoreErrorClass() { return ErrorClassOf(StoreError); }

// A code counts as damage only if listed here; a new damage code must be added by hand, since the
// default answers false.
bool StatusMeansDamage(int code) {
  switch (code) {
    case kNotClosedCleanly:
    case kHeaderTooManyKeys:
    case kReadPastEnd:
    case kPageKeyLengthOutOfRange:
    case kBadPageSize:
    case kBrokenFreeChain:
    case kDamagedStructure: return true;
    default: return false;
  }
}

// While StoreOk is true the code handed out is 0, whatever StoreError holds. The DOS notes go
// along even on success.
Status LastStatus() { return Status(StoreOk ? int16_t{0} : StoreError, StoreDosError, StoreDosFunction); }

void SetStoreStatus(Status status) {
  StoreOk = status.ok();
  StoreError = status.code();
  StoreDosError = status.dos_error();
  StoreDosFunction = status.dos_function();
}

void ClearStoreStatus() {
  StoreOk = true;
  StoreError = 0;
  StoreDosError = 0;
  StoreDosFunction = 0;
}

// Run before a new piece of file work, as slot allocation does: an error left from earlier would
// make NoteDosCall and NoteDosError ignore what follows. StoreOk and StoreError stay as they are.
void ClearDosNotes() {
  StoreDosError = 0;
  StoreDosFunction = 0;
}

// Drops the DOS details carried by the Status; the notes already in the globals stay. Use
// SetStoreStatus to replace those too.
void Report(Status status) {
  StoreOk = status.ok();
  StoreError = status.code();
}

// Needs a nonzero code: LastStatus passes on StoreError alone, so a 0 would lose the failure.
void Fail(int16_t code) {
  StoreOk = false;
  StoreError = code;
}

// Each call replaces the function noted before it until an error is noted; from then on the
// function stays the one that failed.
void NoteDosCall(uint16_t function) {
  if (StoreDosError == 0) StoreDosFunction = static_cast<int16_t>(function);
}

// The first error wins, so a later failure, say in cleanup, cannot hide the cause: error 5
// followed by error 6 leaves 5 and its function. A dos_error of 0 does not close the note, and the
// next error is still taken.
void NoteDosError(uint16_t dos_error, uint16_t function) {
  if (StoreDosError != 0) return;
  StoreDosError = static_cast<int16_t>(dos_error);
  StoreDosFunction = static_cast<int16_t>(function);
}

}  // namespace velmora::store
