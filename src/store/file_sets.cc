// Starting and stopping the store; making, opening, flushing and closing file sets.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "store/file_set.h"
#include "store/filesets.h"
#include "store/index_file.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

struct FileNames {
  std::string data, index, journal;
};

// Blanks are removed; "data;index" names the index file apart from the data file.
FileNames SplitFileSetName(std::string_view name) {
  std::string clean;
  for (char c : name.substr(0, kMaxFileSetNameLength))
    if (c != ' ') clean += c;
  const size_t semicolon = clean.find(';');
  const std::string data = clean.substr(0, semicolon);
  const std::string index = semicolon == std::string::npos ? data : clean.substr(semicolon + 1);
  return {ForceExtension(data, "DAT"), ForceExtension(index, "IX"), ForceExtension(data, "DIA")};
}

bool AllocateAreas(FileSet fs, int count) {
  fs->Areas = new (std::nothrow) AreaInfo*[static_cast<size_t>(count) + 1]();
  if (fs->Areas == nullptr) return false;
  for (int a = 0; a <= count; ++a) {
    fs->Areas[a] = new (std::nothrow) AreaInfo;
    if (fs->Areas[a] == nullptr) return false;
  }
  return true;
}

void FreeAreas(FileSet fs, int count) {
  if (fs->Areas == nullptr) return;
  for (int a = 0; a <= count; ++a) delete fs->Areas[a];
  delete[] fs->Areas;
  fs->Areas = nullptr;
}

void CloseQuietly(StoreFile& f) {
  if (f.Handle >= 0) {
    platform::DosClose(f.Handle);
    platform::TakeDriveNotReady();
    f.Handle = -1;
  }
}

// Runs the step with the status it leaves kept, whatever the cleanup after it does.
template <typename Cleanup>
void KeepStatusAround(Cleanup cleanup) {
  const bool ok = StoreOk;
  const int16_t error = StoreError, dos_error = StoreDosError, dos_function = StoreDosFunction;
  cleanup();
  StoreOk = ok;
  StoreError = error;
  StoreDosError = dos_error;
  StoreDosFunction = dos_function;
}

// The data header must describe a file that can be: a damaged one is refused here
// instead of being followed into reads far past the end or chains into nowhere.
bool DataHeaderPlausible(FileSet fs) {
  const AreaInfo& a = Area(fs, 0);
  int64_t size = 0;
  if (!FileSize(fs->DataFile, &size)) return false;
  // The free chain itself is checked where it is followed (AllocateSlot: 10170).
  const bool ok = a.SlotSize >= kMinRecordLength && size >= a.SlotSize && a.SlotCount >= 0 &&
                  a.FreeCount >= 0 && a.FreeCount <= a.SlotCount;
  if (!ok) Fail(kDamagedStructure);
  return ok;
}

bool OpenDataAndIndex(FileSet fs, const FileNames& names, bool read_only) {
  AssignFile(fs->DataFile, names.data.c_str());
  AssignFile(fs->IndexFile, names.index.c_str());
  if (!OpenFile(fs->DataFile, read_only, /*exclusive=*/true)) return false;
  fs->Areas = new (std::nothrow) AreaInfo*[1]();
  if (fs->Areas == nullptr || (fs->Areas[0] = new (std::nothrow) AreaInfo) == nullptr) {
    Fail(kNoMemoryForOpen);
    return false;
  }
  bool unclosed = false;
  fs->KeyCount = 0;
  const bool header_read = ReadDataHeader(fs, &unclosed);
  // KeyCount always tells how many areas the block holds: until they exist, none but 0.
  const int8_t keys = fs->KeyCount;
  fs->KeyCount = 0;
  if (!header_read) return false;
  if (keys > kMaxKeys) {
    Fail(kHeaderTooManyKeys);
    return false;
  }
  if (!DataHeaderPlausible(fs)) return false;
  AreaInfo data_area = Area(fs, 0);
  FreeAreas(fs, 0);
  fs->KeyCount = keys;
  if (!AllocateAreas(fs, fs->KeyCount)) {
    Fail(kNoMemoryForAreas);
    return false;
  }
  Area(fs, 0) = data_area;
  if (fs->KeyCount > 0 && !OpenFile(fs->IndexFile, read_only)) {
    if (StoreError != kTooManyOpenFiles && StoreError != kDriveNotReady) StoreError = kNotClosedCleanly;
    return false;
  }
  if (!OpenIndexAreas(fs)) return false;
  if (unclosed) {
    Fail(kNotClosedCleanly);
    return false;
  }
  fs->Changed = false;
  return AddToOpenList(fs);
}

