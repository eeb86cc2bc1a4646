// The device's identifier sources: the vendor identifier and random UUIDs.

#include "platform/device/device_identifiers.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/hex.h"

namespace quorin {
namespace {

using UuidBytes = std::array<unsigned char, 16>;

// Marks 16 bytes as an RFC 4122 version-4 UUID.
void markVersion4(UuidBytes& bytes) {
  // Byte 6's high nibble becomes 4, the version, and byte 8's top two bits become 10, the variant:
  // 0x3F becomes 0x4F and 0xFF becomes 0xBF. This is why text[14] is '4' and text[19] is one of 8,
  // 9, A or B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

// The canonical text: upper-case hexadecimal in groups of 8-4-4-4-12.
std::string uuidText(const UuidBytes& bytes) {
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives 8-4-4-4-12 digits and 36 characters in
    // all, the size reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(hexDigit(bytes[i] >> 4, HexCase::kUpper));
    text.push_back(hexDigit(bytes[i] & 0x0F, HexCase::kUpper));
  }
  return text;
}

std::string toUpper(std::string_view text) {
  std::string upper(text);
  // The cast through unsigned char keeps toupper away from negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string trimmedText(const std::string& text) {
  const char* kSpace = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(kSpace);
  // For example "  abc \r\n" has first 2 and last 4, giving "abc".
  return text.substr(first, last - first + 1);
}

// The trimmed machine id, or nothing when the file is missing, unreadable or empty.
std::optional<std::string> readMachineId(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  // A failed read, or text that is only whitespace, gives no machine id.
  if (in.bad()) return std::nullopt;
  std::string id = trimmedText(contents.str());
  if (id.empty()) return std::nullopt;
  return id;
}

// All of the bundle identifier but its last dot-separated component.
std::string vendorPart(const std::string& bundleIdentifier) {
  // "com.acme.app" gives "com.acme"; "com" has no dot and is kept whole.
  size_t dot = bundleIdentifier.rfind('.');
  return dot == std::string::npos ? bundleIdentifier : bundleIdentifier.substr(0, dot);
}

std::optional<std::string> derivedVendorIdentifier(const std::string& machineId, const std::string& bundleIdentifier) {
  std::string vendor = vendorPart(bundleIdentifier);
  unsigned char vendorDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(vendor.data()), vendor.size(), vendorDigest);
  // The machine id is the key, so the result reveals nothing of it.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  // Only the first 16 of the 32 vendor digest bytes are the HMAC's message, and only the first 16
  // MAC bytes become the UUID. A failed HMAC or a MAC shorter than 16 bytes gives no identifier.
  if (HMAC(EVP_sha256(), machineId.data(), static_cast<int>(machineId.size()), vendorDigest, 16, mac, &macLength) ==
          nullptr ||
      macLength < 16) {
    return std::nullopt;
  }
  UuidBytes bytes;
  std::copy(mac, mac + 16, bytes.begin());
  markVersion4(bytes);
  return uuidText(bytes);
}

bool fillRandom(UuidBytes& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop fills on from where it stopped. It
    // retries on EINTR and stops on any other error.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<size_t>(got);
  }
  // Only a complete fill counts; otherwise RAND_bytes refills all 16 bytes.
  if (filled == bytes.size()) return true;
  // The second source, for kernels without getrandom.
  return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

class SystemDeviceIdentifiers final : public DeviceIdentifiers {
 public:
  explicit SystemDeviceIdentifiers(std::optional<std::string> vendorIdentifier)
      : vendorIdentifier_(std::move(vendorIdentifier)) {}

  std::optional<std::string> identifierForVendor() override { return vendorIdentifier_; }

  std::string newRandomUUID() override {
    UuidBytes bytes{};
    if (!fillRandom(bytes)) std::abort();  // no source of randomness at all: nothing sound to hand out
    markVersion4(bytes);
    return uuidText(bytes);
  }

 private:
  const std::optional<std::string> vendorIdentifier_;
};

}  // namespace

std::unique_ptr<DeviceIdentifiers> newDeviceIdentifiers(VendorIdSetting setting, std::string bundleIdentifier,
                                                         std::string machineIdPath) {
  std::optional<std::string> vendorIdentifier;
  // Derived reads the machine id now, once; if the file gives none, the identifier stays absent.
  // None leaves it absent, and Explicit takes the parsed text upper-cased.
  switch (setting.kind) {
    case VendorIdSetting::Kind::Derived:
      if (auto machineId = readMachineId(machineIdPath)) {
        vendorIdentifier = derivedVendorIdentifier(*machineId, bundleIdentifier);
      }
      break;
    case VendorIdSetting::Kind::None:
      break;
    case VendorIdSetting::Kind::Explicit:
      vendorIdentifier = toUpper(setting.uuid);
      break;
  }
  return std::make_unique<SystemDeviceIdentifiers>(std::move(vendorIdentifier));
}

}  // namespace quorin
