#include "web/url_parser.h"

#include <cstddef>

#include "web/percent_encoding.h"
#include "base/utf8.h"

// The basic URL parser: the URL Standard's state machine, state by state
// and in its words where that helps to check it against the standard. The
// input is decoded into code points once; the buffer and the components are
// built as UTF-8 (percent-encoded, so ASCII, except the host's buffer,
// which the host parser decodes).

namespace quorin::web {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

using State = UrlParserState;

bool isAsciiAlpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t asciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAsciiAlpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) { return isWindowsDriveLetter(s) && s[1] == ':'; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool isSingleDotSegment(std::string_view s) { return s == "." || equalsIgnoringAsciiCase(s, "%2e"); }
bool isDoubleDotSegment(std::string_view s) {
  return s == ".." || equalsIgnoringAsciiCase(s, ".%2e") || equalsIgnoringAsciiCase(s, "%2e.") ||
         equalsIgnoringAsciiCase(s, "%2e%2e");
}

void appendEncoded(std::string& out, char32_t c, PercentEncodeSet set) {
  if (c < 0x80) {
    const char ch = static_cast<char>(c);
    appendPercentEncoded(out, std::string_view(&ch, 1), set);
    return;
  }
  std::string utf8;
  appendUtf8(utf8, c);
  appendPercentEncoded(out, utf8, set);
}

class Parser {
 public:
  Parser(std::u32string input, const Url* base, Url& url, std::optional<State> stateOverride)
      : input_(std::move(input)), base_(base), url_(url), stateOverride_(stateOverride),
        state_(stateOverride.value_or(State::kSchemeStart)) {}

  // False on failure. A "return" of the standard (the end of a state
  // override's work) is a success.
  bool run();

 private:
  enum class Outcome { kContinue, kReturn, kFailure };

  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < input_.size() ? input_[static_cast<size_t>(i)] : kEof;
  }
  // The code points after the current one start with `c`.
  bool remainingStartsWith(char32_t c) const { return at(pointer_ + 1) == c; }
  // The code points from the current one start with a Windows drive letter.
  bool startsWithWindowsDriveLetter() const {
    const char32_t first = at(pointer_);
    const char32_t second = at(pointer_ + 1);
    if (!isAsciiAlpha(first) || (second != ':' && second != '|')) return false;
    const char32_t third = at(pointer_ + 2);
    return third == kEof || third == '/' || third == '\\' || third == '?' || third == '#';
  }
  bool special() const { return url_.isSpecial(); }
  // '?' starts the query, '#' the fragment (each empty so far); true when
  // `c` was one of them.
  bool beginQueryOrFragment(char32_t c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::kQuery;
      return true;
    }
    if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
      return true;
    }
    return false;
  }
  void bufferAppend(char32_t c) { appendUtf8(buffer_, c); }

  Outcome step(char32_t c);
  Outcome schemeStart(char32_t c);
  Outcome scheme(char32_t c);
  Outcome noScheme(char32_t c);
  Outcome relative(char32_t c);
  Outcome authority(char32_t c);
  Outcome host(char32_t c);
  Outcome port(char32_t c);
  Outcome file(char32_t c);
  Outcome fileSlash(char32_t c);
  Outcome fileHost(char32_t c);
  Outcome pathStart(char32_t c);
  Outcome path(char32_t c);

  const std::u32string input_;
  const Url* const base_;
  Url& url_;
  const std::optional<State> stateOverride_;
  State state_;
  std::string buffer_;
  bool atSignSeen_ = false;
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

bool Parser::run() {
  for (;;) {
    const char32_t c = at(pointer_);
    switch (step(c)) {
      case Outcome::kFailure:
        return false;
      case Outcome::kReturn:
        return true;
      case Outcome::kContinue:
        break;
    }
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return true;
    ++pointer_;
  }
}

