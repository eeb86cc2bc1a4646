// The file keychain's file: a lookup either finds, finds nothing or reports
// the file undecodable; when the file decodes, an added item is then found
// with its bytes, and the rewritten file decodes again.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_file_system.h"
#include "platform/device/keychain.h"

using namespace quorin;

namespace {

constexpr const char* kPath = "/c/Library/keychain.json";

KeychainAttributes itemQuery(std::string_view service) {
  KeychainAttributes query;
  query.set(kSecClass, std::string(kSecClassGenericPassword));
  query.set(kSecAttrService, std::string(service));
  query.set(kSecAttrAccount, std::string("fuzz"));
  return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::MemoryFileSystem fs;
  std::string_view text = fuzzing::bytesOf(data, size);
  fs.putFile(kPath, std::string(text));
  std::unique_ptr<Keychain> keychain = newFileKeychain(fs, kPath);

  KeychainAttributes anyItem;
  anyItem.set(kSecClass, std::string(kSecClassGenericPassword));
  anyItem.set(kSecReturnData, true);
  anyItem.set(kSecReturnAttributes, true);
  KeychainAttributes found;
  int status = keychain->copyMatching(anyItem, &found);
  QUORIN_FUZZ_CHECK(status == kSecSuccess || status == kSecItemNotFound || status == kSecDecode);
  if (status == kSecDecode) {
    // An undecodable file is never replaced.
    KeychainAttributes item = itemQuery("s");
    item.set(kSecValueData, keychainBytesFromText("v"));
    QUORIN_FUZZ_CHECK(keychain->add(item) == kSecDecode);
    QUORIN_FUZZ_CHECK(fs.file(kPath) != nullptr && *fs.file(kPath) == text);
    return 0;
  }

  // An item whose service is the input's first bytes: new unless the file
  // holds it already.
  std::string service(text.substr(0, 16));
  KeychainAttributes item = itemQuery(service);
  KeychainBytes bytes(text.begin(), text.end());
  item.set(kSecValueData, bytes);
  int added = keychain->add(item);
  QUORIN_FUZZ_CHECK(added == kSecSuccess || added == kSecDuplicateItem);
  if (added != kSecSuccess) return 0;
  KeychainAttributes query = itemQuery(service);
  query.set(kSecReturnData, true);
  KeychainAttributes result;
  QUORIN_FUZZ_CHECK(newFileKeychain(fs, kPath)->copyMatching(query, &result) == kSecSuccess);
  QUORIN_FUZZ_CHECK(result.bytes(kSecValueData) == bytes);
  return 0;
}
