// The file-backed development keychain.
//
// The file is one JSON object: {"items": [item, ...]} where each item is
// {"class": "genp", "svce": service, "acct": account, "pdmn": accessibility,
//  "v_Data": base64 of the value data}. Items keep the order of their adds.

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include <boost/json.hpp>

#include "base/base64.h"
#include "base/json.h"
#include "platform/device/keychain.h"
#include "platform/device/keychain_item_list.h"
#include "platform/files/file_system.h"

namespace quorin {
namespace {

using keychain_internal::ItemList;
using keychain_internal::KeychainItem;

std::string encodeValueData(const KeychainBytes& bytes) {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Earlier builds read "v_Data" with OpenSSL's EVP_DecodeBlock behind a length
// check; files they accepted stay readable, with the same bytes, and files
// they refused stay refused: the text's length is a multiple of four; spaces
// and tabs at its start are ignored, and so, as long as three characters are
// left, are spaces, tabs, line ends and '-' at its end; what is left is whole
// groups of the alphabet and '=', each '=' read as six zero bits; each of the
// text's last two characters that is '=' drops one byte from the end. What
// encodeValueData writes is in this set and reads back as itself.
std::optional<KeychainBytes> decodeValueData(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string_view groups = text;
  while (!groups.empty() && (groups.front() == ' ' || groups.front() == '\t')) groups.remove_prefix(1);
  while (groups.size() > 3 && std::string_view(" \t\r\n-").find(groups.back()) != std::string_view::npos) {
    groups.remove_suffix(1);
  }
  std::string digits(groups);
  for (char& c : digits) {
    if (c == '=') {
      c = 'A';  // six zero bits
    } else if (!isBase64Character(c)) {
      return std::nullopt;
    }
  }
  std::optional<std::string> bytes = base64DecodeStrict(digits);
  if (!bytes) return std::nullopt;
  size_t dropped = 0;
  if (text.size() >= 1 && text[text.size() - 1] == '=') ++dropped;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++dropped;
  // Only a text of spaces and tabs leaves no groups, and it ends in neither
  // (the bound only tells the compiler so).
  bytes->resize(bytes->size() - std::min(dropped, bytes->size()));
  return KeychainBytes(bytes->begin(), bytes->end());
}

// The member `key` of `object` when it is a string.
std::optional<std::string> stringMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Nothing on failure: the file is not in the keychain's form.
std::optional<std::vector<KeychainItem>> decodeItems(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value root = parseExternalJson(text, ec);
  if (ec || !root.is_object()) return std::nullopt;
  const boost::json::value* items = root.get_object().if_contains("items");
  if (items == nullptr || !items->is_array()) return std::nullopt;
  std::vector<KeychainItem> decoded;
  for (const boost::json::value& entry : items->get_array()) {
    if (!entry.is_object()) return std::nullopt;
    const boost::json::object& object = entry.get_object();
    auto itemClass = stringMember(object, kSecClass);
    auto service = stringMember(object, kSecAttrService);
    auto account = stringMember(object, kSecAttrAccount);
    auto accessible = stringMember(object, kSecAttrAccessible);
    auto data = stringMember(object, kSecValueData);
    if (!itemClass || !service || !account || !accessible || !data) return std::nullopt;
    auto bytes = decodeValueData(*data);
    if (!bytes) return std::nullopt;
    decoded.push_back({*itemClass, *service, *account, *accessible, std::move(*bytes)});
  }
  return decoded;
}

std::string encodeItems(const std::vector<KeychainItem>& items) {
  boost::json::array array;
  for (const KeychainItem& item : items) {
    array.push_back(boost::json::object{
        {kSecClass, item.itemClass},
        {kSecAttrService, item.service},
        {kSecAttrAccount, item.account},
        {kSecAttrAccessible, item.accessible},
        {kSecValueData, encodeValueData(item.data)},
    });
  }
  return boost::json::serialize(boost::json::object{{"items", std::move(array)}});
}

class FileKeychain final : public Keychain {
 public:
  FileKeychain(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)), lockPath_(path_ + ".lock") {}

  int copyMatching(const KeychainAttributes& query, KeychainAttributes* result) override {
    // No lock: the file is replaced whole, so a reader sees one version.
    ItemList items;
    if (int status = load(items); status != kSecSuccess) return status;
    return items.copyMatching(query, result);
  }

  int add(const KeychainAttributes& attributes) override {
    return change([&](ItemList& items) { return items.add(attributes); });
  }

  int update(const KeychainAttributes& query, const KeychainAttributes& changes) override {
    return change([&](ItemList& items) { return items.update(query, changes, nullptr); });
  }

  int remove(const KeychainAttributes& query) override {
    return change([&](ItemList& items) { return items.remove(query, nullptr); });
  }

 private:
  int load(ItemList& items) {
    Result<std::optional<std::string>> text = fs_.readFile(path_);
    if (!text) return kSecIO;
    if (!text.value()) {
      items = ItemList();
      return kSecSuccess;
    }
    auto decoded = decodeItems(*text.value());
    if (!decoded) return kSecDecode;
    items = ItemList(std::move(*decoded));
    return kSecSuccess;
  }

  // Read-modify-write under the file lock; the file is written only when the
  // call succeeds.
  template <typename Operation>
  int change(Operation operation) {
    if (!fs_.createDirectories(std::filesystem::path(path_).parent_path().string(), 0700).ok()) return kSecIO;
    // O_NOFOLLOW: a lock file that is a link must not create a file at its target.
    Result<int> lockFd = fs_.open(lockPath_, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (!lockFd) return kSecIO;
    int status = kSecIO;
    if (fs_.lockExclusive(lockFd.value()).ok()) {
      ItemList items;
      status = load(items);
      if (status == kSecSuccess) status = operation(items);
      if (status == kSecSuccess && !fs_.writeFileAtomically(path_, encodeItems(items.items()), 0600).ok()) {
        status = kSecIO;
      }
    }
    // Closing the descriptor releases the lock.
    (void)fs_.close(lockFd.value());
    return status;
  }

  FileSystem& fs_;
  const std::string path_;
  const std::string lockPath_;
};

}  // namespace

std::unique_ptr<Keychain> newFileKeychain(FileSystem& fs, std::string keychainPath) {
  return std::make_unique<FileKeychain>(fs, std::move(keychainPath));
}

}  // namespace quorin
