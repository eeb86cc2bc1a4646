// The launch files of --launch-notification and --launch-local-notification:
// the first byte picks which option reads the rest as its file.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_file_system.h"
#include "shell/command_line.h"

using namespace quorin;

// Only the low bit of the first byte picks the option: 0x03 reads the rest as the
// local-notification file, 0x02 as the remote one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte to read.
  if (size == 0) return 0;
  const bool local = (data[0] & 1) != 0;
  fuzzing::MemoryFileSystem fs;
  fs.putFile("/launch.json", std::string(fuzzing::bytesOf(data + 1, size - 1)));
  CommandLineOptions options;
  (local ? options.launchLocalNotificationFile : options.launchNotificationFile) = "/launch.json";
  Result<boost::json::value> launchOptions = launchOptionsFromCommandLine(options, fs);
  if (!launchOptions.ok()) {
    QUORIN_FUZZ_CHECK(!launchOptions.error().localizedDescription.empty());
    return 0;
  }
  QUORIN_FUZZ_CHECK(launchOptions.value().is_object());
  // Success must put the file's object under the key of the option that was chosen.
  const char* key = local ? kLaunchOptionsLocalNotificationKey : kLaunchOptionsRemoteNotificationKey;
  const boost::json::value* given = launchOptions.value().get_object().if_contains(key);
  QUORIN_FUZZ_CHECK(given != nullptr && given->is_object());
  return 0;
}
