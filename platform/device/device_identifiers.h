#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// Where the system's vendor identifier comes from (the shell's
// `--vendor-id UUID|none`).
struct VendorIdSetting {
  enum class Kind {
    Derived,   // computed from this machine's id and the app's vendor (the default)
    None,      // the system gives no vendor identifier
    Explicit,  // exactly `uuid`
  };
  Kind kind = Kind::Derived;
  // Explicit only: the canonical upper-case UUID text.
  std::string uuid;

  bool operator==(const VendorIdSetting&) const = default;
};

// The outcome of parsing a `--vendor-id` argument: a setting, or a one-line
// message for the user.
struct VendorIdParseResult {
  std::optional<VendorIdSetting> setting;
  std::string errorMessage;  // set when `setting` is absent; the caller names the option
};

// Parses "none" or a UUID in its 8-4-4-4-12 hexadecimal form (either case;
// kept upper-case). Anything else gives an error message.
VendorIdParseResult parseVendorIdSetting(std::string_view argument);

// True when `text` is a UUID in the 8-4-4-4-12 hexadecimal form, either case.
bool isUuidText(std::string_view text);

// The identifier sources of the device. Immutable after creation; may be
// called from any thread.
class DeviceIdentifiers {
 public:
  DeviceIdentifiers() = default;
  DeviceIdentifiers(const DeviceIdentifiers&) = delete;
  DeviceIdentifiers& operator=(const DeviceIdentifiers&) = delete;
  virtual ~DeviceIdentifiers() = default;

  // The system's identifier of this app's vendor on this device, as canonical
  // upper-case UUID text, or nothing when the system gives none.
  virtual std::optional<std::string> identifierForVendor() = 0;
  // A new random UUID (version 4) from the OS random source, as canonical
  // upper-case text: 36 characters in groups of 8-4-4-4-12. Never fails.
  virtual std::string newRandomUUID() = 0;
};

// The machine id file read by the derived vendor identifier.
inline constexpr std::string_view kMachineIdPath = "/etc/machine-id";

// The identifier sources for the app `bundleIdentifier`. With a derived
// setting the vendor identifier is HMAC-SHA256, keyed by the (trimmed)
// contents of `machineIdPath`, over the first 16 bytes of SHA-256 of the
// vendor part of the bundle identifier (all of it but its last dot-separated
// component; the whole identifier when it has no dot), cut to 16 bytes and
// marked as a version-4 UUID. It is the same for every app of that vendor on
// that machine, differs between vendors and machines, and reveals nothing of
// the machine id. It is absent when the machine id file is missing, unreadable
// or empty. The machine id is read once, here.
std::unique_ptr<DeviceIdentifiers> newDeviceIdentifiers(VendorIdSetting setting,
                                                         std::string bundleIdentifier,
                                                         std::string machineIdPath = std::string(kMachineIdPath));

}  // namespace quorin
