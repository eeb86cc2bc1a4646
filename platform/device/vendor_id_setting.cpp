// The --vendor-id setting's text, apart from the identifiers themselves (the
// command line is parsed where no identifier is made).
#include <cctype>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "platform/device/device_identifiers.h"

namespace quorin {
namespace {

std::string uppercase(std::string_view text) {
  std::string upper(text);
  // The cast to unsigned char keeps a byte above 0x7F from reaching toupper as a negative value,
  // which toupper does not accept.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

// Accepts only the 8-4-4-4-12 layout of 36 characters: hyphens at indexes 8, 13, 18 and 23, and a
// hex digit in either case everywhere else.
bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    // One test rejects both a missing hyphen and a hyphen out of place.
    if (hyphenPlace != (text[i] == '-')) return false;
    if (!hyphenPlace && hexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

VendorIdParseResult parseVendorIdSetting(std::string_view argument) {
  // Only the exact lowercase "none" matches; an accepted UUID is uppercased, so "ab…" and "AB…"
  // give the same setting.
  if (argument == "none") return {VendorIdSetting{VendorIdSetting::Kind::None, ""}, ""};
  if (isUuidText(argument)) return {VendorIdSetting{VendorIdSetting::Kind::Explicit, uppercase(argument)}, ""};
  return {std::nullopt,
          "expected a UUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX) or none, got \"" + std::string(argument) + "\""};
}

}  // namespace quorin