void ReleaseBlock(FileSet fs) {
  DetachJournal(fs);
  FreeAreas(fs, fs->KeyCount);
  fs->Tag = 0;
  delete fs;
}

// Closes all files of a block that never became (or no longer is) an open file set.
void AbandonBlock(FileSet fs) {
  KeepStatusAround([&] {
    DropPages(fs);
    CloseQuietly(fs->IndexFile);
    CloseQuietly(fs->DataFile);
    CloseQuietly(fs->JournalFile);
    ReleaseBlock(fs);
  });
}

bool exit_handler_installed = false;

void CloseAllAtExit() {
  if (Initialised()) CloseAllFileSets();
}

}  // namespace

// Frees a block without touching its files (operation.cc's AbandonStore).
void FreeFileSetBlock(FileSet fs) { ReleaseBlock(fs); }

std::string ForceExtension(std::string_view name, std::string_view extension) {
  std::string result(name);
  const size_t dot = result.rfind('.');
  const bool dot_in_name = dot != std::string::npos && result.find_first_of("\\/", dot) == std::string::npos;
  if (dot_in_name) {
    result.resize(dot + 1);
  } else {
    result += '.';
  }
  result += extension;
  if (result.size() > kMaxFileNameLength) result.resize(kMaxFileNameLength);
  return result;
}

bool StoreInitialised() { return Initialised(); }

int32_t InitStore(bool /*net_used*/, int32_t heap_reserve, uint16_t ems_pages) {
  ClearStoreStatus();
  if (Initialised()) {
    Fail(kAlreadyInitialised);
    return 0;
  }
  if (!exit_handler_installed) {
    std::atexit(CloseAllAtExit);
    exit_handler_installed = true;
  }
  const CallerMappingKept mapping;  // the new slots are mapped to be cleared
  const int32_t result = AllocateBuffer(heap_reserve, ems_pages);
  if (!StoreOk) return 0;
  SetInitialised(true);
  return result;
}

void ExitStore() {
  ClearStoreStatus();
  if (!Initialised()) {
    Fail(kNotInitialised);
    return;
  }
  const CallerMappingKept mapping;
  if (!CloseAllFileSets()) return;
  FreeBuffer();
  SetInitialised(false);
}

bool CloseAllFileSets() {
  int16_t first_failure = 0;
  // Each close removes its set from the list; one that fails stays, so walk past it.
  int skipped = 0;
  for (;;) {
    FileSet fs = FirstOpen();
    for (int i = 0; i < skipped && fs != nullptr; ++i) fs = NextOpen(fs);
    if (fs == nullptr) break;
    FileSet handle = fs;
    CloseFileSet(handle);
    if (!StoreOk) {
      if (first_failure == 0) first_failure = StoreError;
      ++skipped;
    }
    ClearStoreStatus();
  }
  if (first_failure != 0) Fail(first_failure);
  return first_failure == 0;
}

