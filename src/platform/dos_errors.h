// The DOS error codes the file services answer with (dos_files.h), and the fault seam
// beneath them gives (fault_seam.h). 0 is success.
#pragma once

#include <cstdint>

namespace velmora::platform {

inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyOpenFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosInvalidAccess = 12;
inline constexpr uint16_t kDosNotSameDevice = 17;
inline constexpr uint16_t kDosDriveNotReady = 21;
inline constexpr uint16_t kDosGeneralFailure = 31;  // "other": any errno without a DOS twin
inline constexpr uint16_t kDosSharingViolation = 32;
// No DOS twin: the name holds a symbolic link, FIFO, device, socket or directory where a
// regular file was expected (docs/platform.md). Nothing was read or written through it.
inline constexpr uint16_t kDosNotRegularFile = 0x100;

}  // namespace velmora::platform
