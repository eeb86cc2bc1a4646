// The store's deep merge: two JSON texts split at the first NUL byte, the
// stored object and the given one. The merged object holds every member of
// the given one, keeps what it does not name, and the text the store writes
// for it reads back as the same object.

#include <cstddef>
#include <cstdint>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "modules/key_value_store/kv_store.h"
#include "modules/key_value_store/kv_store_format.h"

using namespace quorin;

namespace {

// Equal as the store writes them: a number beyond the double's range reads
// as an infinity, which the writer writes as null.
bool sameAsWritten(const boost::json::value& a, const boost::json::value& b) {
  return kvformat::toJson(a) == kvformat::toJson(b);
}

// `merged` is `current` with `given` merged in.
void checkMerged(const boost::json::object& merged, const boost::json::object& current,
                 const boost::json::object& given) {
  for (const auto& member : given) {
    const boost::json::value* result = merged.if_contains(member.key());
    QUORIN_FUZZ_CHECK(result != nullptr);
    const boost::json::value* before = current.if_contains(member.key());
    if (member.value().is_object() && before != nullptr && before->is_object()) {
      QUORIN_FUZZ_CHECK(result->is_object());
      checkMerged(result->get_object(), before->get_object(), member.value().get_object());
    } else {
      QUORIN_FUZZ_CHECK(sameAsWritten(*result, member.value()));
    }
  }
  for (const auto& member : current) {
    if (given.contains(member.key())) continue;
    const boost::json::value* result = merged.if_contains(member.key());
    QUORIN_FUZZ_CHECK(result != nullptr && sameAsWritten(*result, member.value()));
  }
  for (const auto& member : merged) {
    QUORIN_FUZZ_CHECK(current.contains(member.key()) || given.contains(member.key()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::bytesOf(data, size);
  size_t split = text.find('\0');
  if (split == std::string_view::npos) return 0;
  Result<boost::json::value> current = kvformat::parseJson(text.substr(0, split));
  Result<boost::json::value> given = kvformat::parseJson(text.substr(split + 1));
  if (!current.ok() || !given.ok() || !current.value().is_object() || !given.value().is_object()) return 0;

  boost::json::object merged = current.value().get_object();
  mergeJsonObject(merged, given.value().get_object());
  checkMerged(merged, current.value().get_object(), given.value().get_object());

  // The written text is the value the script reads back: parsed and written
  // again it is the same text (numbers may change kind, -0 to 0, a
  // non-finite one to null, on the first writing only).
  std::string written = kvformat::toJson(merged);
  QUORIN_FUZZ_CHECK(isValidUtf8(written));
  Result<boost::json::value> reread = kvformat::parseJson(written);
  QUORIN_FUZZ_CHECK(reread.ok() && reread.value().is_object());
  QUORIN_FUZZ_CHECK(kvformat::toJson(reread.value()) == written);
  return 0;
}
