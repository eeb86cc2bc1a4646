// The user-defaults file: read once at creation; a value set and
// synchronized is what a later reader of the file finds, next to the members
// the file had.

#include <cstddef>
#include <cstdint>

#include <boost/json/parse.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_file_system.h"
#include "platform/device/user_defaults.h"

using namespace quorin;

namespace {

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
  boost::json::value before = boost::json::parse(text, ec);
  if (ec || !before.is_object()) return 0;
  for (const auto& member : before.get_object()) {
    if (member.key() == kKey) continue;
    QUORIN_FUZZ_CHECK(reread->objectForKey(member.key()) == member.value());
  }
  return 0;
}
