/*
 * Turns DOS file calls into steps that return a Status. Nearly every step follows one path: note
 * the function, make the call, then pass the DOS error through Checked together with the store
 * status it maps to. The positioned transfers seek first and then read or write from there, so
 * they share the single file position of the open handle, and a step that moves it affects the
 * next sequential one. StoreFile::Handle is -1 while the file is closed, and changes only once DOS
 * has succeeded.
 */
#include "store/storage_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "store/status.h"

namespace velmora::store {

namespace pf = velmora::platform;

namespace {

// Runs after every DOS call: a drive that was not ready fails the call whatever DOS
// answered. Returns the status the call ends with.
[[nodiscard]] Status Checked(uint16_t dos_error, uint16_t function, int16_t status_for_error) {
  // Tested before dos_error, so that a not-ready drive wins even over a call DOS reported as
  // successful.
  if (pf::TakeDriveNotReady()) {
    // A call that DOS answered with 0 has no error of its own to record, so the not-ready error
    // stands in for it.
    NoteDosError(dos_error != 0 ? dos_error : pf::kDosDriveNotReady, function);
    return Status(kDriveNotReady);
  }
  if (dos_error == 0) return kOk;
  NoteDosError(dos_error, function);
  // The returned Status carries the code alone; the DOS error travels separately, through
  // NoteDosError.
  return Status(status_for_error);
}

// Callers evaluate this even when e is 0; Checked then ignores the result. A sharing violation
// takes the default branch and becomes 10140, which is why the DOS error is needed to tell a
// locked file apart.
int16_t OpenStatus(uint16_t e) {
  switch (e) {
    case pf::kDosNotRegularFile: return kNotRegularFile;
    case pf::kDosFileNotFound:
    case pf::kDosPathNotFound: return kFileNotFound;
    case pf::kDosTooManyOpenFiles: return kTooManyOpenFiles;
    case pf::kDosInvalidAccess: return kInvalidAccessMode;
    default: return kDosFailure;
  }
}

// Unlike in OpenStatus, a missing path has its own status here, 9900 instead of 9903.
int16_t CreateStatus(uint16_t e) {
  switch (e) {
    case pf::kDosNotRegularFile: return kNotRegularFile;
    case pf::kDosPathNotFound: return kPathNotFound;
    case pf::kDosTooManyOpenFiles: return kTooManyOpenFiles;
    default: return kDosFailure;
  }
}

int16_t HandleStatus(uint16_t e) { return e == pf::kDosInvalidHandle ? kInvalidHandle : kDosFailure; }

int16_t EraseStatus(uint16_t e) {
  return (e == pf::kDosFileNotFound || e == pf::kDosPathNotFound) ? kFileNotFound : kDosFailure;
}

}  // namespace

// Expects a file that is not open: the handle is overwritten without being closed. A name longer
// than kMaxFileNameLength is cut to that length, and FileName needs one more byte for the
// terminator.
void AssignFile(StoreFile& file, const char* name) {
  const size_t n = std::min(std::strlen(name), static_cast<size_t>(kMaxFileNameLength));
  std::memcpy(file.FileName, name, n);
  file.FileName[n] = '\0';
  file.Handle = -1;
}

Status OpenFile(StoreFile& file, bool read_only, pf::FileLock lock) {
  const uint8_t access = read_only ? pf::kAccessRead : pf::kAccessReadWrite;
  const uint16_t fn = static_cast<uint16_t>(pf::kFnOpen + access);
  NoteDosCall(fn);
  pf::DosHandle h = -1;
  const uint16_t e = pf::DosOpen(file.FileName, access, lock, &h);
  if (const Status opened = Checked(e, fn, OpenStatus(e)); !opened.ok()) {
    // DOS may have opened the file although the drive was reported not ready. The handle is known
    // only here, so it would leak, with its lock, if it were not closed now.
    if (e == 0 && h >= 0) pf::DosClose(h);
    return opened;
  }
  file.Handle = h;
  return kOk;
}

Status CreateFile(StoreFile& file) {
  NoteDosCall(pf::kFnCreate);
  pf::DosHandle h = -1;
  const uint16_t e = pf::DosCreate(file.FileName, &h);
  if (const Status created = Checked(e, pf::kFnCreate, CreateStatus(e)); !created.ok()) {
    if (e == 0 && h >= 0) pf::DosClose(h);
    return created;
  }
  file.Handle = h;
  return kOk;
}

// After a failure Handle keeps its value, so the file still counts as open.
Status CloseFile(StoreFile& file) {
  NoteDosCall(pf::kFnClose);
  const uint16_t e = pf::DosClose(file.Handle);
  if (const Status closed = Checked(e, pf::kFnClose, HandleStatus(e)); !closed.ok()) return closed;
  file.Handle = -1;
  return kOk;
}

// Works through the handle and leaves it open; the caller still has to call CloseFile.
Status EraseOpenFile(StoreFile& file) {
  NoteDosCall(pf::kFnDelete);
  const uint16_t e = pf::DosDeleteOpen(file.Handle);
  return Checked(e, pf::kFnDelete, EraseStatus(e));
}

// Any DOS error counts as "does not exist", not just a missing file. No function is noted, so the
// check leaves no trace in the operation's status.
bool FileExists(const StoreFile& file) {
  uint16_t attributes = 0;
  const uint16_t e = pf::DosGetAttributes(file.FileName, &attributes);
  pf::TakeDriveNotReady();  // this call never fails the operation
  return e == 0;
}

Status SeekFile(StoreFile& file, int64_t position) {
  NoteDosCall(pf::kFnSeek);
  int64_t at = 0;
  const uint16_t e = pf::DosSeek(file.Handle, position, pf::SeekOrigin::kStart, &at);
  return Checked(e, pf::kFnSeek, HandleStatus(e));
}

// The size is the position reached by seeking 0 bytes from the end. The file position stays there,
// so a sequential read or write afterwards needs its own seek.
Status FileSize(StoreFile& file, int64_t* size) {
  const uint16_t fn = pf::kFnSeek + 2;
  NoteDosCall(fn);
  const uint16_t e = pf::DosSeek(file.Handle, 0, pf::SeekOrigin::kEnd, size);
  return Checked(e, fn, HandleStatus(e));
}

// A short read is not a failure here: the caller must compare *done with count, as ReadExact does.
Status ReadFile(StoreFile& file, void* buffer, uint32_t count, uint32_t* done) {
  NoteDosCall(pf::kFnRead);
  *done = 0;
  const uint16_t e = pf::DosRead(file.Handle, buffer, count, done);
  return Checked(e, pf::kFnRead, HandleStatus(e));
}

// Transfers are issued in pieces of at most 65,520 bytes, as the DOS program did; the
// file contents are the same either way.
Status ReadExact(StoreFile& file, void* buffer, uint32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // For 150,000 bytes the pieces are 65,520, 65,520 and 18,960.
    const uint32_t piece = std::min(count, kTransferPiece);
    uint32_t done = 0;
    if (const Status read = ReadFile(file, p, piece, &done); !read.ok()) return read;
    if (done < piece) return Status(kReadPastEnd);
    p += piece;
    count -= piece;
  }
  return kOk;
}

