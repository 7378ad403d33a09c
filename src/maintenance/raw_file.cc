/*
 * Runs DOS file calls and turns each outcome into a bool plus the store's status. An operation
 * makes its call, picks the status code that fits the error, and passes both to Checked, which
 * records them. ReadExact and Write also turn a short transfer, which DOS does not count as an
 * error, into a failure. Nothing here clears an earlier status; callers do that themselves. The
 * two existence tests bypass Checked and report no failure.
 */
#include "maintenance/raw_file.h"

#include <algorithm>

namespace velmora::maintenance {

namespace pf = velmora::platform;
namespace st = velmora::store;

namespace {

// DOS transfers were at most 65,520 bytes a call.
constexpr uint32_t kTransferPiece = 65520;

// The drive-not-ready flag outranks the call's own result: with it up, even a call that returned 0
// fails, and `status` is ignored.
bool Checked(uint16_t dos_error, uint16_t function, int16_t status) {
  st::NoteDosCall(function);
  if (pf::TakeDriveNotReady()) {
    st::NoteDosError(dos_error != 0 ? dos_error : pf::kDosDriveNotReady, function);
    st::Fail(st::kDriveNotReady);
    return false;
  }
  if (dos_error == 0) return true;
  st::NoteDosError(dos_error, function);
  st::Fail(status);
  return false;
}

// Callers work this out before knowing whether the call failed; for 0 it gives `other`, which
// Checked then ignores.
int16_t NotFoundOr(uint16_t e, int16_t other) {
  if (e == pf::kDosFileNotFound || e == pf::kDosPathNotFound) return st::kFileNotFound;
  if (e == pf::kDosTooManyOpenFiles) return st::kTooManyOpenFiles;
  return other;
}

}  // namespace

// Call this on a closed RawFile: the handle is overwritten without closing the one before.
bool RawFile::Open(const std::string& path, bool read_only, bool exclusive) {
  const uint8_t access = read_only ? pf::kAccessRead : pf::kAccessReadWrite;
  const uint16_t e = pf::DosOpen(path.c_str(), access, exclusive, &handle_);
  if (e != 0) handle_ = -1;
  return Checked(e, static_cast<uint16_t>(pf::kFnOpen + access), NotFoundOr(e, st::kDosFailure));
}

bool RawFile::Create(const std::string& path) {
  const uint16_t e = pf::DosCreate(path.c_str(), &handle_);
  if (e != 0) handle_ = -1;
  // Creating needs no existing file, so a missing path is told apart here before NotFoundOr would
  // fold it into kFileNotFound.
  const int16_t status = e == pf::kDosPathNotFound ? int16_t{st::kPathNotFound} : NotFoundOr(e, st::kDosFailure);
  return Checked(e, pf::kFnCreate, status);
}

bool RawFile::Close() {
  if (handle_ < 0) return true;
  const uint16_t e = pf::DosClose(handle_);
  // Let go even when the close failed, so the destructor does not try again. A close can set the
  // status, so callers ending on a failure save that first.
  handle_ = -1;
  return Checked(e, pf::kFnClose, e == pf::kDosInvalidHandle ? st::kInvalidHandle : st::kDosFailure);
}

bool RawFile::Commit() {
  const uint16_t e = pf::DosCommit(handle_);
  return Checked(e, pf::kFnCommit, e == pf::kDosInvalidHandle ? st::kInvalidHandle : st::kDosFailure);
}

// A short count is a success here, and `done` of 0 is how a copy loop sees the end.
bool RawFile::Read(void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  const uint16_t e = pf::DosRead(handle_, buffer, count, &done);
  return Checked(e, pf::kFnRead, e == pf::kDosInvalidHandle ? st::kInvalidHandle : st::kDosFailure);
}

bool RawFile::ReadExact(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // 130,000 bytes go as 65,520 and then 64,480; a count of 0 makes no call.
    const auto piece = static_cast<uint32_t>(std::min<size_t>(count, kTransferPiece));
    uint32_t done = 0;
    if (!Read(p, piece, done)) return false;
    // The bytes that did come stay in the buffer. The rebuild's record loop takes this status as
    // its normal end.
    if (done < piece) {
      st::Fail(st::kReadPastEnd);
      return false;
    }
    p += piece;
    count -= piece;
  }
  return true;
}

bool RawFile::Write(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(count, kTransferPiece));
    uint32_t done = 0;
    const uint16_t e = pf::DosWrite(handle_, p, piece, &done);
    if (!Checked(e, pf::kFnWrite, e == pf::kDosInvalidHandle ? st::kInvalidHandle : st::kDosFailure)) return false;
    if (done < piece) {
      st::Fail(st::kDiskFull);
      return false;
    }
    p += piece;
    count -= piece;
  }
  return true;
}

bool RenameRaw(const std::string& from, const std::string& to) {
  const uint16_t e = pf::DosRename(from.c_str(), to.c_str());
  // Renaming cannot move a file to another file system; a caller that wants that has to copy.
  const int16_t status = e == pf::kDosNotSameDevice ? int16_t{st::kPathNotFound} : NotFoundOr(e, st::kDosFailure);
  return Checked(e, pf::kFnRename, status);
}

bool MakeDirectoryRaw(const std::string& path, uint32_t mode) {
  const uint16_t e = pf::DosMakeDirectory(path.c_str(), mode);
  return Checked(e, pf::kFnMakeDirectory, NotFoundOr(e, st::kDosFailure));
}

bool AccessOfRaw(const std::string& path, pf::FileAccess& access) {
  const uint16_t e = pf::DosGetAccess(path.c_str(), &access);
  return Checked(e, pf::kFnGetAttributes, NotFoundOr(e, st::kDosFailure));
}

bool GiveAccessRaw(const std::string& path, const pf::FileAccess& access) {
  const uint16_t e = pf::DosSetAccess(path.c_str(), access);
  return Checked(e, pf::kFnSetAttributes, NotFoundOr(e, st::kDosFailure));
}

// A missing file is a failure here, so callers for whom it may be absent ask RawFileExists first.
bool EraseRaw(const std::string& path) {
  const uint16_t e = pf::DosDelete(path.c_str());
  return Checked(e, pf::kFnDelete, NotFoundOr(e, st::kDosFailure));
}

// A rename between folders needs this for both the old and the new path.
bool CommitDirectoryOf(const std::string& path) {
  const uint16_t e = pf::DosCommitDirectory(path.c_str());
  return Checked(e, pf::kFnCommit, st::kDosFailure);
}

// Any error counts as absent. The flag is taken because it would otherwise fail the next checked
// call.
bool RawFileExists(const std::string& path) {
  uint16_t attributes = 0;
  const bool exists = pf::DosGetAttributes(path.c_str(), &attributes) == pf::kDosOk;
  pf::TakeDriveNotReady();  // asking never fails the rebuild
  return exists;
}

bool RawFolderExists(const std::string& path) {
  uint16_t attributes = 0;
  // 0x10 is the DOS directory bit: attributes 0x30 pass, 0x20 do not.
  const bool exists = pf::DosGetAttributes(path.c_str(), &attributes) == pf::kDosOk && (attributes & 0x10) != 0;
  pf::TakeDriveNotReady();
  return exists;
}

}  // namespace velmora::maintenance
