#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace quorin {

// The error domains the host speaks. File errors live in the Cocoa domain with
// its codes, with the POSIX error that caused them underneath, as the phone's
// file manager reports them; scripts and stored error records rely on that.
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kPosixErrorDomain = "NSPOSIXErrorDomain";

// Codes of the Cocoa domain used by the host.
enum CocoaErrorCode : int64_t {
  kCocoaFileNoSuchFileError = 4,
  kCocoaFileLockingError = 255,
  kCocoaFileReadUnknownError = 256,
  kCocoaFileReadNoPermissionError = 257,
  kCocoaFileReadInvalidFileNameError = 258,
  kCocoaFileReadCorruptFileError = 259,
  kCocoaFileReadNoSuchFileError = 260,
  kCocoaFileReadInapplicableStringEncodingError = 261,
  kCocoaFileWriteUnknownError = 512,
  kCocoaFileWriteNoPermissionError = 513,
  kCocoaFileWriteInvalidFileNameError = 514,
  kCocoaFileWriteFileExistsError = 516,
  kCocoaFileWriteOutOfSpaceError = 640,
  kCocoaFileWriteVolumeReadOnlyError = 642,
  kCocoaPropertyListReadCorruptError = 3840,  // also the JSON reader's code
};

// A system error as a value: domain, code, user info, a human description and
// the error that caused it. Copyable; never thrown.
struct SystemError {
  std::string domain;
  int64_t code = 0;
  // The localized description ("The file “x” couldn’t be opened.").
  std::string localizedDescription;
  // Extra facts (e.g. "NSFilePath"); JSON-representable values only. The
  // underlying error is kept in `underlying`, not here.
  boost::json::object userInfo;
  std::shared_ptr<const SystemError> underlying;

  // The platform's full text form of the error:
  //   Error Domain=<domain> Code=<code> "<localizedDescription>" UserInfo={k=v, ...}
  // with the underlying error listed as NSUnderlyingError=<its description>.
  std::string description() const;
};

// What a file-system call was doing when it failed; picks the Cocoa code that
// the phone's file manager would report for the same errno.
enum class FileAction { Read, Write, Remove, Copy, CreateDirectory, Attributes, Other };

// Makes the error the file manager reports for a failed call on `path`: a
// Cocoa-domain error (ENOENT maps to 4 for remove/copy/create/attributes and to
// 260 for reads, EACCES to 257/513, ENOSPC to 640, EEXIST to 516, ...) whose
// user info carries "NSFilePath" and whose underlying error is the POSIX one
// (domain "NSPOSIXErrorDomain", code errno, description from strerror).
SystemError posixError(FileAction action, std::string_view path, int err);

}  // namespace quorin
