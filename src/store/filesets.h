// The record store's public interface: file sets of a data file of fixed-length
// records, an index file of B-trees and a change journal. Every operation reports
// through StoreOk / StoreError (status.h) and never throws; callers test StoreOk after
// each call. Nothing else in this folder is for use outside it.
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

// The program's own start: InitStore(false, 0x40000000, 300).
inline constexpr int32_t kProgramHeapReserve = 0x40000000;
inline constexpr uint16_t kProgramEmsPages = 300;

// The program's start-up, before InitStore: the expanded-memory driver as the
// environment's VELMORA_EMS chooses it, and the expanded-memory store claiming its free
// pages (docs/expanded-memory.md). True when the page buffer can keep slots there.
inline constexpr uint16_t kProgramEmsFreePages = 2060;
bool StartExpandedMemory(uint16_t free_pages = kProgramEmsFreePages);

int32_t InitStore(bool net_used, int32_t heap_reserve, uint16_t ems_pages);
void ExitStore();
bool StoreInitialised();
// As though the process died: every open file set's files are closed and its memory
// freed without writing anything, the buffer is freed and the store marked not started.
// For tests that simulate crashes and power cuts.
void AbandonStore();

// The path of file set `name`'s file with `extension`: the extension replaces the one
// the name has, or is added; the result is cut to 64 characters.
std::string ForceExtension(std::string_view name, std::string_view extension);

void MakeFileSet(std::string_view name, int32_t record_length, int16_t num_keys, const KeyDescription* keys);
void OpenFileSet(FileSet& fs, std::string_view name, bool read_only, bool force_read_only, bool save_mode,
                 bool net_used);
void CloseFileSet(FileSet& fs);
void FlushFileSet(FileSet fs);
int16_t KeyCount(FileSet fs);
// A file set is never shared over a network here, and each open holds its files locked
// for as long as it stays open (docs/platform.md): these three check the file set
// (10445 when it is not open) and do nothing else; IsNetFileSet answers false.
bool IsNetFileSet(FileSet fs);
void ReadLockFileSet(FileSet fs);
void UnlockFileSet(FileSet fs);

void AddRecord(FileSet fs, RecordNumber& n, const void* record);
void GetRecord(FileSet fs, RecordNumber n, void* buffer, bool no_lock = false);
void PutRecord(FileSet fs, RecordNumber n, const void* record, bool no_lock = false);
void DeleteRecord(FileSet fs, RecordNumber n);
int32_t UsedRecords(FileSet fs);
int32_t RecordLength(FileSet fs);

// Units. In save mode the changes of one record (a record operation and, per index, at
// most one key removed and one added) can be made one change on disk: BeginUnit, the
// changes, EndUnit. The journal gathers the before-images of them all and is committed
// before anything reaches the data or index file, which happens only at EndUnit; a
// power cut at any point leaves the set as it was before the unit or after it. A
// change that fails inside a unit rolls the whole unit back before it returns (its
// status then says so, class 3) and ends the unit.
//
// BeginUnit answers true when it opened a unit; false without save mode (each change
// then stands alone) or when refused (StoreOk false; units do not nest: 10446).
bool BeginUnit(FileSet fs);
// With `keep`, the unit's changes are written and committed and the journal is cut; a
// failure on the way rolls the unit back (10006). Without, every change of the unit is
// undone. Does nothing when no unit is open, as after a failure rolled one back.
void EndUnit(FileSet fs, bool keep);

// Key operations. Keys are CP437 byte strings of at most 30 characters.
void AddKey(FileSet fs, KeyNumber k, RecordNumber n, std::string_view key);
void DeleteKey(FileSet fs, KeyNumber k, RecordNumber n, std::string_view key);
void FindKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string_view key);
void SearchKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key);
void FindKeyAndRef(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key, int16_t direction);
void NextKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key);
void PrevKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key);
void SetKeyRefind(FileSet fs, KeyNumber k, bool allowed);
void GetKeyRefind(FileSet fs, KeyNumber k, bool& allowed);
void KeyToFraction(FileSet fs, KeyNumber k, uint16_t& position, uint16_t scale, std::string_view key,
                   RecordNumber n);
void FractionToKey(FileSet fs, KeyNumber k, uint16_t position, uint16_t scale, std::string& key,
                   RecordNumber& n);
int32_t EntryCount(FileSet fs, KeyNumber k);

}  // namespace velmora::store
