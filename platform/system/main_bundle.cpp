/*
 * Opens an app folder as the main bundle. openMainBundle makes the path absolute, checks that it
 * is a directory, reads a size-capped Info.json through the FileSystem, and requires a JSON object
 * whose bundleIdentifier is text that names a single path component. On success the parsed object
 * goes to FolderBundle, which answers info lookups from that copy and resource lookups with a
 * fresh stat through the same FileSystem, so the FileSystem must outlive the bundle. Every failure
 * comes back as a SystemError in the Cocoa domain with a one-line reason.
 */
#include "platform/system/main_bundle.h"

#include <filesystem>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/json.h"
#include "platform/files/file_system.h"
#include "base/file_url.h"

namespace quorin {
namespace {

// Every open failure gets the same domain and code, so only the message tells one failure from
// another.
SystemError bundleError(std::string message) {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaFileReadCorruptFileError;
  error.localizedDescription = std::move(message);
  return error;
}

// The identifier names folders (the default container, the primary store), so
// it must be one path component that stays where it is put.
bool isUsableAsFolderName(std::string_view identifier) {
  // Empty, "." and ".." would join onto a parent path as the parent itself or its parent rather
  // than as a folder of their own.
  if (identifier.empty() || identifier == "." || identifier == "..") return false;
  for (char c : identifier) {
    // A slash would add a further path level, and a NUL byte cannot appear inside a POSIX path
    // component, so "a\0b" is refused.
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

class FolderBundle final : public MainBundle {
 public:
  FolderBundle(FileSystem& fs, std::string path, std::string identifier, boost::json::object info)
      : fs_(fs), path_(std::move(path)), identifier_(std::move(identifier)), info_(std::move(info)) {}

  const std::string& bundlePath() const override { return path_; }
  const std::string& bundleIdentifier() const override { return identifier_; }

  // Returns a copy of the member, so info_ stays unchanged; a member stored as JSON null comes
  // back as a null value, not as nothing.
  std::optional<boost::json::value> objectForInfoDictionaryKey(const std::string& key) const override {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->value();
  }

  std::optional<std::string> urlForResource(const std::string& name,
                                            const std::string& extension) const override {
    // Top level only: a name that walks into or out of a folder finds nothing.
    std::string fileName = extension.empty() ? name : name + "." + extension;
    // With an empty extension the name stands alone: ("main", "jsbundle") looks for
    // "<path>/main.jsbundle", ("Info", "") for "<path>/Info", and ("..", "") is refused.
    if (name.empty() || fileName.find('/') != std::string::npos || fileName == "..") return std::nullopt;
    std::string path = path_ + "/" + fileName;
    // Stats again on every call and keeps no cache, so a resource added or removed after opening
    // is seen at once.
    Result<FileStatus> status = fs_.stat(path);
    // Whatever is there has a URL, a folder too (as on the phone): its reader
    // then says what is wrong with it, rather than that there is none.
    if (!status.ok() || !status.value().exists) return std::nullopt;
    return fileUrlFromPath(path);
  }

 private:
  FileSystem& fs_;
  const std::string path_;
  const std::string identifier_;
  const boost::json::object info_;
};

std::string absolutePath(const std::string& path) {
  std::error_code ignored;
  // Errors from absolute() are ignored. Lexical normalisation removes "." and ".." without
  // following links, and the loop strips trailing slashes except from the root, so "/a/b/" becomes
  // "/a/b".
  std::string absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

}  // namespace

Result<std::unique_ptr<MainBundle>> openMainBundle(FileSystem& fs, std::string bundlePath) {
  std::string path = absolutePath(bundlePath);
  Result<FileStatus> folder = fs.stat(path);
  // A failed stat, unlike an absent folder, carries the file system's own reason.
  if (!folder.ok()) return bundleError(path + ": " + folder.error().localizedDescription);
  if (!folder.value().exists) return bundleError(path + ": no such app folder");
  if (!folder.value().isDirectory) return bundleError(path + ": not a folder");

  std::string infoPath = path + "/" + std::string(kInfoDictionaryFileName);
  // The cap bounds the read itself; a larger file fails here, and its reason ends up after "cannot
  // be read:".
  Result<std::optional<std::string>> text = fs.readFile(infoPath, ReadOptions{kMaxInfoDictionaryBytes});
  if (!text.ok()) return bundleError("Info.json: cannot be read: " + text.error().localizedDescription);
  // An ok result holding no text means there is no Info.json in the folder.
  if (!text.value()) return bundleError("Info.json: missing in " + path);

  // A UTF-8 byte-order mark before the object is accepted, as the store
  // accepts one.
  std::string_view json = *text.value();
  if (json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);
  boost::system::error_code parseError;
  boost::json::value info = parseExternalJson(json, parseError);
  if (parseError) return bundleError("Info.json: not valid JSON (" + jsonErrorReason(parseError) + ")");
  if (!info.is_object()) return bundleError("Info.json: not a JSON object");

  const boost::json::value* identifier = info.as_object().if_contains("bundleIdentifier");
  // An identifier given as null counts as missing, the same as one that is absent.
  if (identifier == nullptr || identifier->is_null()) return bundleError("Info.json: bundleIdentifier is missing");
  if (!identifier->is_string()) return bundleError("Info.json: bundleIdentifier is not a text");
  std::string identifierText(identifier->as_string());
  if (!isUsableAsFolderName(identifierText)) {
    // Serialising as a JSON string quotes the identifier and escapes control characters such as
    // NUL, which keeps the message on one line.
    return bundleError("Info.json: bundleIdentifier " + boost::json::serialize(boost::json::value(identifierText)) +
                       " cannot name a folder");
  }
  // The parsed object is moved into the bundle, and the pointer is converted to the base type that
  // the Result holds.
  return std::unique_ptr<MainBundle>(
      std::make_unique<FolderBundle>(fs, std::move(path), std::move(identifierText), std::move(info.as_object())));
}

std::string bundleDisplayName(const MainBundle& bundle) {
  std::optional<boost::json::value> name = bundle.objectForInfoDictionaryKey("displayName");
  // A displayName that is a number, null or "" falls back to the identifier, e.g. 7 gives
  // "com.example.app".
  if (name && name->is_string() && !name->get_string().empty()) return std::string(name->get_string());
  return bundle.bundleIdentifier();
}

}  // namespace quorin