void MakeFileSet(std::string_view name, int32_t record_length, int16_t num_keys, const KeyDescription* keys) {
  if (!EnterOperation(kNoFileSet)) {
    LeaveOperation(kNoFileSet);
    return;
  }
  if (record_length < kMinRecordLength) Fail(kRecordTooShort);
  if (num_keys > kMaxKeys || num_keys < 0) Fail(kTooManyKeys);
  // Key lengths are checked before anything is erased, so that a refused make leaves
  // an existing file set of that name as it was.
  for (int k = 0; StoreOk && k < num_keys; ++k)
    if (keys[k].KeyLength < kMinKeyLength || keys[k].KeyLength > kMaxKeyLength) Fail(kBadKeyLength);
  if (!StoreOk) {
    LeaveOperation(kNoFileSet);
    return;
  }
  const FileNames names = SplitFileSetName(name);
  auto* fs = new (std::nothrow) FileSetBlock;
  if (fs == nullptr) {
    Fail(kNoMemoryForMake);
    LeaveOperation(kNoFileSet);
    return;
  }
  AssignFile(fs->DataFile, names.data.c_str());
  AssignFile(fs->IndexFile, names.index.c_str());
  AssignFile(fs->JournalFile, names.journal.c_str());
  // A file set that is open (here or in another process) must not be erased from under
  // it: its data file is locked, and the make is refused before anything is touched.
  if (FileExists(fs->DataFile)) {
    if (!OpenFile(fs->DataFile, true, /*exclusive=*/true)) {
      ReleaseBlock(fs);
      LeaveOperation(kNoFileSet);
      return;
    }
    CloseFile(fs->DataFile);
  }
  for (StoreFile* f : {&fs->IndexFile, &fs->JournalFile, &fs->DataFile}) {
    platform::DosDelete(f->FileName);
    platform::TakeDriveNotReady();
  }
  ClearStoreStatus();
  fs->KeyCount = static_cast<int8_t>(num_keys);
  bool data_created = false, index_created = false;
  if (!AllocateAreas(fs, num_keys)) {
    Fail(kNoMemoryForAreas);
  } else if (CreateFile(fs->DataFile)) {
    data_created = true;
    AreaInfo& area = Area(fs, 0);
    area.FirstFree = kNoSlot;
    area.FreeCount = 0;
    area.SlotCount = 0;
    area.SlotSize = record_length;
    if (ZeroFillAt(fs->DataFile, 0, record_length) && WriteDataHeader(fs, false) && CloseFile(fs->DataFile) &&
        num_keys > 0 && CreateFile(fs->IndexFile)) {
      index_created = true;
      if (MakeIndexAreas(fs, num_keys, keys)) CloseFile(fs->IndexFile);
    }
  }
  if (!StoreOk) {
    KeepStatusAround([&] {
      CloseQuietly(fs->DataFile);
      CloseQuietly(fs->IndexFile);
      if (data_created) platform::DosDelete(fs->DataFile.FileName);
      if (index_created) platform::DosDelete(fs->IndexFile.FileName);
      platform::TakeDriveNotReady();
    });
  }
  ReleaseBlock(fs);
  LeaveOperation(kNoFileSet);
}

