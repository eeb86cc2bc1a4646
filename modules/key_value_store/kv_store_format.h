#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/result.h"
#include "modules/key_value_store/manifest_table.h"

namespace quorin {
class FileSystem;
}

// The fixed on-disk form of a key-value store directory. Data written by one
// build is read by every later one, and a directory copied from another
// device works as it is: nothing here may change.
//
//   <store directory>/
//     manifest.json      one JSON object: key -> value text, or null when the
//                        value lives in the key's value file
//     <md5 of key>       one file per long value: the value text in UTF-8,
//                        nothing before or after it
namespace quorin::kvformat {

// The store directory's name, the same for both variants.
inline constexpr std::string_view kStoreDirectoryName = "KeyValueStore_V1";
// The name earlier builds used; only the migration looks for it (in the
// documents directory). The store directory name without "_V1" is the other
// earlier directory.
inline constexpr std::string_view kEarlierStoreDirectoryName = "ScriptStorage_V1";
inline constexpr std::string_view kManifestFileName = "manifest.json";

// The extended attribute that keeps backup tools away from the primary
// store's directory (freedesktop's name; the value "false" excludes).
inline constexpr std::string_view kBackupExclusionAttribute = "user.xdg.robots.backup";

// Names the store leaves behind only when a process ends in the middle of a
// write; set-up removes them (the container lock says no running process
// owns them):
//  - in the store directory, the temporary file of an atomic write:
//      .<name>.tmp-<process id>-<number>
//  - beside the store directory, the directory clearAll renamed before it
//    deleted it: .<store directory name>.cleared
bool isInterruptedWriteName(std::string_view name);
inline constexpr std::string_view kClearedDirectorySuffix = ".cleared";
// The hidden name beside `storeDirectory` that clearAll renames it to.
std::string clearedDirectoryOf(const std::string& storeDirectory);

// A value of at most this many UTF-16 code units is kept inline in the
// manifest; a longer one goes to its own value file. Measured in UTF-16 code
// units (a character outside the Basic Multilingual Plane counts two), the
// string length scripts see.
inline constexpr size_t kInlineValueLimit = 1024;

// The key's value file name: the MD5 digest of the key's UTF-8 bytes as 32
// lower-case hexadecimal digits, first byte first, no extension. Fails when
// the digest cannot be made: never an empty
// name, whose path would be the store directory itself.
Result<std::string> valueFileName(std::string_view key);

// What a file's first bytes say about its encoding. Storage files are UTF-8;
// a UTF-8 byte-order mark is allowed and skipped. A UTF-16 or UTF-32 mark
// makes the file one in another encoding, reported by the number the phone's
// string encodings give it (NSStringEncoding).
struct DetectedEncoding {
  // Bytes to skip at the start (the UTF-8 mark), when the text is UTF-8.
  size_t skip = 0;
  // The encoding number when the file is not UTF-8, else nothing.
  std::optional<uint64_t> foreignEncoding;
};
// NSUnicodeStringEncoding: UTF-16 with its byte-order mark, either order.
inline constexpr uint64_t kUtf16EncodingNumber = 10;
// NSUTF32StringEncoding (0x8c000100): UTF-32 with its mark, either order.
inline constexpr uint64_t kUtf32EncodingNumber = 0x8c000100;
DetectedEncoding detectEncoding(std::string_view bytes);

// What reading one storage file (the manifest or a value file) found: its
// text, or why there is none. The one reader of storage files: the store and
// the offline tool both read through it.
struct StorageFileRead {
  // The text, a UTF-8 mark skipped, when the file was read and is UTF-8.
  std::optional<std::string> text;
  // False when nothing is at the path (no text and no error then).
  bool exists = false;
  // Why an existing file has no text: it could not be read (`readError`),
  // it carries another encoding's mark (`foreignEncoding`, as
  // detectEncoding gives it) or its bytes are not UTF-8 (`readError` holds
  // notUtf8Error's error).
  std::optional<SystemError> readError;
  std::optional<uint64_t> foreignEncoding;
  // The bytes were read but are not UTF-8 (`readError` is notUtf8Error's).
  bool notUtf8 = false;
};
StorageFileRead readStorageFile(FileSystem& fs, const std::string& path);

// The error a reader reports for bytes at `path` that are not text in UTF-8:
// a Cocoa 261 error (NSFileReadInapplicableStringEncodingError).
SystemError notUtf8Error(const std::string& path);

// ---- the manifest ---------------------------------------------------------
// A JSON object with one member per key: a string is the value itself, null
// says the value is in the key's value file. Written without indentation or
// line breaks, members in no particular order. Slashes are written escaped
// ("\/") and other text as raw UTF-8, as the platform's JSON writer does;
// any JSON reader reads it.
//
// A string may hold a lone surrogate: the phone's writer escapes one as
// "\ud800" with no partner. The reader keeps it as its generalized UTF-8
// (WTF-8) form, ED A0..BF 80..BF, and the writer writes that form back as
// the same escape (lower-case digits), never as raw bytes: the file stays
// UTF-8 and a key or value read and written again is unchanged.

// Parses JSON text (UTF-8) into a value. On failure returns the JSON
// reader's error: domain "NSCocoaErrorDomain", code 3840, with the reason
// and position under "NSDebugDescription".
Result<boost::json::value> parseJson(std::string_view text);

// Parses a manifest's text, which must be valid UTF-8: the result of
// parseManifestJson, faster for a manifest in the form the store writes.
Result<boost::json::value> parseManifest(std::string_view text);

// The general path of parseManifest: parseJson's result, except that a \u
// escape of a lone surrogate (a lead not followed by a trail's escape, a
// trail not after a lead's) gives the surrogate's generalized UTF-8 form
// where parseJson fails. An error's position is in `text`.
Result<boost::json::value> parseManifestJson(std::string_view text);

// The fast path of parseManifest alone: the manifest exactly as the store
// writes it (members of string or null, no white space, no \\u escapes).
// Anything else gives nothing. Where it gives a value, parseManifestJson
// gives the same one.
std::optional<boost::json::value> readManifestAsWritten(std::string_view text);
// The same fast path into the store's table: the same members, in the same
// order, where readManifestAsWritten gives a value; nothing where it gives
// nothing.
std::optional<ManifestTable> readManifestTableAsWritten(std::string_view text);

// Text written by the JSON writer, meant to be reused from call to call:
// clear() keeps the capacity, and growing never fills the new space, so a
// buffer that has reached the manifest's size costs nothing more.
class JsonText {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

