/*
 * Tests locale gathering through a fake environment: factsFor turns a map into the
 * EnvironmentLookup and fixes the system zone, so no case reads the real process environment. The
 * category test needs three generated locales; without them it skips, or fails under CI. It then
 * checks every LocaleFacts value except the time zone for each row. The time zone test sets only
 * TZ and the system zone and checks only timeZone, and the last test checks the locale-name to tag
 * conversion directly.
 */
#include "platform/desktop/locale_facts.h"

#include <locale.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace quorin {
namespace {

using Environment = std::map<std::string, std::string>;

// The system zone defaults to Europe/Berlin, so category rows get a fixed zone; the time zone test
// passes std::nullopt explicitly to mean that the system names none.
LocaleFacts factsFor(const Environment& environment, std::optional<std::string> systemZone = "Europe/Berlin") {
  // Both lambdas refer to the caller's map and zone by reference, so they must not outlive this
  // call.
  return gatherLocaleFacts(
      [&](const char* name) -> std::optional<std::string> {
        // A missing key reads as an unset variable, but a key with an empty value comes back as an
        // empty string, which the "an empty variable is unset" row relies on.
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
      },
      [&] { return systemZone; });
}

// The generated locales these cases need; CI generates them
// (scripts/install-deps.sh).
bool haveLocale(const char* name) {
  // newlocale returns null when the system has no data for the name; the handle is only a probe
  // and is freed at once.
  locale_t handle = newlocale(LC_ALL_MASK, name, nullptr);
  if (!handle) return false;
  freelocale(handle);
  return true;
}

struct LocaleCase {
  const char* label;
  Environment environment;
  const char* identifier;
  std::vector<std::string> languages;
  bool uses24HourClock;
  bool usesMetricSystem;
  const char* decimalSeparator;
  const char* groupingSeparator;
};

// Each category as the C library resolves it, and the C-like settings read
// as en_US in every value.
TEST(LocaleFactsTest, ValuesFollowTheLocaleCategories) {
  // With the CI variable set, a missing locale fails the test; elsewhere it skips it, so a machine
  // without these locales still passes.
  for (const char* needed : {"de_DE.UTF-8", "en_US.UTF-8", "fr_CH.UTF-8"}) {
    if (!haveLocale(needed)) {
      if (std::getenv("CI")) FAIL() << needed << " is not generated on this machine";
      GTEST_SKIP() << needed << " is not generated here (scripts/install-deps.sh generates it)";
    }
  }
  // Each row gives a label, an environment, then the expected identifier, languages, 24-hour
  // clock, metric, decimal and grouping separators. For example "categories apart" takes its
  // identifier from LANG (en_US), its clock from LC_TIME (de_DE), its separators from LC_NUMERIC
  // (fr_CH: "." and U+2019) and metric from LC_MEASUREMENT; "a locale the system lacks" keeps
  // xx_YY as identifier but en_US formats.
  const LocaleCase cases[] = {
      {"German", {{"LANG", "de_DE.UTF-8"}}, "de_DE", {"de-DE"}, true, true, ",", "."},
      {"American", {{"LANG", "en_US.UTF-8"}}, "en_US", {"en-US"}, false, false, ".", ","},
      {"Swiss French", {{"LANG", "fr_CH.UTF-8"}}, "fr_CH", {"fr-CH"}, true, true, ".", "\u2019"},
      {"LC_ALL wins over everything",
       {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}, {"LC_NUMERIC", "en_US.UTF-8"}},
       "de_DE", {"de-DE"}, true, true, ",", "."},
      {"categories apart",
       {{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}, {"LC_NUMERIC", "fr_CH.UTF-8"},
        {"LC_MEASUREMENT", "de_DE.UTF-8"}},
       "en_US", {"en-US"}, true, true, ".", "\u2019"},
      {"LC_MESSAGES names the identifier", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_CH.UTF-8"}},
       "fr_CH", {"fr-CH"}, true, true, ",", "."},
      {"LANGUAGE first, then the identifier", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_CH:fr::en"}},
       "de_DE", {"fr-CH", "fr", "en", "de-DE"}, true, true, ",", "."},
      {"the identifier once", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de_DE:en"}},
       "de_DE", {"de-DE", "en"}, true, true, ",", "."},
      {"no locale", {}, "en_US", {"en-US"}, false, false, ".", ","},
      {"C", {{"LANG", "C"}}, "en_US", {"en-US"}, false, false, ".", ","},
      {"C.UTF-8 ignores LANGUAGE", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fr"}},
       "en_US", {"en-US"}, false, false, ".", ","},
      {"POSIX", {{"LANG", "POSIX"}}, "en_US", {"en-US"}, false, false, ".", ","},
      {"a locale the system lacks", {{"LANG", "xx_YY.UTF-8"}}, "xx_YY", {"xx-YY"}, false, false, ".", ","},
      {"an empty variable is unset", {{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}},
       "de_DE", {"de-DE"}, true, true, ",", "."},
  };
  for (const LocaleCase& c : cases) {
    // Names the row in any failure inside this iteration.
    SCOPED_TRACE(c.label);
    const LocaleFacts facts = factsFor(c.environment);
    EXPECT_EQ(facts.identifier, c.identifier);
    EXPECT_EQ(facts.languages, c.languages);
    EXPECT_EQ(facts.uses24HourClock, c.uses24HourClock);
    EXPECT_EQ(facts.usesMetricSystem, c.usesMetricSystem);
    EXPECT_EQ(facts.decimalSeparator, c.decimalSeparator);
    EXPECT_EQ(facts.groupingSeparator, c.groupingSeparator);
  }
}

// TZ with or without its leading colon, as a zone file's path, UTC's names;
// the system's zone otherwise.
TEST(LocaleFactsTest, TimeZoneFromTzOrTheSystem) {
  // An absent tz means TZ is unset. An empty TZ or a bare ":" reads as UTC, not as the system
  // zone, and a zone file path, even a relative one, is cut to the name after zoneinfo/.
  const struct {
    std::optional<std::string> tz;
    std::optional<std::string> system;
    const char* expected;
  } cases[] = {
      {"Europe/Paris", "Europe/Berlin", "Europe/Paris"},
      {":Asia/Kolkata", "Europe/Berlin", "Asia/Kolkata"},
      {":/usr/share/zoneinfo/America/New_York", std::nullopt, "America/New_York"},
      {"UTC", std::nullopt, "UTC"},
      {":Etc/UTC", std::nullopt, "UTC"},
      {"", "Europe/Berlin", "UTC"},
      {":", "Europe/Berlin", "UTC"},
      {std::nullopt, "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {std::nullopt, "../usr/share/zoneinfo/Etc/UTC", "UTC"},
      {std::nullopt, std::nullopt, "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz.value_or("(unset)") + " / " + c.system.value_or("(none)"));
    Environment environment;
    // Only a set tz enters the map, so the nullopt rows test TZ unset rather than TZ empty.
    if (c.tz) environment["TZ"] = *c.tz;
    EXPECT_EQ(factsFor(environment, c.system).timeZone, c.expected);
  }
}

TEST(LocaleFactsTest, LanguageTags) {
  EXPECT_EQ(languageTagOfLocaleName("pt_BR.UTF-8@x"), "pt-BR");
  EXPECT_EQ(languageTagOfLocaleName("de"), "de");
  EXPECT_EQ(languageTagOfLocaleName("sr_RS@latin"), "sr-RS");
}

}  // namespace
}  // namespace quorin
