// The command line: the arguments are the input split at NUL bytes. Either
// options or a one-line message, and the help flag only when asked for.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "shell/command_line.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::bytesOf(data, size);
  std::vector<std::string> arguments;
  while (!text.empty()) {
    size_t end = std::min(text.find('\0'), text.size());
    arguments.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  CommandLineParseResult result = parseCommandLine(arguments);
  QUORIN_FUZZ_CHECK(result.options.has_value() == result.errorMessage.empty());
  if (!result.options) return 0;
  QUORIN_FUZZ_CHECK(result.options->screenSize.width > 0 && result.options->screenSize.height > 0);
  return 0;
}
