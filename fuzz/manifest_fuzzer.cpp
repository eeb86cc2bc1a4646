// The manifest reader, differential: wherever the fast path for a manifest as
// the store writes it gives a value, the general path must give the same one,
// and the general path reads whatever the JSON parser reads as it does; the
// store's table, read by the same fast path, holds the same members in the
// same order; and whatever either reads, the writer's text (always UTF-8)
// reads back the same.

#include <cstddef>
#include <cstdint>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "modules/key_value_store/kv_store_format.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::bytesOf(data, size);
  // The store checks the encoding before it parses (parseManifest's
  // precondition); the general parser refuses what is not UTF-8.
  if (!isValidUtf8(text)) return 0;
  std::optional<boost::json::value> fast = kvformat::readManifestAsWritten(text);
  Result<boost::json::value> general = kvformat::parseManifestJson(text);
  // The general path reads what the JSON parser reads, the same way; it
  // reads more only where lone surrogate escapes are.
  Result<boost::json::value> strict = kvformat::parseJson(text);
  if (strict.ok()) {
    QUORIN_FUZZ_CHECK(general.ok());
    QUORIN_FUZZ_CHECK(kvformat::toJson(strict.value()) == kvformat::toJson(general.value()));
  }
  if (fast) {
    QUORIN_FUZZ_CHECK(general.ok());
    QUORIN_FUZZ_CHECK(*fast == general.value());
  }
  std::optional<ManifestTable> table = kvformat::readManifestTableAsWritten(text);
  QUORIN_FUZZ_CHECK(table.has_value() == fast.has_value());
  if (table) {
    QUORIN_FUZZ_CHECK(*table == fast->get_object());
    // Written from the table, it is the text the object gives.
    kvformat::JsonText fromTable;
    kvformat::JsonText fromObject;
    kvformat::serializeManifest(*table, fromTable);
    kvformat::serializeManifest(fast->get_object(), fromObject);
    QUORIN_FUZZ_CHECK(fromTable.view() == fromObject.view());
  }
  Result<boost::json::value> manifest = kvformat::parseManifest(text);
  QUORIN_FUZZ_CHECK(manifest.ok() == general.ok());
  if (!manifest.ok()) return 0;
  // Compared as written: a number beyond the double's range reads as an
  // infinity, which the writer writes as null.
  QUORIN_FUZZ_CHECK(kvformat::toJson(manifest.value()) == kvformat::toJson(general.value()));
  if (!manifest.value().is_object()) return 0;

  // Members other than strings and null are not a manifest's; the writer
  // takes what the store keeps.
  for (const auto& member : manifest.value().get_object()) {
    if (!member.value().is_string() && !member.value().is_null()) return 0;
  }
  kvformat::JsonText written;
  kvformat::serializeManifest(manifest.value().get_object(), written);
  QUORIN_FUZZ_CHECK(isValidUtf8(written.view()));
  Result<boost::json::value> reread = kvformat::parseManifest(written.view());
  QUORIN_FUZZ_CHECK(reread.ok());
  // A repeated key was read once (the last one wins).
  QUORIN_FUZZ_CHECK(reread.value() == manifest.value());
  return 0;
}
