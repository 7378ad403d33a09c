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
[[nodiscard]] Status SplitFileSetName(std::string_view name, FileNames& names) {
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

// The data header must describe a file that can be: a damaged one is refused here
// instead of being followed into reads far past the end or chains into nowhere. Without
// `check_counts` only the record length is checked: the counts wait for the replay of an
// unfinished journal, which puts back headers that a power cut may have left torn.
[[nodiscard]] Status DataHeaderPlausible(FileSet fs, bool check_counts) {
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
[[nodiscard]] Status DifferentFiles(const StoreFile& a, const StoreFile& b) {
  if (a.Handle < 0 || b.Handle < 0 || !platform::DosSameFile(a.Handle, b.Handle)) return kOk;
  return Status(kBadFileSetName);
}

[[nodiscard]] Status OpenDataAndIndex(FileSet fs, const FileNames& names, bool read_only, bool check_counts) {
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
// Nothing of this touches the status of the operation that gives the block up.
void AbandonBlock(FileSet fs) {
  DropPages(fs);
  CloseQuietly(fs->IndexFile);
  CloseQuietly(fs->DataFile);
  CloseQuietly(fs->JournalFile);
  ReleaseBlock(fs);
}

// A block that was on the open list, given up by its open.
void GiveUp(FileSet fs) {
  RemoveFromOpenList(fs);
  AbandonBlock(fs);
}

// The new files of a make, each committed and closed, and their names committed.
// `data_created` and `index_created` tell what a failure leaves to be erased.
[[nodiscard]] Status MakeFiles(FileSet fs, int32_t record_length, int16_t num_keys, const KeyDescription* keys,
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
[[nodiscard]] Status MakeJournal(FileSet fs, bool& created) {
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
[[nodiscard]] Status DropJournal(FileSet fs, bool read_only) {
  if (!read_only) {
    if (const Status erased = EraseOpenFile(fs->JournalFile); !erased.ok()) return erased;
  }
  return CloseFile(fs->JournalFile);
}

// Everything of a set not in save mode that is only in memory, written and committed.
[[nodiscard]] Status FlushSteps(FileSet fs) {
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

Status StartStore(const StoreSettings& settings, int32_t& slots) {
  slots = 0;
  if (Initialised()) {
    // The buffer lives in the expanded memory as it is: nothing of it may change.
    ClearStoreStatus();
    Fail(kAlreadyInitialised);
    return LastStatus();
  }
  StartExpandedMemory(settings.expanded_memory, settings.ems_free_pages);
  const int32_t heap_reserve = (settings.minimum_normal_slots ? kMinimumModeBit : 0) + settings.normal_reserve;
  slots = InitStore(false, heap_reserve, settings.ems_slots);
  return LastStatus();
}

int32_t StartStore(const StoreSettings& settings) {
  int32_t slots = 0;
  static_cast<void>(StartStore(settings, slots));
  return slots;
}

Status ExitStore() {
  ClearStoreStatus();
  if (!Initialised()) {
    Fail(kNotInitialised);
    return LastStatus();
  }
  const CallerMappingKept mapping;
  if (!CloseAllFileSets()) return LastStatus();
  FreeBuffer();
  SetInitialised(false);
  return LastStatus();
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

namespace {

// The refusals of a make that come before anything is touched, each overriding the one
// before; the key lengths are checked before anything is erased, so that a refused make
// leaves an existing file set of that name as it was.
Status MakeRefusal(int32_t record_length, int16_t num_keys, const KeyDescription* keys) {
  Status refused = kOk;
  if (record_length < kMinRecordLength) refused = Status(kRecordTooShort);
  if (num_keys > kMaxKeys || num_keys < 0) refused = Status(kTooManyKeys);
  for (int k = 0; refused.ok() && k < num_keys; ++k)
    if (keys[k].KeyLength < kMinKeyLength || keys[k].KeyLength > kMaxKeyLength) refused = Status(kBadKeyLength);
  return refused;
}

// Every file of that name that exists is held locked from before it is erased until
// its successor is made: a set that is open (here or in another process) is refused
// before anything is touched, and nobody can open a file of the set half made.
Status HoldOldFiles(const FileNames& names, StoreFile (&old_files)[3]) {
  for (int i = 0; i < 3; ++i) {
    StoreFile& old = old_files[i];
    AssignFile(old, (i == 0 ? names.index : i == 1 ? names.journal : names.data).c_str());
    const Status held = OpenFile(old, true, platform::FileLock::kExclusive);
    if (held.ok()) continue;
    if (held.code() != kFileNotFound) return held;
    ClearDosNotes();  // a missing file is no failure
  }
  return kOk;
}

// MakeFileSet's work; whatever it comes to, every file it held is let go.
Status MakeNewFileSet(std::string_view name, int32_t record_length, int16_t num_keys, const KeyDescription* keys) {
  if (const Status refused = MakeRefusal(record_length, num_keys, keys); !refused.ok()) return refused;
  FileNames names;
  if (const Status split = SplitFileSetName(name, names); !split.ok()) return split;
  auto* fs = new (std::nothrow) FileSetBlock;
  if (fs == nullptr) return Status(kNoMemoryForMake);
  AssignFile(fs->DataFile, names.data.c_str());
  AssignFile(fs->IndexFile, names.index.c_str());
  AssignFile(fs->JournalFile, names.journal.c_str());
  StoreFile old_files[3];
  Status made = HoldOldFiles(names, old_files);
  if (made.ok()) {
    for (StoreFile& old : old_files) {
      // Erasures that failed leave their files for the creation to replace.
      if (old.Handle >= 0) static_cast<void>(EraseOpenFile(old));
    }
    ClearDosNotes();
    fs->KeyCount = static_cast<int8_t>(num_keys);
    bool data_created = false, index_created = false;
    made = MakeFiles(fs, record_length, num_keys, keys, data_created, index_created);
    if (!made.ok()) {
      CloseQuietly(fs->DataFile);
      CloseQuietly(fs->IndexFile);
      if (data_created) platform::DosDelete(fs->DataFile.FileName);
      if (index_created) platform::DosDelete(fs->IndexFile.FileName);
      platform::TakeDriveNotReady();
    }
  }
  for (StoreFile& old : old_files) CloseQuietly(old);
  ReleaseBlock(fs);
  return made;
}

// The journal first: a save-mode open makes it when it is missing. `existed` tells
// whether it was there, `created` whether this open made it.
Status OpenJournal(FileSet fs, bool read_only, bool save_mode, bool& existed, bool& created) {
  existed = true;
  created = false;
  const Status opened = OpenFile(fs->JournalFile, read_only, LockFor(read_only));
  if (opened.ok()) return kOk;
  if (opened.code() != kFileNotFound) return opened;
  ClearDosNotes();  // a missing journal is no failure
  existed = false;
  if (!save_mode) return kOk;
  // The journal's name must outlive a power cut as its records do, or an operation cut
  // short would find no journal to undo it at the next open.
  const Status made = MakeJournal(fs, created);
  if (!made.ok()) {
    CloseQuietly(fs->JournalFile);
    if (created) platform::DosDelete(fs->JournalFile.FileName);
    platform::TakeDriveNotReady();
  }
  return made;
}

// OpenFileSet's work: the open set in `opened`, or, on failure, everything opened or
// allocated closed or freed again.
Status OpenExistingFileSet(std::string_view name, bool read_only, bool save_mode, FileSet& opened) {
  FileNames names;
  if (const Status split = SplitFileSetName(name, names); !split.ok()) return split;
  auto* fs = new (std::nothrow) FileSetBlock;
  if (fs == nullptr) return Status(kNoMemoryForOpen);
  AssignFile(fs->JournalFile, names.journal.c_str());
  bool journal_existed = true, journal_created = false;
  if (const Status journal = OpenJournal(fs, read_only, save_mode, journal_existed, journal_created); !journal.ok()) {
    ReleaseBlock(fs);
    return journal;
  }
  // A journal left unfinished will put back headers a power cut may have torn, so their
  // counts are checked after its replay. The journal is held locked from here on: its
  // length stays as measured.
  int64_t journal_length = kCleanJournalLength;
  if (const Status measured = journal_existed ? FileSize(fs->JournalFile, &journal_length) : kOk; !measured.ok()) {
    CloseQuietly(fs->JournalFile);
    ReleaseBlock(fs);
    return measured;
  }
  const bool unfinished = journal_length != kCleanJournalLength;
  const bool replay_first = !read_only && unfinished;
  if (const Status files = OpenDataAndIndex(fs, names, read_only, !replay_first); !files.ok()) {
    CloseQuietly(fs->JournalFile);
    if (journal_created) platform::DosDelete(fs->JournalFile.FileName);
    GiveUp(fs);
    return files;
  }
  if (unfinished && read_only) {
    GiveUp(fs);
    return Status(kUnfinishedJournalReadOnly);
  }
  fs->ReadOnly = read_only;
  fs->SaveMode = save_mode;
  fs->Tag = kFileSetTag;
  if (save_mode && !AttachJournal(fs, journal_length)) {
    GiveUp(fs);
    return Status(kNoMemoryForOpen);
  }
  if (unfinished) {
    if (const Status replay = ReplayJournal(fs); !replay.ok()) {
      GiveUp(fs);
      return replay;
    }
  }
  if (replay_first) {
    Status plausible = DataHeaderPlausible(fs, true);
    if (plausible.ok()) plausible = IndexCountsPlausible(fs);
    if (!plausible.ok()) {
      GiveUp(fs);
      return plausible;
    }
  }
  if (!save_mode && fs->JournalFile.Handle >= 0) {
    if (const Status dropped = DropJournal(fs, read_only); !dropped.ok()) {
      GiveUp(fs);
      return dropped;
    }
  }
  opened = fs;
  return kOk;
}

}  // namespace

Status MakeFileSet(std::string_view name, int32_t record_length, int16_t num_keys, const KeyDescription* keys) {
  if (EnterOperation(kNoFileSet)) Report(MakeNewFileSet(name, record_length, num_keys, keys));
  LeaveOperation(kNoFileSet);
  return LastStatus();
}

Status OpenFileSet(FileSet& out, std::string_view name, const OpenOptions& options) {
  if (EnterOperation(kNoFileSet)) {
    const bool read_only = options.read_only || options.force_read_only;
    FileSet opened = nullptr;
    const Status status = OpenExistingFileSet(name, read_only, options.save_mode && !read_only, opened);
    Report(status);
    if (status.ok()) out = opened;
  }
  LeaveOperation(kNoFileSet);
  return LastStatus();
}

Status CloseFileSet(FileSet& fs) {
  if (!EnterOperation(fs, /*closing=*/true)) {
    LeaveOperation(fs);
    return LastStatus();
  }
  FileSet block = fs;
  // A unit never ended was never acknowledged: it goes as though it had failed.
  if (InUnit(block)) {
    const Status rolled_back = RollBack(block);
    Report(rolled_back);
    if (!rolled_back.ok()) {
      LeaveOperation(block);
      return LastStatus();
    }
  }
  if (!block->ReadOnly && !block->SaveMode) {
    Status written = block->KeyCount > 0 ? FlushIndexes(block, true) : kOk;
    if (written.ok()) written = WriteDataHeader(block, false);
    if (!written.ok()) {
      Report(written);
      LeaveOperation(block);
      return LastStatus();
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
  return LastStatus();
}

Status FlushFileSet(FileSet fs) {
  if (EnterOperation(fs) && fs->Changed && !fs->SaveMode) {
    const Status flushed = FlushSteps(fs);
    Report(flushed);
    if (flushed.ok()) fs->Changed = false;
  }
  LeaveOperation(fs);
  return LastStatus();
}

Status KeyCount(FileSet fs, int16_t& count) {
  count = 0;
  if (EnterOperation(fs)) count = fs->KeyCount;
  LeaveOperation(fs);
  return LastStatus();
}

int16_t KeyCount(FileSet fs) {
  int16_t count = 0;
  static_cast<void>(KeyCount(fs, count));
  return count;
}

bool IsNetFileSet(FileSet fs) {
  EnterOperation(fs);
  LeaveOperation(fs);
  return false;
}

Status ReadLockFileSet(FileSet fs) {
  EnterOperation(fs);
  LeaveOperation(fs);
  return LastStatus();
}

Status UnlockFileSet(FileSet fs) {
  EnterOperation(fs);
  LeaveOperation(fs);
  return LastStatus();
}

}  // namespace velmora::store