Parser::Outcome Parser::step(char32_t c) {
  switch (state_) {
    case State::kSchemeStart:
      return schemeStart(c);
    case State::kScheme:
      return scheme(c);
    case State::kNoScheme:
      return noScheme(c);
    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && remainingStartsWith('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return Outcome::kContinue;
    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return Outcome::kContinue;
    case State::kRelative:
      return relative(c);
    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        state_ = State::kPath;
        --pointer_;
      }
      return Outcome::kContinue;
    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && remainingStartsWith('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return Outcome::kContinue;
    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return Outcome::kContinue;
    case State::kAuthority:
      return authority(c);
    case State::kHost:
    case State::kHostname:
      return host(c);
    case State::kPort:
      return port(c);
    case State::kFile:
      return file(c);
    case State::kFileSlash:
      return fileSlash(c);
    case State::kFileHost:
      return fileHost(c);
    case State::kPathStart:
      return pathStart(c);
    case State::kPath:
      return path(c);
    case State::kOpaquePath:
      if (!beginQueryOrFragment(c) && c != kEof) {
        appendEncoded(url_.opaquePath, c, PercentEncodeSet::kC0Control);
      }
      return Outcome::kContinue;
    case State::kQuery:
      if ((!stateOverride_ && c == '#') || c == kEof) {
        if (c == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        }
      } else {
        appendEncoded(*url_.query, c, special() ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
      }
      return Outcome::kContinue;
    case State::kFragment:
      if (c != kEof) appendEncoded(*url_.fragment, c, PercentEncodeSet::kFragment);
      return Outcome::kContinue;
  }
  return Outcome::kFailure;
}

Parser::Outcome Parser::schemeStart(char32_t c) {
  if (isAsciiAlpha(c)) {
    buffer_.push_back(static_cast<char>(asciiLower(c)));
    state_ = State::kScheme;
  } else if (!stateOverride_) {
    state_ = State::kNoScheme;
    --pointer_;
  } else {
    return Outcome::kFailure;
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::scheme(char32_t c) {
  if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(static_cast<char>(asciiLower(c)));
    return Outcome::kContinue;
  }
  if (c == ':') {
    if (stateOverride_) {
      if (special() != isSpecialScheme(buffer_)) return Outcome::kReturn;
      if ((url_.includesCredentials() || url_.port) && buffer_ == "file") return Outcome::kReturn;
      if (url_.scheme == "file" && url_.host && url_.host->kind == HostKind::kEmpty) return Outcome::kReturn;
    }
    url_.scheme = std::move(buffer_);
    if (stateOverride_) {
      if (url_.port && url_.port == defaultPort(url_.scheme)) url_.port.reset();
      return Outcome::kReturn;
    }
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (remainingStartsWith('/')) {
      state_ = State::kPathOrAuthority;
      ++pointer_;
    } else {
      url_.hasOpaquePath = true;
      url_.opaquePath.clear();
      state_ = State::kOpaquePath;
    }
    return Outcome::kContinue;
  }
  if (!stateOverride_) {
    buffer_.clear();
    state_ = State::kNoScheme;
    pointer_ = -1;
    return Outcome::kContinue;
  }
  return Outcome::kFailure;
}

Parser::Outcome Parser::noScheme(char32_t c) {
  if (!base_ || (base_->hasOpaquePath && c != '#')) return Outcome::kFailure;
  if (base_->hasOpaquePath && c == '#') {
    url_.scheme = base_->scheme;
    url_.hasOpaquePath = true;
    url_.opaquePath = base_->opaquePath;
    url_.query = base_->query;
    url_.fragment = "";
    state_ = State::kFragment;
  } else {
    state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
    --pointer_;
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::relative(char32_t c) {
  url_.scheme = base_->scheme;
  if (c == '/' || (special() && c == '\\')) {
    state_ = State::kRelativeSlash;
    return Outcome::kContinue;
  }
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host = base_->host;
  url_.port = base_->port;
  url_.pathSegments = base_->pathSegments;
  url_.query = base_->query;
  if (!beginQueryOrFragment(c) && c != kEof) {
    url_.query.reset();
    shortenPath(url_);
    state_ = State::kPath;
    --pointer_;
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::authority(char32_t c) {
  if (c == '@') {
    if (atSignSeen_) buffer_.insert(0, "%40");
    atSignSeen_ = true;
    for (char ch : buffer_) {
      if (ch == ':' && !passwordTokenSeen_) {
        passwordTokenSeen_ = true;
        continue;
      }
      appendPercentEncoded(passwordTokenSeen_ ? url_.password : url_.username, std::string_view(&ch, 1),
                           PercentEncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (atSignSeen_ && buffer_.empty()) return Outcome::kFailure;
    // Back to the start of the buffer: the host begins there.
    std::ptrdiff_t codePoints = 0;
    for (char ch : buffer_) codePoints += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    pointer_ -= codePoints + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    bufferAppend(c);
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::host(char32_t c) {
  if (stateOverride_ && url_.scheme == "file") {
    --pointer_;
    state_ = State::kFileHost;
  } else if (c == ':' && !insideBrackets_) {
    if (buffer_.empty()) return Outcome::kFailure;
    if (stateOverride_ == State::kHostname) return Outcome::kReturn;
    auto parsed = parseHost(buffer_, !special());
    if (!parsed) return Outcome::kFailure;
    url_.host = std::move(parsed);
    buffer_.clear();
    state_ = State::kPort;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    --pointer_;
    if (special() && buffer_.empty()) return Outcome::kFailure;
    if (stateOverride_ && buffer_.empty() && (url_.includesCredentials() || url_.port)) return Outcome::kReturn;
    auto parsed = parseHost(buffer_, !special());
    if (!parsed) return Outcome::kFailure;
    url_.host = std::move(parsed);
    buffer_.clear();
    state_ = State::kPathStart;
    if (stateOverride_) return Outcome::kReturn;
  } else {
    if (c == '[') insideBrackets_ = true;
    if (c == ']') insideBrackets_ = false;
    bufferAppend(c);
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::port(char32_t c) {
  if (isAsciiDigit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return Outcome::kContinue;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || stateOverride_) {
    if (!buffer_.empty()) {
      uint32_t value = 0;
      for (char digit : buffer_) {
        value = value * 10 + static_cast<uint32_t>(digit - '0');
        if (value > 65535) return Outcome::kFailure;
      }
      const auto number = static_cast<uint16_t>(value);
      if (defaultPort(url_.scheme) == number) {
        url_.port.reset();
      } else {
        url_.port = number;
      }
      buffer_.clear();
      if (stateOverride_) return Outcome::kReturn;
    }
    if (stateOverride_) return Outcome::kFailure;
    state_ = State::kPathStart;
    --pointer_;
    return Outcome::kContinue;
  }
  return Outcome::kFailure;
}

Parser::Outcome Parser::file(char32_t c) {
  url_.scheme = "file";
  url_.host = Host{HostKind::kEmpty, ""};
  if (c == '/' || c == '\\') {
    state_ = State::kFileSlash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.pathSegments = base_->pathSegments;
    url_.query = base_->query;
    if (!beginQueryOrFragment(c) && c != kEof) {
      url_.query.reset();
      if (!startsWithWindowsDriveLetter()) {
        shortenPath(url_);
      } else {
        url_.pathSegments.clear();
      }
      state_ = State::kPath;
      --pointer_;
    }
  } else {
    state_ = State::kPath;
    --pointer_;
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::fileSlash(char32_t c) {
  if (c == '/' || c == '\\') {
    state_ = State::kFileHost;
    return Outcome::kContinue;
  }
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    if (!startsWithWindowsDriveLetter() && !base_->pathSegments.empty() &&
        isNormalizedWindowsDriveLetter(base_->pathSegments[0])) {
      url_.pathSegments.push_back(base_->pathSegments[0]);
    }
  }
  state_ = State::kPath;
  --pointer_;
  return Outcome::kContinue;
}

Parser::Outcome Parser::fileHost(char32_t c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    bufferAppend(c);
    return Outcome::kContinue;
  }
  --pointer_;
  if (!stateOverride_ && isWindowsDriveLetter(buffer_)) {
    // The buffer is kept: it is the path's first segment.
    state_ = State::kPath;
  } else if (buffer_.empty()) {
    url_.host = Host{HostKind::kEmpty, ""};
    if (stateOverride_) return Outcome::kReturn;
    state_ = State::kPathStart;
  } else {
    auto parsed = parseHost(buffer_, !special());
    if (!parsed) return Outcome::kFailure;
    if (parsed->kind == HostKind::kDomain && parsed->serialized == "localhost") *parsed = Host{HostKind::kEmpty, ""};
    url_.host = std::move(parsed);
    if (stateOverride_) return Outcome::kReturn;
    buffer_.clear();
    state_ = State::kPathStart;
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::pathStart(char32_t c) {
  if (special()) {
    state_ = State::kPath;
    if (c != '/' && c != '\\') --pointer_;
  } else if (!stateOverride_ && (c == '?' || c == '#')) {
    beginQueryOrFragment(c);
  } else if (c != kEof) {
    state_ = State::kPath;
    if (c != '/') --pointer_;
  } else if (stateOverride_ && !url_.host) {
    url_.pathSegments.emplace_back();
  }
  return Outcome::kContinue;
}

Parser::Outcome Parser::path(char32_t c) {
  const bool slash = c == '/' || (special() && c == '\\');
  if (!(c == kEof || slash || (!stateOverride_ && (c == '?' || c == '#')))) {
    appendEncoded(buffer_, c, PercentEncodeSet::kPath);
    return Outcome::kContinue;
  }
  if (isDoubleDotSegment(buffer_)) {
    shortenPath(url_);
    if (!slash) url_.pathSegments.emplace_back();
  } else if (isSingleDotSegment(buffer_)) {
    if (!slash) url_.pathSegments.emplace_back();
  } else {
    if (url_.scheme == "file" && url_.pathSegments.empty() && isWindowsDriveLetter(buffer_)) buffer_[1] = ':';
    url_.pathSegments.push_back(std::move(buffer_));
  }
  buffer_.clear();
  beginQueryOrFragment(c);
  return Outcome::kContinue;
}

// Decodes the input and applies the standard's first steps: strip leading
// and trailing C0 controls and spaces (for a new URL only), remove every
// tab and newline.
std::u32string preprocess(std::string_view input, bool strip) {
  std::u32string codePoints = decodeUtf8Lossy(input);
  size_t begin = 0;
  size_t end = codePoints.size();
  if (strip) {
    while (begin < end && codePoints[begin] <= 0x20) ++begin;
    while (end > begin && codePoints[end - 1] <= 0x20) --end;
  }
  std::u32string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char32_t c = codePoints[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

void shortenPath(Url& url) {
  auto& path = url.pathSegments;
  if (url.scheme == "file" && path.size() == 1 && isNormalizedWindowsDriveLetter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

bool parseWithStateOverride(Url& url, std::string_view input, UrlParserState stateOverride) {
  return Parser(preprocess(input, false), nullptr, url, stateOverride).run();
}

std::optional<Url> parseUrl(std::string_view input, const Url* base) {
  Url url;
  if (!Parser(preprocess(input, true), base, url, std::nullopt).run()) return std::nullopt;
  return url;
}

}  // namespace quorin::web
