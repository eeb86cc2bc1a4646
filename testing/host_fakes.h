#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/device/device_identifiers.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"

namespace quorin::testing {

// The services of a host environment that tests fill in by hand: a main
// bundle, the container's search paths and the device's identifiers, with no
// file or system behind them. Any thread (their state is set before use).

// A main bundle at `path` with `identifier`, whose information dictionary is
// `info` (empty unless a test sets it) and which has no resources.
class FakeMainBundle final : public MainBundle {
 public:
  explicit FakeMainBundle(std::string path = {}, std::string identifier = {})
      : path_(std::move(path)), identifier_(std::move(identifier)) {}
  const std::string& bundlePath() const override { return path_; }
  const std::string& bundleIdentifier() const override { return identifier_; }
  std::optional<boost::json::value> objectForInfoDictionaryKey(const std::string& key) const override {
    auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> urlForResource(const std::string&, const std::string&) const override {
    return std::nullopt;
  }

  std::map<std::string, boost::json::value> info;

 private:
  std::string path_;
  std::string identifier_;
};

// The search paths of the container at `container`. kContainer lays it out as
// the real container is (Documents, Library/Application Support, ..., "~"
// for the container when the tilde is not expanded); kFlat answers the
// container itself for every directory; kNone answers no directory at all.
class FakeSearchPaths final : public SearchPaths {
 public:
  enum class Layout { kContainer, kFlat, kNone };
  explicit FakeSearchPaths(std::string container = {}, Layout layout = Layout::kContainer)
      : container_(std::move(container)), layout_(layout) {}
  std::vector<std::string> directories(SearchPathDirectory directory, bool expandTilde) const override {
    if (layout_ == Layout::kNone) return {};
    if (layout_ == Layout::kFlat) return {container_};
    const std::string base = expandTilde ? container_ : "~";
    switch (directory) {
      case SearchPathDirectory::Documents:
        return {base + "/Documents"};
      case SearchPathDirectory::ApplicationSupport:
        return {base + "/Library/Application Support"};
      case SearchPathDirectory::Caches:
        return {base + "/Library/Caches"};
      case SearchPathDirectory::Library:
        return {base + "/Library"};
    }
    return {};
  }
  const std::string& containerPath() const override { return container_; }

 private:
  std::string container_;
  Layout layout_;
};

// A device with no vendor identifier whose every new random UUID is the same
// fixed one (kFixedRandomUUID), so what a test stores is known.
class FixedDeviceIdentifiers final : public DeviceIdentifiers {
 public:
  static constexpr const char* kFixedRandomUUID = "00000000-0000-4000-8000-000000000000";
  std::optional<std::string> identifierForVendor() override { return std::nullopt; }
  std::string newRandomUUID() override { return kFixedRandomUUID; }
};

}  // namespace quorin::testing
