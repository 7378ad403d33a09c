// The record store's public interface: file sets of a data file of fixed-length
// records, an index file of B-trees and a change journal. Nothing else in this folder is
// for use outside it (status.h comes with it; integrity.h is the checker's).
//
// Every operation returns its Status and never throws. It also leaves that status in
// StoreOk, StoreError, StoreDosError and StoreDosFunction (status.h), exactly as the
// returned value holds it, for callers that read them there; SetStoreStatus puts a
// status kept from an earlier call back into them. Operations that answer a value (a
// count, a length) return it, and have a twin that returns the Status and hands the
// value out instead.
//
// Every operation on a file set fails, changing nothing, with 10455 before the store is
// started, 10445 for a set that is not open, 10446 while another operation runs (an
// interrupt or a callback, only while the buffer uses expanded memory), and 10164 for a
// key number outside 1..KeyCount. A failure of the disk is 10140 (its DOS error in
// StoreDosError; 32 when another program holds a file: "in use by another process"),
// 10397 on a set opened read-only, 10110 when the drive is not ready, 10070 for a read
// beyond the end of a file and 10075 for a full disk. What an operation promises beyond
// that is said with it below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/status.h"

namespace velmora::store {

struct FileSetBlock;
using FileSet = FileSetBlock*;  // nil when closed
using RecordNumber = int32_t;
using KeyNumber = int16_t;

struct KeyDescription {
  uint8_t KeyLength = 0;        // 1..30
  uint8_t AllowDuplicates = 0;  // 0 or 1
};
using KeyDescriptions = KeyDescription[100];

// A data slot holds a record in use when its first four bytes (a free slot's link to
// the next one) are all zero; every record the program stores begins with four zero
// bytes (its DeletedLink). `slot` points at the slot's first bytes.
inline bool SlotInUse(const void* slot) {
  const auto* bytes = static_cast<const uint8_t*>(slot);
  return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

// ---- Starting and stopping the store ----------------------------------------------

// InitStore's heap reserve is the number of bytes of normal memory the page buffer must
// leave free, plus kMinimumModeBit when the buffer is to take normal memory only to make
// up its minimum of 8 slots, however much more the memory would hold.
inline constexpr int32_t kMinimumModeBit = 0x40000000;
// The program's InitStore(false, kProgramHeapReserve, kProgramEmsPages): normal memory
// only for the minimum, no reserve, and up to 300 slots in expanded memory.
inline constexpr int32_t kProgramHeapReserve = kMinimumModeBit + 0;
inline constexpr uint16_t kProgramEmsPages = 300;
// The free pages of the program's expanded-memory driver (docs/expanded-memory.md).
inline constexpr uint16_t kProgramEmsFreePages = 2060;

// The expanded memory of the machine the store starts on: the emulated driver, the
// checking driver that shows a page address kept too long (docs/expanded-memory.md),
// or none.
enum class ExpandedMemory : uint8_t { kDriver, kCheckingDriver, kNone };
// The machine a setting names, as the programs take it from the environment's
// VELMORA_EMS: "0" none, "check" the checking driver, anything else (or nullptr) the
// driver.
ExpandedMemory ExpandedMemoryNamed(const char* setting);

// How the store starts. The defaults are the program's own start.
struct StoreSettings {
  ExpandedMemory expanded_memory = ExpandedMemory::kDriver;
  uint16_t ems_free_pages = kProgramEmsFreePages;  // the driver's pages; EMSHeap claims them all
  uint16_t ems_slots = kProgramEmsPages;           // buffer slots in expanded memory, at most
  bool minimum_normal_slots = true;  // normal memory only to make up 8 slots in all
  int32_t normal_reserve = 0;        // bytes of normal memory the buffer leaves free
};

// Starts the store on the machine the settings describe: the expanded-memory driver
// installed (or removed) and claimed by EMSHeap, then InitStore with the settings'
// buffer. Returns the buffer's slots as (expanded-memory slots << 16) + normal slots, 0
// on failure. Fails with 10450 when the store is started already, touching nothing, the
// expanded memory included; with 10000 when fewer than 8 slots can be had, leaving
// nothing allocated and the store not started.
int32_t StartStore(const StoreSettings& settings);
Status StartStore(const StoreSettings& settings, int32_t& slots);

// Starts the store on the expanded memory set up already (StartStore's second step):
// the same answers. `net_used` has no effect.
int32_t InitStore(bool net_used, int32_t heap_reserve, uint16_t ems_pages);
// Closes every open file set, then frees the buffer and stops the store. A close that
// fails leaves that set open and the store started; the status is the first failure.
Status ExitStore();
bool StoreInitialised();
// As though the process died: every open file set's files are closed and its memory
// freed without writing anything, the buffer is freed and the store marked not started.
// For tests that simulate crashes and power cuts.
void AbandonStore();

// The path of file set `name`'s file with `extension`: the extension replaces the one
// the name has, or is added; the result is cut to 64 characters.
std::string ForceExtension(std::string_view name, std::string_view extension);

// ---- File sets ----------------------------------------------------------------------

// Makes a new, empty file set and leaves it closed; the files of a set of that name are
// replaced. Refused before anything is touched, an existing set staying as it was: a
// record length below 21 (10020), more than 100 keys (10050), a key length outside
// 1..30 (10055), a name that cannot give three files (10142), a file of the name held by
// another open (10140, DOS error 32) or not a regular file (10141). Past those the old
// set's files are erased first; a later failure erases again what was made of the new
// one.
Status MakeFileSet(std::string_view name, int32_t record_length, int16_t num_keys, const KeyDescription* keys);

struct OpenOptions {
  bool read_only = false;        // the files are only read; no journal is made or replayed
  bool force_read_only = false;  // read-only whatever read_only says
  bool save_mode = false;        // every change journaled (none on a read-only set)
  bool net_used = false;         // no effect: a set is never shared over a network
};
// Opens the file set; `fs` receives it. A save-mode open makes the journal when there is
// none; an open of a set whose journal holds an unfinished change replays it first (a
// read-only open refuses it: 10440). On failure `fs` is left as it was, nothing stays
// open and the files are as they were (a journal the open made is erased again), but
// for a replay that failed (10180), which the next open takes up again. Among the
// failures: 9903 no data file, 10010 the set was not closed cleanly or its index cannot
// be opened, 10060 / 10120 / 10121 / 10175 headers that cannot be right, 10140 with DOS
// error 32 in use by another open, 10141 not a regular file, 10142 a name that cannot
// give three files.
Status OpenFileSet(FileSet& fs, std::string_view name, const OpenOptions& options);
// Writes what memory holds (not in save mode or read-only), rolls back a unit left
// open, closes the files and frees the set; `fs` becomes nil. 10080 for a set that is
// not open, `fs` untouched. A failure to write what memory holds, or to roll the unit
// back, leaves the set open and `fs` kept (a later close tries again); 10160 when a file
// could not be closed, the set closed and freed all the same.
Status CloseFileSet(FileSet& fs);
// Writes and commits everything of a changed set not in save mode that only memory
// holds; nothing otherwise. On failure the set stays open and changed: a later flush or
// close writes it again.
Status FlushFileSet(FileSet fs);
// The set's number of indexes (0 when the call fails).
int16_t KeyCount(FileSet fs);
Status KeyCount(FileSet fs, int16_t& count);
// A file set is never shared over a network here, and each open holds its files locked
// for as long as it stays open (docs/platform.md): these three check the file set and
// do nothing else; IsNetFileSet answers false.
bool IsNetFileSet(FileSet fs);
Status ReadLockFileSet(FileSet fs);
Status UnlockFileSet(FileSet fs);

// ---- Records ----------------------------------------------------------------------

// Stores the record (RecordLength bytes) in a free slot or a new one; `n` receives its
// number. On failure no slot is taken: the free chain and the counts are as they were
// (a broken free chain: 10170); in save mode the set is as it was (10001).
Status AddRecord(FileSet fs, RecordNumber& n, const void* record);
// Reads slot n's RecordLength bytes into `buffer` (slot 0 is the data header). Past the
// end of the file: 10070, `buffer` holding what was read.
Status GetRecord(FileSet fs, RecordNumber n, void* buffer, bool no_lock = false);
// Overwrites record n. Refused, nothing touched: n 0 (10130), beyond the slots handed
// out (10136), a free slot (10137). In save mode a failure leaves the record as it was
// (10005); without, the slot may hold part of the new record.
Status PutRecord(FileSet fs, RecordNumber n, const void* record, bool no_lock = false);
// Puts record n on the free chain. Refused, nothing touched: n 0 (10135), beyond the
// slots handed out (10136), a free slot (10137). In save mode a failure leaves the set
// as it was (10002).
Status DeleteRecord(FileSet fs, RecordNumber n);
// Records in use; the slots handed out so far, in use or free (records are numbered
// 1..SlotCount); and the record length (0 when the call fails).
int32_t UsedRecords(FileSet fs);
Status UsedRecords(FileSet fs, int32_t& used);
int32_t SlotCount(FileSet fs);
Status SlotCount(FileSet fs, int32_t& slots);
int32_t RecordLength(FileSet fs);
Status RecordLength(FileSet fs, int32_t& length);

// ---- Units ------------------------------------------------------------------------

// In save mode the changes of one record (a record operation and, per index, at most
// one key removed and one added) can be made one change on disk: BeginUnit, the
// changes, EndUnit. The journal gathers the before-images of them all and is committed
// before anything reaches the data or index file, which happens only at EndUnit; a
// power cut at any point leaves the set as it was before the unit or after it. A
// change that fails inside a unit rolls the whole unit back before it returns (its
// status then says so, class 3) and ends the unit.
//
// BeginUnit answers true when it opened a unit; false without save mode (each change
// then stands alone) or when refused (units do not nest: 10446).
bool BeginUnit(FileSet fs);
Status BeginUnit(FileSet fs, bool& opened);
// With `keep`, the unit's changes are written and committed and the journal is cut; a
// failure on the way rolls the unit back (10006): the set is as it was before the unit.
// Without, every change of the unit is undone. Does nothing when no unit is open, as
// after a failure rolled one back. A rollback whose replay fails is 10180: the journal
// is left for the next open.
Status EndUnit(FileSet fs, bool keep);

// ---- Keys ---------------------------------------------------------------------------

// Keys are CP437 byte strings of at most 30 characters, cut there. An index's entries
// are (key, record number) pairs, in byte order of the keys, the shorter first on a
// common prefix, equal keys by record number where duplicates are allowed. Damage met in
// a tree is 10175; in save mode a change that meets it is undone, leaving the index as it
// was, damaged still.

// Adds the entry. Refused, nothing touched: a key longer than the index's (10125). An
// equal entry present already (the same key in an index without duplicates, the same
// key and record in one with them) is 10230, nothing changed. In save mode a failure
// leaves the index as it was (10003).
Status AddKey(FileSet fs, KeyNumber k, RecordNumber n, std::string_view key);
// Removes the entry; 10220 when there is none, nothing changed. In save mode a failure
// leaves the index as it was (10004).
Status DeleteKey(FileSet fs, KeyNumber k, RecordNumber n, std::string_view key);
// The record of the entry with exactly `key` (the first of them with duplicates) in
// `n`; 10200 when there is none, `n` 0.
Status FindKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string_view key);
// The first entry not below `key` into `n` and `key`; 10210 when there is none.
Status SearchKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key);
// The entry (key, n) itself; when it is absent, by `direction`: above 0 the next entry,
// below 0 the one before, into `n` and `key` (10250 / 10260 at the ends of the index),
// 0 none (10270). Each of these walks leaves the index's cursor on the entry given.
Status FindKeyAndRef(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key, int16_t direction);
// The entry after (before) the cursor into `n` and `key`: 10250 at the end (10260 at the
// start), the cursor then at the far end, so that the next call wraps. A cursor lost to a
// change of the index is found again from (key, n) unless re-finding is off (10255,
// 10265).
Status NextKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key);
Status PrevKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key);
// Whether a lost cursor may be found again (on when a set is opened).
Status SetKeyRefind(FileSet fs, KeyNumber k, bool allowed);
Status GetKeyRefind(FileSet fs, KeyNumber k, bool& allowed);
// Where the entry stands in the index as `position` of 0..`scale`, and back: the entry
// at a position. 10425 / 10420 for a scale of 0 (or a position above it), 10285 / 10280
// for an empty index.
Status KeyToFraction(FileSet fs, KeyNumber k, uint16_t& position, uint16_t scale, std::string_view key,
                     RecordNumber n);
Status FractionToKey(FileSet fs, KeyNumber k, uint16_t position, uint16_t scale, std::string& key,
                     RecordNumber& n);
// Entries in index k (0 when the call fails).
int32_t EntryCount(FileSet fs, KeyNumber k);
Status EntryCount(FileSet fs, KeyNumber k, int32_t& count);

}  // namespace velmora::store
