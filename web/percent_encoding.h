#pragma once

// The URL Standard's percent-encode sets and percent-decoding. Pure
// functions; any thread.

#include <string>
#include <string_view>

namespace quorin::web {

// Each set holds the one before it (except kFragment and kQuery, which both
// extend kC0Control), as the standard builds them. Every set holds the C0
// controls and every code point above U+007E.
enum class PercentEncodeSet {
  kC0Control,
  kFragment,      // C0 control, space " < > `
  kQuery,         // C0 control, space " # < >
  kSpecialQuery,  // query and '
  kPath,          // query and ? ` { }
  kUserinfo,      // path and / : ; = @ [ \ ] ^ |
  kComponent,     // userinfo and $ % & + ,
  kFormUrlencoded // component and ! ' ( ) ~
};

// True when the byte (an ASCII code point, or any byte of a UTF-8 sequence
// for a code point above U+007F) is in `set`.
bool inPercentEncodeSet(unsigned char byte, PercentEncodeSet set);

// Appends `utf8` with every byte in `set` written as %XX (upper-case hex).
// Encoding the bytes of a code point's UTF-8 form one by one is the same as
// the standard's "UTF-8 percent-encode" of the code point.
void appendPercentEncoded(std::string& out, std::string_view utf8, PercentEncodeSet set);
std::string percentEncode(std::string_view utf8, PercentEncodeSet set);

// Percent-decodes bytes: each %XX with two hex digits becomes that byte;
// anything else (a lone %, %G1) stays as it is. The result may not be UTF-8.
std::string percentDecode(std::string_view bytes);

}  // namespace quorin::web
