#include "platform/desktop/locale_facts.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <string_view>

namespace quorin {
namespace {

// The locale every C-like setting stands for.
constexpr std::string_view kFallbackLocale = "en_US";

// "de_DE.UTF-8@euro" -> "de_DE"; empty for nothing usable.
std::string localeBaseName(std::string_view name) {
  const size_t end = name.find_first_of(".@");
  return std::string(name.substr(0, end));
}

bool isCLocale(std::string_view name) {
  const std::string base = localeBaseName(name);
  return base.empty() || base == "C" || base == "POSIX";
}

// The value the C library uses for `category`: LC_ALL, the category's own
// variable, LANG, in that order; the first one that is set and not empty.
std::string resolvedCategory(const EnvironmentLookup& environment, const char* categoryVariable) {
  for (const char* name : {"LC_ALL", categoryVariable, "LANG"}) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return *value;
  }
  return "C";
}

// Opens the locale `name` for the categories in `mask`; the caller frees it.
// Nothing for a C-like name or one the system does not have.
locale_t openLocale(int mask, const std::string& name) {
  if (isCLocale(name)) return nullptr;
  return newlocale(mask, name.c_str(), nullptr);
}

struct LocaleHandle {
  explicit LocaleHandle(locale_t handle) : locale(handle) {}
  ~LocaleHandle() {
    if (locale) freelocale(locale);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  locale_t locale;
};

// A time format is on a 24-hour clock unless it names a 12-hour hour or the
// locale's 12-hour time ("%I", "%l", "%r").
bool formatUses24HourClock(std::string_view format) {
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    char conversion = format[i + 1];
    if (conversion == 'E' || conversion == 'O') {  // modifiers: look at what follows
      if (i + 2 >= format.size()) break;
      conversion = format[i + 2];
    }
    if (conversion == 'I' || conversion == 'l' || conversion == 'r') return false;
    ++i;
  }
  return true;
}

constexpr std::array<std::string_view, 10> kUtcNames = {
    "UTC", "UTC0", "Etc/UTC", "UCT", "Etc/UCT", "Universal", "Etc/Universal", "Zulu", "Etc/Zulu", "Etc/GMT0"};

// "…/zoneinfo/Europe/Paris" -> "Europe/Paris"; other text as it is.
std::string zoneNameOf(std::string_view text) {
  constexpr std::string_view kZoneInfo = "zoneinfo/";
  if (size_t at = text.rfind(kZoneInfo); at != std::string_view::npos) text.remove_prefix(at + kZoneInfo.size());
  if (std::find(kUtcNames.begin(), kUtcNames.end(), text) != kUtcNames.end()) return "UTC";
  return std::string(text);
}

std::string timeZoneName(const EnvironmentLookup& environment,
                         const std::function<std::optional<std::string>()>& systemTimeZone) {
  if (std::optional<std::string> tz = environment("TZ")) {
    std::string_view value = *tz;
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (value.empty()) return "UTC";  // an empty TZ is UTC to the C library
    return zoneNameOf(value);
  }
  if (std::optional<std::string> system = systemTimeZone(); system && !system->empty()) return zoneNameOf(*system);
  return "UTC";
}

}  // namespace

std::string languageTagOfLocaleName(const std::string& localeName) {
  std::string tag = localeBaseName(localeName);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::optional<std::string> systemTimeZoneName() {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = readlink("/etc/localtime", target.data(), target.size() - 1);
  if (length > 0) return std::string(target.data(), static_cast<size_t>(length));
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return line;
  return std::nullopt;
}

LocaleFacts gatherLocaleFacts(const EnvironmentLookup& environment,
                              const std::function<std::optional<std::string>()>& systemTimeZone) {
  LocaleFacts facts;
  const std::string messages = resolvedCategory(environment, "LC_MESSAGES");
  const bool fallback = isCLocale(messages);
  facts.identifier = fallback ? std::string(kFallbackLocale) : localeBaseName(messages);

  const std::string ownTag = languageTagOfLocaleName(facts.identifier);
  if (!fallback) {
    // LANGUAGE is a colon-separated priority list; the C library consults it
    // only when the messages locale is not C.
    std::string list = environment("LANGUAGE").value_or("");
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(start, end - start);
      if (!isCLocale(entry)) {
        std::string tag = languageTagOfLocaleName(entry);
        if (std::find(facts.languages.begin(), facts.languages.end(), tag) == facts.languages.end())
          facts.languages.push_back(std::move(tag));
      }
      start = end + 1;
    }
  }
  if (std::find(facts.languages.begin(), facts.languages.end(), ownTag) == facts.languages.end())
    facts.languages.push_back(ownTag);

  facts.timeZone = timeZoneName(environment, systemTimeZone);

  // Each category on its own. A C-like setting, or one the system lacks,
  // gives en_US's values (12-hour clock, customary units, "." and ","), so
  // that the C locale's blanks never show.
  auto open = [&](int mask, const char* variable) {
    return openLocale(mask, resolvedCategory(environment, variable));
  };
  {
    LocaleHandle time(open(LC_TIME_MASK, "LC_TIME"));
    facts.uses24HourClock = time.locale ? formatUses24HourClock(nl_langinfo_l(T_FMT, time.locale)) : false;
  }
  {
    LocaleHandle measurement(open(LC_MEASUREMENT_MASK, "LC_MEASUREMENT"));
    // 1 is the metric system, 2 the United States customary units.
    facts.usesMetricSystem =
        measurement.locale ? nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, measurement.locale)[0] == 1 : false;
  }
  {
    LocaleHandle numeric(open(LC_NUMERIC_MASK, "LC_NUMERIC"));
    facts.decimalSeparator = numeric.locale ? nl_langinfo_l(RADIXCHAR, numeric.locale) : ".";
    facts.groupingSeparator = numeric.locale ? nl_langinfo_l(THOUSEP, numeric.locale) : ",";
  }
  return facts;
}

}  // namespace quorin
