/*
 * Turns a failed file-system call into a SystemError worded the way the file manager reports it,
 * and renders any SystemError in its text form. posixError builds the POSIX-domain cause from
 * errno, has cocoaCodeFor pick a Cocoa code from the errno and the action, and has describe word
 * the message around the last path component that displayName extracts. describe chooses its
 * sentence by code first and falls back to the action only for codes it does not list.
 * description() prints an error and then, recursively, the error underneath it.
 */
#include "base/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/json/serialize.hpp>

namespace quorin {

namespace {

// The last path component, as the file manager names an item in its texts.
std::string displayName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // The size check keeps "/" whole rather than turning it into an empty name. For example,
  // "/tmp/x/" loses its trailing slash in the loop, and then "x", which follows the last slash,
  // remains. A path with no slash stays as it is, and an empty path gives an empty name.
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string quoted(std::string_view name) {
  // The file manager quotes names with typographic quotation marks.
  return "\u201c" + std::string(name) + "\u201d";
}

// Only Read picks codes from the read range; every other action picks the write codes or 4. For
// example, ENOENT gives 260 for Read and 4 for Remove or Write. ENOSPC and EDQUOT give 640 even
// for a read.
int64_t cocoaCodeFor(FileAction action, int err) {
  const bool reading = action == FileAction::Read;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return reading ? kCocoaFileReadNoSuchFileError : kCocoaFileNoSuchFileError;
    case EACCES:
    case EPERM:
      return reading ? kCocoaFileReadNoPermissionError : kCocoaFileWriteNoPermissionError;
    case ENAMETOOLONG:
      return reading ? kCocoaFileReadInvalidFileNameError : kCocoaFileWriteInvalidFileNameError;
    case ENOSPC:
    case EDQUOT:
      return kCocoaFileWriteOutOfSpaceError;
    case EROFS:
      // EROFS, EEXIST and ENOTEMPTY have specific codes only for non-read actions; a read falls
      // back to 256.
      return reading ? kCocoaFileReadUnknownError : kCocoaFileWriteVolumeReadOnlyError;
    case EEXIST:
    case ENOTEMPTY:
      return reading ? kCocoaFileReadUnknownError : kCocoaFileWriteFileExistsError;
    case EWOULDBLOCK:
      // Only FileAction::Other turns EWOULDBLOCK into the locking code 255; every other action
      // gets the unknown code of its range.
      return action == FileAction::Other ? kCocoaFileLockingError
                                         : (reading ? kCocoaFileReadUnknownError : kCocoaFileWriteUnknownError);
    default:
      return reading ? kCocoaFileReadUnknownError : kCocoaFileWriteUnknownError;
  }
}

// The localized description the file manager gives for `code` on the item
// called `name`.
std::string describe(FileAction action, int64_t code, const std::string& name) {
  const std::string item = quoted(name);
  // The codes listed here get a fixed sentence whatever the action. Code 4, the unknown codes 256
  // and 512, and any unlisted code fall through to the wording chosen by the action below.
  switch (code) {
    case kCocoaFileReadNoSuchFileError:
      return "The file " + item + " couldn\u2019t be opened because there is no such file.";
    case kCocoaFileReadNoPermissionError:
      return "The file " + item + " couldn\u2019t be opened because you don\u2019t have permission to view it.";
    case kCocoaFileReadInvalidFileNameError:
      return "The file " + item + " couldn\u2019t be opened because the file name is invalid.";
    case kCocoaFileWriteOutOfSpaceError:
      return "The file " + item + " couldn\u2019t be saved because there isn\u2019t enough space.";
    case kCocoaFileWriteVolumeReadOnlyError:
      return "The file " + item + " couldn\u2019t be saved because the volume is read only.";
    case kCocoaFileWriteFileExistsError:
      return "The file " + item + " couldn\u2019t be saved because a file with the same name already exists.";
    case kCocoaFileWriteNoPermissionError:
      return "You don\u2019t have permission to save the file " + item + ".";
    case kCocoaFileWriteInvalidFileNameError:
      return "The file " + item + " couldn\u2019t be saved because the file name is invalid.";
    case kCocoaFileLockingError:
      return "The file " + item + " couldn\u2019t be locked.";
    default:
      break;
  }
  // For example, Remove with ENOENT gives code 4 and "“x” couldn’t be removed because it doesn’t
  // exist.", while Read with EROFS gives 256 and "The file “x” couldn’t be opened.".
  switch (action) {
    case FileAction::Read:
      return "The file " + item + " couldn\u2019t be opened.";
    case FileAction::Remove:
      return code == kCocoaFileNoSuchFileError
                 ? item + " couldn\u2019t be removed because it doesn\u2019t exist."
                 : item + " couldn\u2019t be removed.";
    case FileAction::Copy:
      return code == kCocoaFileNoSuchFileError
                 ? item + " couldn\u2019t be copied because there is no such file."
                 : item + " couldn\u2019t be copied.";
    case FileAction::CreateDirectory:
      return code == kCocoaFileNoSuchFileError ? "The folder " + item + " doesn\u2019t exist."
                                               : "The folder " + item + " couldn\u2019t be created.";
    case FileAction::Attributes:
      return code == kCocoaFileNoSuchFileError ? "The file " + item + " doesn\u2019t exist."
                                               : "The attributes of " + item + " couldn\u2019t be changed.";
    case FileAction::Write:
    case FileAction::Other:
      break;
  }
  // Write and Other land here; ENOENT gives code 4 for both of them, and with it the "doesn’t
  // exist" sentence.
  return code == kCocoaFileNoSuchFileError ? "The file " + item + " doesn\u2019t exist."
                                           : "The file " + item + " couldn\u2019t be saved.";
}

}  // namespace

std::string SystemError::description() const {
  // An empty description prints as "(null)".
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
                     (localizedDescription.empty() ? std::string("(null)") : localizedDescription) + "\"";
  // With no user info and no cause, the UserInfo part is left out entirely, as it is for the POSIX
  // cause that posixError builds.
  if (userInfo.empty() && !underlying) return text;
  text += " UserInfo={";
  bool first = true;
  for (const auto& member : userInfo) {
    if (!first) text += ", ";
    first = false;
    text.append(member.key().data(), member.key().size());
    text += '=';
    // String values are printed raw, without JSON quotes; every other value is printed as
    // serialized JSON, so the number 3 prints as 3 and an array as [1,2].
    if (member.value().is_string()) {
      const auto& s = member.value().get_string();
      text.append(s.data(), s.size());
    } else {
      text += boost::json::serialize(member.value());
    }
  }
  if (underlying) {
    if (!first) text += ", ";
    text += "NSUnderlyingError=" + underlying->description();
  }
  text += '}';
  return text;
}

SystemError posixError(FileAction action, std::string_view path, int err) {
  auto cause = std::make_shared<SystemError>();
  cause->domain = std::string(kPosixErrorDomain);
  cause->code = err;
  // strerror() may share a buffer between threads; the glibc table does not.
  const char* text = strerrordesc_np(err);
  // strerrordesc_np returns null for an errno it does not know, which then reads as "Unknown error
  // N".
  cause->localizedDescription = text ? text : "Unknown error " + std::to_string(err);

  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = cocoaCodeFor(action, err);
  error.localizedDescription = describe(action, error.code, displayName(path));
  // An empty path leaves out NSFilePath, so the UserInfo braces hold only NSUnderlyingError.
  if (!path.empty()) error.userInfo["NSFilePath"] = path;
  error.underlying = std::move(cause);
  return error;
}

}  // namespace quorin
