// The app folder's Info.json: the main bundle opens, or refuses with a
// one-line reason; an opened one has an identifier that names one folder.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_file_system.h"
#include "platform/system/main_bundle.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::MemoryFileSystem fs;
  fs.putFile("/app/Info.json", std::string(fuzzing::bytesOf(data, size)));
  Result<std::unique_ptr<MainBundle>> bundle = openMainBundle(fs, "/app");
  if (!bundle.ok()) {
    QUORIN_FUZZ_CHECK(!bundle.error().localizedDescription.empty());
    return 0;
  }
  const std::string& identifier = bundle.value()->bundleIdentifier();
  QUORIN_FUZZ_CHECK(!identifier.empty() && identifier != "." && identifier != "..");
  QUORIN_FUZZ_CHECK(identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos);
  std::optional<boost::json::value> member = bundle.value()->objectForInfoDictionaryKey("bundleIdentifier");
  QUORIN_FUZZ_CHECK(member && member->is_string() && member->get_string() == identifier);
  return 0;
}
