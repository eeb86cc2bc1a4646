// Runs the web-platform-tests URL data (the parsing cases and the setter
// cases, as a Debian package ships them) through the URL parser and the
// setters. Every case must pass unless it is listed in kExceptions below
// with its reason; a listed case that passes fails the test too, so the list
// cannot go stale.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "testing/file_contents.h"
#include "testing/url_invariants.h"
#include "web/form_urlencoded.h"
#include "web/url.h"

namespace quorin::web {
namespace {

namespace json = boost::json;

// Installed by the librust-url-dev package (scripts/install-deps.sh).
const std::string kDataDirectory = "/usr/share/cargo/registry/url-2.3.1/tests/";

// Cases known to fail, keyed as the failure messages name them:
// "parse <input> [<base>]" or "<setter> <href> <new value>".
struct KnownFailure {
  const char* key;
  const char* reason;
};
const KnownFailure kExceptions[] = {
    // U+2603 (a snowman) is valid in UTS 46 but not in IDNA2008, whose
    // validity libidn2 applies on top of the UTS 46 mapping, and it has no
    // flag to turn that off. Other symbols and emoji in host names fail the
    // same way.
    {"parse ftp://%e2%98%83 about:blank", "libidn2 rejects a UTS 46 code point IDNA2008 disallows"},
    {"parse https://%e2%98%83 about:blank", "libidn2 rejects a UTS 46 code point IDNA2008 disallows"},
    // The setter data is older than the parsing data. Since then the
    // standard makes the hostname setter ignore a value with a port
    // (it used to set the host and drop the rest).
    {"hostname http://example.net/path example.com:8080", "the hostname setter now ignores a value with a port"},
    {"hostname http://example.net:8080/path example.com:", "the hostname setter now ignores a value with a port"},
    // ...and its path state no longer drops the leading empty segments of
    // a file URL's path, which this data still expects.
    {"pathname file://monkey/ \\\\", "file paths keep their leading empty segments"},
    {"pathname file:///unicorn //\\/", "file paths keep their leading empty segments"},
    {"pathname file:///unicorn //monkey/..//", "file paths keep their leading empty segments"},
};

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

// The data escapes lone surrogates (\uD800 with no partner), which the JSON
// reader rejects. The script's strings reach the URL code with each lone
// surrogate already turned into U+FFFD, so the same is done to the data.
std::string replaceLoneSurrogateEscapes(const std::string& text) {
  auto unitAt = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return static_cast<int>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    const int unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = unitAt(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<json::value> readData(const std::string& name) {
  const std::string path = kDataDirectory + name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return json::parse(replaceLoneSurrogateEscapes(quorin::testing::slurp(path)));
}

std::string str(const json::value& value) { return std::string(value.as_string()); }

// The value of a URL attribute by its name in the data.
std::string attribute(const Url& url, const std::string& name) {
  if (name == "href") return serializeUrl(url);
  if (name == "origin") return serializeOrigin(url);
  if (name == "protocol") return getProtocol(url);
  if (name == "username") return url.username;
  if (name == "password") return url.password;
  if (name == "host") return getHost(url);
  if (name == "hostname") return getHostname(url);
  if (name == "port") return getPort(url);
  if (name == "pathname") return getPathname(url);
  if (name == "search") return getSearch(url);
  if (name == "hash") return getHash(url);
  if (name == "searchParams") return SearchParams(getSearch(url)).toString();
  ADD_FAILURE() << "unknown attribute " << name;
  return "";
}

void applySetter(Url& url, const std::string& name, const std::string& value) {
  if (name == "href") {
    (void)setHref(url, value);
  } else if (name == "protocol") {
    setProtocol(url, value);
  } else if (name == "username") {
    setUsername(url, value);
  } else if (name == "password") {
    setPassword(url, value);
  } else if (name == "host") {
    setHost(url, value);
  } else if (name == "hostname") {
    setHostname(url, value);
  } else if (name == "port") {
    setPort(url, value);
  } else if (name == "pathname") {
    setPathname(url, value);
  } else if (name == "search") {
    setSearch(url, value);
  } else if (name == "hash") {
    setHash(url, value);
  } else {
    ADD_FAILURE() << "unknown setter " << name;
  }
}

// Collects the outcome of every case and checks it against the exceptions.
class Tally {
 public:
  void record(const std::string& key, const std::string& problem) {
    ++total_;
    if (problem.empty()) {
      ++passed_;
      if (isException(key)) stale_.push_back(key);
    } else if (!isException(key)) {
      unexpected_.push_back(key + ": " + problem);
    }
  }
  void report(const char* what) const {
    std::printf("%s: %zu of %zu cases pass (%.1f%%)\n", what, passed_, total_,
                total_ == 0 ? 0.0 : 100.0 * static_cast<double>(passed_) / static_cast<double>(total_));
    for (const auto& failure : unexpected_) ADD_FAILURE() << failure;
    for (const auto& key : stale_) ADD_FAILURE() << "listed as an exception but passes: " << key;
    EXPECT_GT(total_, 0u);
  }

 private:
  static bool isException(const std::string& key) {
    for (const auto& known : kExceptions)
      if (key == known.key) return true;
    return false;
  }
  size_t total_ = 0;
  size_t passed_ = 0;
  std::vector<std::string> unexpected_;
  std::vector<std::string> stale_;
};

bool dataMissing(const std::optional<json::value>& data, const std::string& name) {
  if (data) return false;
  if (inCi()) {
    ADD_FAILURE() << kDataDirectory << name << " is missing (install librust-url-dev)";
  } else {
    std::printf("%s%s is missing (install librust-url-dev): skipped\n", kDataDirectory.c_str(), name.c_str());
  }
  return true;
}

// Every parsing case: the failures fail, the others give the href and every
// component the data lists.
TEST(UrlConformanceTest, ParsingCases) {
  const auto data = readData("urltestdata.json");
  if (dataMissing(data, "urltestdata.json")) GTEST_SKIP();
  Tally tally;
  for (const json::value& item : data->as_array()) {
    if (!item.is_object()) continue;  // a comment
    const json::object& test = item.as_object();
    const std::string input = str(test.at("input"));
    const json::value* baseValue = test.if_contains("base");
    std::optional<Url> base;
    std::string key = "parse " + input;
    if (baseValue && !baseValue->is_null()) {
      key += " " + str(*baseValue);
      base = parseUrl(str(*baseValue));
      if (!base) {
        tally.record(key, "the base does not parse");
        continue;
      }
    }
    const auto url = parseUrl(input, base ? &*base : nullptr);
    std::string problem;
    if (test.contains("failure")) {
      if (url) problem = "parses as " + serializeUrl(*url) + " but should fail";
    } else if (!url) {
      problem = "fails but should be " + str(test.at("href"));
    } else {
      for (const auto& [name, expected] : test) {
        if (name == "input" || name == "base") continue;
        const std::string actual = attribute(*url, std::string(name));
        if (actual != str(expected)) problem += std::string(name) + " is \"" + actual + "\", not \"" + str(expected) + "\"; ";
      }
    }
    tally.record(key, problem);
    // Whatever the expectation, the URL's href reads back as itself, and
    // so does every setter's result with the input as the value.
    std::string fuzzInput = input;
    fuzzInput.push_back('\0');
    if (baseValue && !baseValue->is_null()) fuzzInput += str(*baseValue);
    fuzzInput.push_back('\0');
    fuzzInput += input;
    EXPECT_TRUE(testing::checkUrlInvariants(fuzzInput)) << key;
  }
  tally.report("urltestdata.json");
}

// Every setter case: after the setter, each listed attribute reads as given.
TEST(UrlConformanceTest, SetterCases) {
  const auto data = readData("setters_tests.json");
  if (dataMissing(data, "setters_tests.json")) GTEST_SKIP();
  Tally tally;
  for (const auto& [setter, cases] : data->as_object()) {
    if (setter == "comment") continue;
    for (const json::value& item : cases.as_array()) {
      const json::object& test = item.as_object();
      const std::string href = str(test.at("href"));
      const std::string value = str(test.at("new_value"));
      const std::string key = std::string(setter) + " " + href + " " + value;
      auto url = parseUrl(href);
      if (!url) {
        tally.record(key, "the starting URL does not parse");
        continue;
      }
      applySetter(*url, std::string(setter), value);
      std::string problem;
      for (const auto& [name, expected] : test.at("expected").as_object()) {
        const std::string actual = attribute(*url, std::string(name));
        if (actual != str(expected)) problem += std::string(name) + " is \"" + actual + "\", not \"" + str(expected) + "\"; ";
      }
      tally.record(key, problem);
    }
  }
  tally.report("setters_tests.json");
}

}  // namespace
}  // namespace quorin::web