  void push(char c) {
    *reserveMore(1) = c;
    ++size_;
  }
  void append(std::string_view text) {
    std::memcpy(reserveMore(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  // Room for `extra` more bytes: returns where they go; commit() then says
  // where the written text ends.
  char* reserveMore(size_t extra) {
    if (capacity_ - size_ < extra) grow(extra);
    return data_.get() + size_;
  }
  void commit(char* end) { size_ = static_cast<size_t>(end - data_.get()); }

 private:
  void grow(size_t extra);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Writes `value` as compact JSON at the end of `out`. Numbers are written in
// their shortest round-trip form as a script prints them (0.1, 1e+21);
// non-finite numbers, which JSON cannot hold, as null.
void appendJson(JsonText& out, const boost::json::value& value);
// Writes `text` (UTF-8, or WTF-8 with lone surrogates) as a JSON string at
// the end of `out`, escaped as the manifest's strings are: the JSON text is
// always UTF-8.
void appendJsonString(JsonText& out, std::string_view text);
std::string toJson(const boost::json::value& value);

// Writes the manifest into `out`, replacing its content, members in the
// table's order.
void serializeManifest(const boost::json::object& manifest, JsonText& out);
void serializeManifest(const ManifestTable& manifest, JsonText& out);

}  // namespace quorin::kvformat
