#pragma once

// The URL Standard's host parser and serializer: domains (through UTS 46
// processing in libidn2), IPv4 addresses in all their number forms, IPv6
// addresses, opaque hosts of non-special URLs, and the empty host. Pure
// functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::web {

enum class HostKind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

// A parsed host, kept as its serialization: a domain in ASCII lower case,
// an IPv4 address as four decimal numbers, an IPv6 address compressed and
// in brackets, an opaque host percent-encoded, or "" for the empty host.
struct Host {
  HostKind kind = HostKind::kEmpty;
  std::string serialized;

  bool operator==(const Host&) const = default;
};

// The host parser. `input` is UTF-8 (the URL parser's buffer: not yet
// percent-decoded). `isOpaque` is true for a URL whose scheme is not
// special. Returns no host on failure: a forbidden code point, a malformed
// IP address, a domain UTS 46 rejects. An empty `input` must be handled by
// the caller (the URL parser never passes one for a special URL).
std::optional<Host> parseHost(std::string_view input, bool isOpaque);

// The standard's "domain to ASCII" with beStrict false: UTS 46 ToASCII with
// CheckHyphens off, CheckBidi and CheckJoiners on, STD3 rules off,
// non-transitional processing, no DNS length limits. `domain` is UTF-8.
// Returns no text on failure.
//
// libidn2 does the mapping, normalization and validity checks, label by
// label. Where it is stricter than these flags (it checks hyphens and
// label lengths in labels that need Punycode, and it applies IDNA2008's
// validity, which leaves out some code points UTS 46 accepts, such as
// symbols and emoji), the stricter answer stands. Labels that are ASCII and
// do not start with "xn--" are only lower-cased, as the standard allows.
std::optional<std::string> domainToAscii(std::string_view domain);

// The IPv4 address of a host that "ends in a number", or no value when the
// text is not a valid IPv4 address in any of its forms.
std::optional<uint32_t> parseIpv4(std::string_view input);

// True when the last label (ignoring one trailing empty label) is a number
// in decimal or "0x" hex form: such a host must parse as IPv4.
bool endsInANumber(std::string_view input);

}  // namespace quorin::web
