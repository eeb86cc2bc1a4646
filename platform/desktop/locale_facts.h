#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

// What the script learns of the user's locale. Every value comes from the
// process's locale environment and the C library's locale data; a locale
// that is unset, "C", "C.UTF-8" or "POSIX" (or that the system does not have)
// reads as en_US in every value, so a script never has to handle the C
// locale's empty grouping separator.
struct LocaleFacts {
  std::string identifier;              // "de_DE": language and territory, no codeset or modifier
  std::vector<std::string> languages;  // BCP 47 tags, preferred first ("fr-CH", "fr", "en")
  std::string timeZone;                // IANA name ("Europe/Berlin"); "UTC" for UTC
  bool uses24HourClock = false;        // LC_TIME's time format
  bool usesMetricSystem = false;       // LC_MEASUREMENT
  std::string decimalSeparator;        // LC_NUMERIC
  std::string groupingSeparator;       // LC_NUMERIC
};

// Looks an environment variable up; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The system's own time zone (the IANA name /etc/localtime links to, or the
// text of /etc/timezone), or nothing when the system names none.
std::optional<std::string> systemTimeZoneName();

// Gathers the facts. Each category is resolved as the C library resolves it:
// LC_ALL, then the category's own variable, then LANG. `environment` is
// getenv in production; `systemTimeZone` is systemTimeZoneName. Any thread.
LocaleFacts gatherLocaleFacts(const EnvironmentLookup& environment,
                              const std::function<std::optional<std::string>()>& systemTimeZone);

// The BCP 47 tag of a POSIX locale name ("pt_BR.UTF-8@x" -> "pt-BR").
std::string languageTagOfLocaleName(const std::string& localeName);

}  // namespace quorin
