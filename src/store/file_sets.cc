// Starting and stopping the store; making, opening, flushing and closing file sets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "store/area_io.h"
#include "store/ems_heap.h"
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/index_file.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/status.h"
#include "store/storage_file.h"
#include "store/unit.h"
#include "store/unit_writes.h"

namespace velmora::store {

namespace {

struct FileNames {
  std::string data, index, journal;
};

// The extension replaces the one the name has, or is added; nothing is cut.
std::string WithExtension(std::string_view name, std::string_view extension) {
  std::string result(name);
  const size_t dot = result.rfind('.');
  const bool dot_in_name = dot != std::string::npos && result.find_first_of("\\/", dot) == std::string::npos;
  if (dot_in_name) {
    result.resize(dot + 1);
  } else {
    result += '.';
  }
  result += extension;
  return result;
}

// A part of a file set name must name a file of its own: its last path component is
// neither empty nor "." or "..", and something is left of it once its extension goes.
bool NamesAFile(std::string_view part) {
  const size_t separator = part.find_last_of("\\/");
  const std::string_view last = separator == std::string_view::npos ? part : part.substr(separator + 1);
  if (last.empty() || last == "." || last == "..") return false;
  return last.rfind('.') != 0;
}

// Blanks are removed; "data;index" names the index file apart from the data file. A name
// whose files would be cut to fit, would not be files of their own, or hold a control
// character (a NUL would end the name early) is refused with 10142 before anything is
// touched: each of those made two of the three files one, or two sets one set.
Status SplitFileSetName(std::string_view name, FileNames& names) {
  std::string clean;
  for (char c : name.substr(0, std::min(name.size(), static_cast<size_t>(kMaxFileSetNameLength + 1))))
    if (c != ' ') clean += c;
  const size_t semicolon = clean.find(';');
  const std::string data = clean.substr(0, semicolon);
  const std::string index = semicolon == std::string::npos ? data : clean.substr(semicolon + 1);
  names = {WithExtension(data, "DAT"), WithExtension(index, "IX"), WithExtension(data, "DIA")};
  bool usable = clean.size() <= kMaxFileSetNameLength && NamesAFile(data) && NamesAFile(index);
  for (const unsigned char c : clean) usable = usable && c >= 0x20 && c != 0x7F;
  for (const std::string* file : {&names.data, &names.index, &names.journal})
    usable = usable && file->size() <= kMaxFileNameLength;
  return usable ? kOk : Status(kBadFileSetName);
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
// instead of being followed into reads far past the end or chains into nowhere. Without
// `check_counts` only the record length is checked: the counts wait for the replay of an
// unfinished journal, which puts back headers that a power cut may have left torn.
Status DataHeaderPlausible(FileSet fs, bool check_counts) {
  const AreaInfo& a = Area(fs, 0);
  int64_t size = 0;
  if (const Status measured = FileSize(fs->DataFile, &size); !measured.ok()) return measured;
  // The free chain itself is checked where it is followed (AllocateSlot: 10170).
  const bool ok = a.SlotSize >= kMinRecordLength && size >= a.SlotSize &&
                  (!check_counts || (a.SlotCount >= 0 && a.FreeCount >= 0 && a.FreeCount <= a.SlotCount));
  return ok ? kOk : Status(kDamagedStructure);
}

// A writer holds every file of its set exclusively, a reader shares them with other
// readers: two processes never work on one file, whatever names led them to it.
platform::FileLock LockFor(bool read_only) {
  return read_only ? platform::FileLock::kShared : platform::FileLock::kExclusive;
}

// Two names of one set that lead to one file (a hard link) would make it two files in one.
Status DifferentFiles(const StoreFile& a, const StoreFile& b) {
  if (a.Handle < 0 || b.Handle < 0 || !platform::DosSameFile(a.Handle, b.Handle)) return kOk;
  return Status(kBadFileSetName);
}

Status OpenDataAndIndex(FileSet fs, const FileNames& names, bool read_only, bool check_counts) {
  AssignFile(fs->DataFile, names.data.c_str());
  AssignFile(fs->IndexFile, names.index.c_str());
  if (const Status opened = OpenFile(fs->DataFile, read_only, LockFor(read_only)); !opened.ok()) return opened;
  if (const Status different = DifferentFiles(fs->DataFile, fs->JournalFile); !different.ok()) return different;
  fs->Areas = new (std::nothrow) AreaInfo*[1]();
  if (fs->Areas == nullptr || (fs->Areas[0] = new (std::nothrow) AreaInfo) == nullptr)
    return Status(kNoMemoryForOpen);
  bool unclosed = false;
  fs->KeyCount = 0;
  const Status header_read = ReadDataHeader(fs, &unclosed);
  // KeyCount always tells how many areas the block holds: until they exist, none but 0.
  const int8_t keys = fs->KeyCount;
  fs->KeyCount = 0;
  if (!header_read.ok()) return header_read;
  if (keys > kMaxKeys) return Status(kHeaderTooManyKeys);
  if (const Status plausible = DataHeaderPlausible(fs, check_counts); !plausible.ok()) return plausible;
  AreaInfo data_area = Area(fs, 0);
  FreeAreas(fs, 0);
  fs->KeyCount = keys;
  if (!AllocateAreas(fs, fs->KeyCount)) return Status(kNoMemoryForAreas);
  Area(fs, 0) = data_area;
  if (fs->KeyCount > 0) {
    if (const Status failed = OpenFile(fs->IndexFile, read_only, LockFor(read_only)); !failed.ok()) {
      // An index that another process holds, or that is no regular file, is refused as such.
      const int16_t code = failed.code();
      if (code != kTooManyOpenFiles && code != kDriveNotReady && code != kNotRegularFile &&
          StoreDosError != platform::kDosSharingViolation)
        return Status(kNotClosedCleanly);
      return failed;
    }
  }
  if (const Status different = DifferentFiles(fs->IndexFile, fs->DataFile); !different.ok()) return different;
  if (const Status different = DifferentFiles(fs->IndexFile, fs->JournalFile); !different.ok()) return different;
  if (const Status areas = OpenIndexAreas(fs, check_counts); !areas.ok()) return areas;
  if (unclosed) return Status(kNotClosedCleanly);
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

// The new files of a make, each committed and closed, and their names committed.
// `data_created` and `index_created` tell what a failure leaves to be erased.
Status MakeFiles(FileSet fs, int32_t record_length, int16_t num_keys, const KeyDescription* keys,
                 bool& data_created, bool& index_created) {
  if (!AllocateAreas(fs, num_keys)) return Status(kNoMemoryForAreas);
  if (const Status created = CreateFile(fs->DataFile); !created.ok()) return created;
  data_created = true;
  AreaInfo& area = Area(fs, 0);
  area.FirstFree = kNoSlot;
  area.FreeCount = 0;
  area.SlotCount = 0;
  area.SlotSize = record_length;
  if (const Status zeroed = ZeroFillAt(fs->DataFile, 0, record_length); !zeroed.ok()) return zeroed;
  if (const Status header = WriteDataHeader(fs, false); !header.ok()) return header;
  if (num_keys > 0) {
    if (const Status created = CreateFile(fs->IndexFile); !created.ok()) return created;
    index_created = true;
    if (const Status areas = MakeIndexAreas(fs, num_keys, keys); !areas.ok()) return areas;
    if (const Status committed = CommitFile(fs->IndexFile); !committed.ok()) return committed;
    if (const Status closed = CloseFile(fs->IndexFile); !closed.ok()) return closed;
  }
  if (const Status committed = CommitFile(fs->DataFile); !committed.ok()) return committed;
  if (const Status closed = CloseFile(fs->DataFile); !closed.ok()) return closed;
  // The new files, and their names, are on the medium before the make answers ok.
  if (const Status named = CommitDirectory(fs->DataFile); !named.ok()) return named;
  return num_keys > 0 ? CommitDirectory(fs->IndexFile) : kOk;
}

// A save-mode open's new journal: its filler byte and its name on the medium, and the
// file opened again to be held like the others.
Status MakeJournal(FileSet fs, bool& created) {
  const uint8_t filler = 0;
  if (const Status made = CreateFile(fs->JournalFile); !made.ok()) return made;
  created = true;
  if (const Status written = WriteFile(fs->JournalFile, &filler, 1); !written.ok()) return written;
  if (const Status committed = CommitFile(fs->JournalFile); !committed.ok()) return committed;
  if (const Status closed = CloseFile(fs->JournalFile); !closed.ok()) return closed;
  if (const Status named = CommitDirectory(fs->JournalFile); !named.ok()) return named;
  return OpenFile(fs->JournalFile, false, LockFor(false));
}

// A set open without save mode: the journal is erased while still held, so that no
// other open takes it in between, then closed.
Status DropJournal(FileSet fs, bool read_only) {
  if (!read_only) {
    if (const Status erased = EraseOpenFile(fs->JournalFile); !erased.ok()) return erased;
  }
  return CloseFile(fs->JournalFile);
}

// Everything of a set not in save mode that is only in memory, written and committed.
Status FlushSteps(FileSet fs) {
  if (const Status flushed = FlushIndexes(fs, false); !flushed.ok()) return flushed;
  if (const Status header = WriteDataHeader(fs, false); !header.ok()) return header;
  if (const Status committed = CommitFile(fs->DataFile); !committed.ok()) return committed;
  return fs->IndexFile.Handle < 0 ? kOk : CommitFile(fs->IndexFile);
}

bool exit_handler_installed = false;

// Closes every open file set; StoreError ends with the first failure.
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

void CloseAllAtExit() {
  if (Initialised()) CloseAllFileSets();
}

}  // namespace

std::string ForceExtension(std::string_view name, std::string_view extension) {
  std::string result = WithExtension(name, extension);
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
  int32_t slots = 0;
  const Status allocated = AllocateBuffer(heap_reserve, ems_pages, slots);
  Report(allocated);
  if (!allocated.ok()) return 0;
  SetInitialised(true);
  return slots;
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

void AbandonStore() {
  for (FileSet fs = FirstOpen(); fs != nullptr; fs = FirstOpen()) {
    RemoveFromOpenList(fs);
    for (StoreFile* f : {&fs->DataFile, &fs->IndexFile, &fs->JournalFile})
      if (f->Handle >= 0) platform::DosClose(f->Handle);
    ReleaseBlock(fs);
  }
  // The process's expanded memory dies with it; the next start claims it afresh.
  const bool expanded_memory = EmsPresent();
  EmsShutDown();
  FreeBuffer();
  if (expanded_memory) EmsSetUp(0);
  SetInitialised(false);
  ClearStoreStatus();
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
  FileNames names;
  if (const Status split = SplitFileSetName(name, names); !split.ok()) {
    Report(split);
    LeaveOperation(kNoFileSet);
    return;
  }
  auto* fs = new (std::nothrow) FileSetBlock;
  if (fs == nullptr) {
    Fail(kNoMemoryForMake);
    LeaveOperation(kNoFileSet);
    return;
  }
  AssignFile(fs->DataFile, names.data.c_str());
  AssignFile(fs->IndexFile, names.index.c_str());
  AssignFile(fs->JournalFile, names.journal.c_str());
  // Every file of that name that exists is held locked from before it is erased until
  // its successor is made: a set that is open (here or in another process) is refused
  // before anything is touched, and nobody can open a file of the set half made.
  StoreFile old_files[3];
  const auto release_old = [&] {
    for (StoreFile& f : old_files) CloseQuietly(f);
  };
  for (int i = 0; i < 3; ++i) {
    StoreFile& old = old_files[i];
    AssignFile(old, (i == 0 ? names.index : i == 1 ? names.journal : names.data).c_str());
    const Status held = OpenFile(old, true, platform::FileLock::kExclusive);
    if (held.ok()) continue;
    if (held.code() != kFileNotFound) {
      Report(held);
      KeepStatusAround(release_old);
      ReleaseBlock(fs);
      LeaveOperation(kNoFileSet);
      return;
    }
    ClearDosNotes();  // a missing file is no failure
  }
  for (StoreFile& old : old_files) {
    // Erasures that failed leave their files for the creation to replace.
    if (old.Handle >= 0) static_cast<void>(EraseOpenFile(old));
  }
  ClearDosNotes();
  fs->KeyCount = static_cast<int8_t>(num_keys);
  bool data_created = false, index_created = false;
  const Status made = MakeFiles(fs, record_length, num_keys, keys, data_created, index_created);
  Report(made);
  if (!made.ok()) {
    KeepStatusAround([&] {
      CloseQuietly(fs->DataFile);
      CloseQuietly(fs->IndexFile);
      if (data_created) platform::DosDelete(fs->DataFile.FileName);
      if (index_created) platform::DosDelete(fs->IndexFile.FileName);
      platform::TakeDriveNotReady();
    });
  }
  KeepStatusAround(release_old);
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
  FileNames names;
  if (const Status split = SplitFileSetName(name, names); !split.ok()) {
    Report(split);
    LeaveOperation(kNoFileSet);
    return;
  }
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
  if (const Status opened = OpenFile(fs->JournalFile, read_only, LockFor(read_only)); !opened.ok()) {
    if (opened.code() != kFileNotFound) {
      Report(opened);
      ReleaseBlock(fs);
      LeaveOperation(kNoFileSet);
      return;
    }
    ClearDosNotes();  // a missing journal is no failure
    journal_existed = false;
    if (save_mode) {
      // The journal's name must outlive a power cut as its records do, or an operation
      // cut short would find no journal to undo it at the next open.
      if (const Status made = MakeJournal(fs, journal_created); !made.ok()) {
        Report(made);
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
  // A journal left unfinished will put back headers a power cut may have torn, so their
  // counts are checked after its replay. The journal is held locked from here on: its
  // length stays as measured.
  int64_t journal_length = kCleanJournalLength;
  if (const Status measured = journal_existed ? FileSize(fs->JournalFile, &journal_length) : kOk; !measured.ok()) {
    Report(measured);
    KeepStatusAround([&] { CloseQuietly(fs->JournalFile); });
    ReleaseBlock(fs);
    LeaveOperation(kNoFileSet);
    return;
  }
  const bool unfinished = journal_length != kCleanJournalLength;
  const bool replay_first = !read_only && unfinished;
  if (const Status opened = OpenDataAndIndex(fs, names, read_only, !replay_first); !opened.ok()) {
    Report(opened);
    KeepStatusAround([&] {
      CloseQuietly(fs->JournalFile);
      if (journal_created) platform::DosDelete(fs->JournalFile.FileName);
    });
    return give_up();
  }
  if (unfinished && read_only) {
    Fail(kUnfinishedJournalReadOnly);
    return give_up();
  }
  fs->ReadOnly = read_only;
  fs->SaveMode = save_mode;
  fs->Tag = kFileSetTag;
  if (save_mode && !AttachJournal(fs, journal_length)) {
    Fail(kNoMemoryForOpen);
    return give_up();
  }
  if (unfinished) {
    const Status replay = ReplayJournal(fs);
    Report(replay);
    if (!replay.ok()) return give_up();
  }
  if (replay_first) {
    Status plausible = DataHeaderPlausible(fs, true);
    if (plausible.ok()) plausible = IndexCountsPlausible(fs);
    Report(plausible);
    if (!plausible.ok()) return give_up();
  }
  if (!save_mode && fs->JournalFile.Handle >= 0) {
    const Status dropped = DropJournal(fs, read_only);
    Report(dropped);
    if (!dropped.ok()) return give_up();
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
  // A unit never ended was never acknowledged: it goes as though it had failed.
  if (InUnit(block)) {
    const Status rolled_back = RollBack(block);
    Report(rolled_back);
    if (!rolled_back.ok()) {
      LeaveOperation(block);
      return;
    }
  }
  if (!block->ReadOnly && !block->SaveMode) {
    Status written = block->KeyCount > 0 ? FlushIndexes(block, true) : kOk;
    if (written.ok()) written = WriteDataHeader(block, false);
    if (!written.ok()) {
      Report(written);
      LeaveOperation(block);
      return;
    }
  }
  bool closed = true;
  if (block->SaveMode && !CloseFile(block->JournalFile).ok()) closed = false;
  DropPages(block);
  if (block->IndexFile.Handle >= 0 && !CloseFile(block->IndexFile).ok()) closed = false;
  if (!CloseFile(block->DataFile).ok()) closed = false;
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
    const Status flushed = FlushSteps(fs);
    Report(flushed);
    if (flushed.ok()) fs->Changed = false;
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
