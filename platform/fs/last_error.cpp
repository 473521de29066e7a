/*
 * Keeps one error number per thread and turns errno values into that numbering. errorFromErrno()
 * only returns its result, so the stored number changes solely through setLastError().
 */
#include "platform/fs/last_error.h"

#include <cerrno>

namespace platform {
namespace {
thread_local uint32_t t_lastError = 0;
}  // namespace

uint32_t lastError() noexcept { return t_lastError; }

void setLastError(uint32_t error) noexcept { t_lastError = error; }

uint32_t errorFromErrno(int err) noexcept {
  switch (err) {
    case 0:
      return kErrorSuccess;
    // A missing folder in the middle of a path also yields ENOENT, hence 2; ENOTDIR gives 3 when a
    // component exists but is no folder.
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
      return kErrorSharingViolation;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENOTSUP:
      return kErrorNotSupported;
    // EWOULDBLOCK has this same value on Linux, so a second case label for it would not compile.
    case EAGAIN:
      return kErrorSharingViolation;
    default:
      return kErrorGeneralFailure;
  }
}

}  // namespace platform