Status WriteFile(StoreFile& file, const void* buffer, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The body runs once even for a count of 0, and a DOS write of 0 bytes sets the end of the file
  // at the current position, which is what TruncateAt uses.
  do {
    const uint32_t piece = std::min(count, kTransferPiece);
    NoteDosCall(pf::kFnWrite);
    uint32_t done = 0;
    const uint16_t e = pf::DosWrite(file.Handle, p, piece, &done);
    if (const Status written = Checked(e, pf::kFnWrite, HandleStatus(e)); !written.ok()) return written;
    // DOS reports a full disk as a successful write of fewer bytes, so no DOS error goes with this
    // status. What was written before stays in the file.
    if (done < piece) return Status(kDiskFull);
    p += piece;
    count -= piece;
  } while (count > 0);
  return kOk;
}

Status ReadAt(StoreFile& file, int64_t position, void* buffer, uint32_t count) {
  if (const Status sought = SeekFile(file, position); !sought.ok()) return sought;
  return ReadExact(file, buffer, count);
}

Status WriteAt(StoreFile& file, int64_t position, const void* buffer, uint32_t count) {
  if (const Status sought = SeekFile(file, position); !sought.ok()) return sought;
  return WriteFile(file, buffer, count);
}

Status ZeroFillAt(StoreFile& file, int64_t position, int64_t count) {
  static const std::array<uint8_t, kZeroFillBlock> kZeros{};
  if (const Status sought = SeekFile(file, position); !sought.ok()) return sought;
  // The test comes first, so a count of 0 never reaches WriteFile as an empty write. One seek is
  // enough, as each write moves the position on.
  while (count > 0) {
    // The minimum is taken in 64 bits before narrowing, so a count above 4 GB is not cut off.
    const auto piece = static_cast<uint32_t>(std::min<int64_t>(count, kZeroFillBlock));
    if (const Status written = WriteFile(file, kZeros.data(), piece); !written.ok()) return written;
    count -= piece;
  }
  return kOk;
}

// Goes by the file's name, not its handle, so the file need not be open.
Status CommitDirectory(const StoreFile& file) {
  NoteDosCall(pf::kFnCommit);
  const uint16_t e = pf::DosCommitDirectory(file.FileName);
  return Checked(e, pf::kFnCommit, kDosFailure);
}

// A failed commit is a failure: on this platform closing a duplicate handle flushes
// nothing, so the old fallback would report data as safe that is not. The fallback is
// kept only for a DOS without the commit function, which this platform never is.
Status CommitFile(StoreFile& file) {
  if (pf::DosHasCommit()) {
    NoteDosCall(pf::kFnCommit);
    const uint16_t e = pf::DosCommit(file.Handle);
    return Checked(e, pf::kFnCommit, HandleStatus(e));
  }
  NoteDosCall(pf::kFnDuplicate);
  pf::DosHandle dup = -1;
  const uint16_t de = pf::DosDuplicate(file.Handle, &dup);
  // Checked is not used here because a failed duplication is not yet a failure of the commit: the
  // close and reopen below can still do the work.
  if (pf::TakeDriveNotReady()) {
    NoteDosError(pf::kDosDriveNotReady, pf::kFnDuplicate);
    return Status(kDriveNotReady);
  }
  if (de == 0) {
    NoteDosCall(pf::kFnClose);
    const uint16_t ce = pf::DosClose(dup);
    return Checked(ce, pf::kFnClose, HandleStatus(ce));
  }
  // Reopening gives read/write access and an exclusive lock whatever the file had before, and puts
  // the position back at the start. If the reopening fails, Handle stays -1.
  if (const Status closed = CloseFile(file); !closed.ok()) return closed;
  return OpenFile(file, false, pf::FileLock::kExclusive);
}

Status TruncateAt(StoreFile& file, int64_t position) {
  if (const Status sought = SeekFile(file, position); !sought.ok()) return sought;
  NoteDosCall(pf::kFnWrite);
  uint32_t done = 0;
  // A write of 0 bytes makes the current position the end of the file, hence the seek before it
  // and the null buffer.
  const uint16_t e = pf::DosWrite(file.Handle, nullptr, 0, &done);
  return Checked(e, pf::kFnWrite, HandleStatus(e));
}

}  // namespace velmora::store
