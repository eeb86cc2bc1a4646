// The user-defaults file: read once at creation; a value set and
// synchronized is what a later reader of the file finds, next to the members
// the file had.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <boost/json/value.hpp>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_file_system.h"
#include "platform/device/user_defaults.h"

using namespace quorin;

namespace {

// A value as the file writer writes it: a number beyond the double's range
// (read as an infinity) becomes null.
boost::json::value asWritten(boost::json::value value) {
  if (value.is_double() && !std::isfinite(value.get_double())) return nullptr;
  if (value.is_array()) {
    for (boost::json::value& element : value.get_array()) element = asWritten(element);
  } else if (value.is_object()) {
    for (auto& member : value.get_object()) member.value() = asWritten(member.value());
  }
  return value;
}

constexpr const char* kPath = "/c/Library/Preferences/app.json";
constexpr const char* kKey = "fuzz.key";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::MemoryFileSystem fs;
  std::string_view text = fuzzing::bytesOf(data, size);
  fs.putFile(kPath, std::string(text));
  std::unique_ptr<UserDefaults> defaults = newFileUserDefaults(fs, kPath);
  (void)defaults->objectForKey("");
  // A value a script could set (its text is always valid UTF-8).
  boost::json::value value = {{"size", size}, {"text", "v\u00e9"}};
  defaults->setObjectForKey(value, kKey);
  if (!defaults->synchronize()) {
    // The file that could not be read is kept as it was.
    QUORIN_FUZZ_CHECK(fs.file(kPath) != nullptr && *fs.file(kPath) == text);
    return 0;
  }
  std::unique_ptr<UserDefaults> reread = newFileUserDefaults(fs, kPath);
  QUORIN_FUZZ_CHECK(reread->objectForKey(kKey) == value);

  boost::system::error_code ec;
  boost::json::value before = parseExternalJson(text, ec);  // numbers read as the file reader reads them
  if (ec || !before.is_object()) return 0;
  for (const auto& member : before.get_object()) {
    if (member.key() == kKey) continue;
    QUORIN_FUZZ_CHECK(reread->objectForKey(member.key()) == asWritten(member.value()));
  }
  return 0;
}
