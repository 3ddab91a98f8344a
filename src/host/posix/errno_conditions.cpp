/*
 * Turns the errno of a failed system call into the FileCondition that a DOS program is given. A
 * constant table holds a row for each known errno and a column for each operation;
 * conditionOfErrno finds the row by its errno and takes the column of the operation. Nothing is
 * kept between calls, and errno comes in as an argument, so a caller must take it before another
 * call can change it.
 */
#include "host/posix/errno_conditions.h"

#include <cerrno>

namespace kartomix {
namespace {

using C = FileCondition;

// Every errno the host reports, and what it means in each operation. Anything missing here
// is FileCondition::Other.
struct ErrnoRow {
  int error;
  FileCondition open, create, read, write, close;
};
// Rows are filled by position and the five conditions share one type, so two swapped columns still
// compile and quietly change what a program is told. No errno has two rows, so their order does
// not matter.
constexpr ErrnoRow kErrnoTable[] = {
    // clang-format off
    //               open                 create               read                 write                close
    {ENOENT,       C::NoSuchFile,       C::NoSuchFile,       C::Other,            C::Other,            C::Other},
    {ENOTDIR,      C::NoSuchDirectory,  C::NoSuchDirectory,  C::Other,            C::Other,            C::Other},
    {ELOOP,        C::NoSuchDirectory,  C::NoSuchDirectory,  C::Other,            C::Other,            C::Other},
    // A link that leads out of drive C: is a name that names nothing there.
    {EXDEV,        C::NoSuchFile,       C::NoSuchFile,       C::Other,            C::Other,            C::Other},
    {EACCES,       C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused},
    {EPERM,        C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused},
    {EISDIR,       C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::Other},
    {EEXIST,       C::AccessRefused,    C::AccessRefused,    C::Other,            C::Other,            C::Other},
    // A read-only medium refuses only the forms that could write; its protection shows when
    // something is actually written.
    {EROFS,        C::AccessRefused,    C::WriteProtected,   C::Other,            C::WriteProtected,   C::Other},
    {ETXTBSY,      C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::Other},
    {EBUSY,        C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::Other},
    {EAGAIN,       C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::Other},
    {ENOLCK,       C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation},
    {EDEADLK,      C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation},
    {EMFILE,       C::TooManyOpenFiles, C::TooManyOpenFiles, C::Other,            C::Other,            C::Other},
    {ENFILE,       C::TooManyOpenFiles, C::TooManyOpenFiles, C::Other,            C::Other,            C::Other},
    {ENOSPC,       C::Other,            C::DirectoryFull,    C::Other,            C::DiskFull,         C::DiskFull},
    {EDQUOT,       C::Other,            C::DirectoryFull,    C::Other,            C::DiskFull,         C::DiskFull},
    {EFBIG,        C::Other,            C::Other,            C::Other,            C::DiskFull,         C::Other},
    {EINVAL,       C::Other,            C::Other,            C::BadPosition,      C::BadPosition,      C::Other},
    {EOVERFLOW,    C::Other,            C::Other,            C::BadPosition,      C::BadPosition,      C::Other},
    {ESPIPE,       C::Other,            C::Other,            C::BadPosition,      C::BadPosition,      C::Other},
    {EBADF,        C::Other,            C::Other,            C::AccessRefused,    C::AccessRefused,    C::Other},
    {ENOMEM,       C::OutOfMemory,      C::OutOfMemory,      C::CriticalError,    C::CriticalError,    C::CriticalError},
    {EIO,          C::CriticalError,    C::CriticalError,    C::CriticalError,    C::CriticalError,    C::CriticalError},
    {ENXIO,        C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit},
    {ENODEV,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit},
    {ENOMEDIUM,    C::DiskNotReady,     C::DiskNotReady,     C::DiskNotReady,     C::DiskNotReady,     C::DiskNotReady},
    {EMEDIUMTYPE,  C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium},
    {EUCLEAN,      C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium},
    {ETIMEDOUT,    C::DeviceNotReady,   C::DeviceNotReady,   C::DeviceNotReady,   C::DeviceNotReady,   C::DeviceNotReady},
    {EPIPE,        C::Other,            C::Other,            C::Other,            C::WriteFault,       C::Other},
    // clang-format on
};

}  // namespace

// Meant for a call that has failed: no row holds FileCondition::None, so an errno of 0 comes back
// as Other, not as success.
FileCondition conditionOfErrno(int error, FileOperation operation) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error != error) continue;
    switch (operation) {
      // For the last part of a path, entryCondition answers ELOOP and ENOTDIR with NoSuchFile
      // before it asks here, so the NoSuchDirectory of those rows does not apply to it.
      case FileOperation::Open:
        return row.open;
      // ENOSPC shows why the operation counts: creating a file gives DirectoryFull, writing to one
      // DiskFull, and opening one Other.
      case FileOperation::Create:
        return row.create;
      // PosixFileSystem::length passes Read too, when its fstat fails.
      case FileOperation::Read:
        return row.read;
      // PosixFileSystem::write first answers EBADF on a read-only volume with WriteProtected;
      // elsewhere that errno becomes AccessRefused here.
      case FileOperation::Write:
        return row.write;
      // Late errors arrive here: PosixFileSystem::close passes on a failed fdatasync, so ENOSPC
      // can still become DiskFull after the writes themselves succeeded.
      case FileOperation::Close:
        return row.close;
    }
  }
  // Also reached for an operation outside the five named ones: the switch has no default, so the
  // search runs on to the end.
  return FileCondition::Other;
}

}  // namespace kartomix