void OpenFileSet(FileSet& out, std::string_view name, bool read_only, bool force_read_only, bool save_mode,
                 bool /*net_used*/) {
  if (!EnterOperation(kNoFileSet)) {
    LeaveOperation(kNoFileSet);
    return;
  }
  if (force_read_only) read_only = true;
  if (read_only) save_mode = false;
  const FileNames names = SplitFileSetName(name);
  auto* fs = new (std::nothrow) FileSetBlock;
  if (fs == nullptr) {
    Fail(kNoMemoryForOpen);
    LeaveOperation(kNoFileSet);
    return;
  }
  // Everything opened or allocated so far is closed or freed; the status stays.
  const auto give_up = [&] {
    RemoveFromOpenList(fs);
    AbandonBlock(fs);
    LeaveOperation(kNoFileSet);
  };
  // The journal first: a save-mode open makes it when it is missing.
  AssignFile(fs->JournalFile, names.journal.c_str());
  bool journal_existed = true, journal_created = false;
  if (!OpenFile(fs->JournalFile, read_only)) {
    if (StoreError != kFileNotFound) {
      ReleaseBlock(fs);
      LeaveOperation(kNoFileSet);
      return;
    }
    ClearStoreStatus();
    journal_existed = false;
    if (save_mode) {
      const uint8_t filler = 0;
      journal_created = CreateFile(fs->JournalFile);
      if (!journal_created || !WriteFile(fs->JournalFile, &filler, 1) || !CloseFile(fs->JournalFile) ||
          !OpenFile(fs->JournalFile, false)) {
        KeepStatusAround([&] {
          CloseQuietly(fs->JournalFile);
          if (journal_created) platform::DosDelete(fs->JournalFile.FileName);
          platform::TakeDriveNotReady();
        });
        ReleaseBlock(fs);
        LeaveOperation(kNoFileSet);
        return;
      }
    }
  }
  if (!OpenDataAndIndex(fs, names, read_only)) {
    KeepStatusAround([&] {
      CloseQuietly(fs->JournalFile);
      if (journal_created) platform::DosDelete(fs->JournalFile.FileName);
    });
    return give_up();
  }
  bool unfinished = false;
  int64_t journal_length = kCleanJournalLength;
  if (journal_existed) {
    if (!FileSize(fs->JournalFile, &journal_length)) return give_up();
    unfinished = journal_length != kCleanJournalLength;
    if (unfinished && read_only) {
      Fail(kUnfinishedJournalReadOnly);
      return give_up();
    }
  }
  fs->ReadOnly = read_only;
  fs->SaveMode = save_mode;
  fs->Tag = kFileSetTag;
  if (save_mode && !AttachJournal(fs, journal_length)) {
    Fail(kNoMemoryForOpen);
    return give_up();
  }
  if (unfinished && !Recover(fs)) return give_up();
  if (!save_mode && fs->JournalFile.Handle >= 0) {
    CloseFile(fs->JournalFile);
    if (!read_only) EraseFile(fs->JournalFile);
    if (!StoreOk) return give_up();
  }
  out = fs;
  LeaveOperation(kNoFileSet);
}

void CloseFileSet(FileSet& fs) {
  if (!EnterOperation(fs, /*closing=*/true)) {
    LeaveOperation(fs);
    return;
  }
  FileSet block = fs;
  if (!block->ReadOnly && !block->SaveMode) {
    if ((block->KeyCount > 0 && !FlushIndexes(block, true)) || !WriteDataHeader(block, false)) {
      LeaveOperation(block);
      return;
    }
  }
  bool closed = true;
  if (block->SaveMode && !CloseFile(block->JournalFile)) closed = false;
  DropPages(block);
  if (block->IndexFile.Handle >= 0 && !CloseFile(block->IndexFile)) closed = false;
  if (!CloseFile(block->DataFile)) closed = false;
  CloseQuietly(block->JournalFile);
  CloseQuietly(block->IndexFile);
  CloseQuietly(block->DataFile);
  RemoveFromOpenList(block);
  ReleaseBlock(block);
  fs = nullptr;
  if (!closed) Fail(kCloseFailed);
  LeaveOperation(nullptr);
}

void FlushFileSet(FileSet fs) {
  if (EnterOperation(fs) && fs->Changed && !fs->SaveMode) {
    if (FlushIndexes(fs, false) && WriteDataHeader(fs, false) && CommitFile(fs->DataFile) &&
        (fs->IndexFile.Handle < 0 || CommitFile(fs->IndexFile)))
      fs->Changed = false;
  }
  LeaveOperation(fs);
}

int16_t KeyCount(FileSet fs) {
  int16_t count = 0;
  if (EnterOperation(fs)) count = fs->KeyCount;
  LeaveOperation(fs);
  return count;
}

bool IsNetFileSet(FileSet fs) {
  EnterOperation(fs);
  LeaveOperation(fs);
  return false;
}

void ReadLockFileSet(FileSet fs) {
  EnterOperation(fs);
  LeaveOperation(fs);
}

void UnlockFileSet(FileSet fs) {
  EnterOperation(fs);
  LeaveOperation(fs);
}

}  // namespace velmora::store
