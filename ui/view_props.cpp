/*
 * Parses a view's JSON props into a ViewProps. parseViewProps walks the members once and
 * dispatches each name to a PropParser check of type, finiteness and range. Shorthand and per-side
 * values are collected apart and folded after the walk. Null members keep the default and unknown
 * names are ignored. The first error stops the walk and comes back as a uiError of "name: what".
 * The colour parser over GDK, the transform list composer and Transform2D's inversion also live
 * here.
 */
#include "ui/view_props.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include <boost/json/serialize.hpp>

namespace quorin::ui {
namespace {

namespace json = boost::json;
using layout::Length;

// The longest text of a value an error message quotes.
constexpr size_t kQuotedValueChars = 40;
// Colour texts longer than this are not handed to the parser.
constexpr size_t kMaxColorChars = 256;
// The upper bound parseViewProps gives fontSize.
constexpr double kMaxFontSize = 10000;

// The value as an error message shows it: its JSON, cut short.
std::string quoted(const json::value& value) {
  // Serializing shows the value as JSON, so strings keep their quotes and objects their braces in
  // the message.
  std::string text = json::serialize(value);
  if (text.size() > kQuotedValueChars) {
    size_t cut = kQuotedValueChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    text = text.substr(0, cut) + "…";
  }
  return text;
}

std::optional<double> numberOf(const json::value& value) {
  // Integers of either sign and doubles are all read as double; strings, booleans and others give
  // nothing.
  if (value.is_double()) return value.get_double();
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  return std::nullopt;
}

// One prop's parse; the error, when any, is set on `error` (the first wins).
class PropParser {
 public:
  explicit PropParser(std::string_view viewClass) : viewClass_(viewClass) {}

  bool failed() const { return error_.has_value(); }
  // Only to be called once failed() is true; it dereferences the optional.
  std::string& error() { return *error_; }

  void fail(std::string_view name, const std::string& what) {
    // The first failure is kept and later ones are dropped, so the message names the first bad
    // prop met.
    if (!error_) error_ = std::string(name) + ": " + what;
  }

  std::optional<double> number(std::string_view name, const json::value& value, double min, double max) {
    std::optional<double> n = numberOf(value);
    if (!n) {
      fail(name, "not a number: " + quoted(value));
      return std::nullopt;
    }
    // Type first, then finiteness, then range, so the message names the first rule broken.
    if (!std::isfinite(*n)) {
      fail(name, "not a finite number");
      return std::nullopt;
    }
    if (*n < min || *n > max) {
      fail(name, "out of range (" + formatRange(min, max) + "): " + quoted(value));
      return std::nullopt;
    }
    return n;
  }

  // A length: points, "N%" and, where allowed, "auto".
  std::optional<Length> length(std::string_view name, const json::value& value, bool allowAuto, bool allowNegative,
                               bool allowPercent = true) {
    // With allowNegative the lower bound is the most negative double, so any finite number passes.
    double min = allowNegative ? -std::numeric_limits<double>::max() : 0;
    if (value.is_string()) {
      std::string_view text = value.get_string();
      if (allowAuto && text == "auto") return Length::autoLength();
      // "%" alone has size 1 and is refused; "50%" parses the digits "50" into percent(50).
      if (allowPercent && text.size() > 1 && text.back() == '%') {
        double n = 0;
        std::string_view digits = text.substr(0, text.size() - 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // std::from_chars also accepts spellings of infinity and NaN, hence the finiteness test;
        // end must reach the last digit, so "5x%" fails.
        if (ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(n)) {
          if (n < min) {
            fail(name, "must not be negative: " + quoted(value));
            return std::nullopt;
          }
          return Length::percent(n);
        }
      }
      // Any other string, including "auto" where it is not allowed, ends here.
      fail(name, "not a length: " + quoted(value));
      return std::nullopt;
    }
    std::optional<double> n = numberOf(value);
    if (!n) {
      fail(name, "not a length: " + quoted(value));
      return std::nullopt;
    }
    if (!std::isfinite(*n)) {
      fail(name, "not a finite number");
      return std::nullopt;
    }
    if (*n < min) {
      fail(name, "must not be negative: " + quoted(value));
      return std::nullopt;
    }
    return Length::points(*n);
  }

  template <typename E, size_t N>
  std::optional<E> oneOf(std::string_view name, const json::value& value,
                         const std::pair<std::string_view, E> (&choices)[N]) {
    if (value.is_string()) {
      // The match is exact and case-sensitive; a non-string never matches.
      for (const auto& [text, e] : choices) {
        if (value.get_string() == text) return e;
      }
    }
    std::string list;
    // The message lists every choice in table order, e.g. "not one of solid, dashed, dotted: …".
    for (const auto& choice : choices) list += (list.empty() ? "" : ", ") + std::string(choice.first);
    fail(name, "not one of " + list + ": " + quoted(value));
    return std::nullopt;
  }

  std::optional<Color> color(std::string_view name, const json::value& value) {
    // Only strings reach parseColor; a number such as 0xff0000 is refused here.
    if (!value.is_string()) {
      fail(name, "not a colour: " + quoted(value));
      return std::nullopt;
    }
    std::optional<Color> c = parseColor(value.get_string());
    if (!c) fail(name, "not a colour: " + quoted(value));
    return c;
  }

  std::optional<bool> boolean(std::string_view name, const json::value& value) {
    // Only JSON true and false count; 0, 1 and "true" are refused.
    if (value.is_bool()) return value.get_bool();
    fail(name, "not a boolean: " + quoted(value));
    return std::nullopt;
  }

  std::optional<std::string> text(std::string_view name, const json::value& value) {
    if (value.is_string()) return std::string(value.get_string());
    fail(name, "not a text: " + quoted(value));
    return std::nullopt;
  }

  std::optional<int> integer(std::string_view name, const json::value& value, double min, double max) {
    std::optional<double> n = number(name, value, min, max);
    if (!n) return std::nullopt;
    // number has already checked the range, and the bounds this file passes lie within int, so the
    // cast below cannot overflow; 1.5 fails here.
    if (std::trunc(*n) != *n) {
      fail(name, "not an integer: " + quoted(value));
      return std::nullopt;
    }
    return static_cast<int>(*n);
  }

  std::optional<double> angle(std::string_view name, const json::value& value) {
    if (value.is_string()) {
      std::string_view t = value.get_string();
      double factor = 0;
      std::string_view digits;
      // Only strings with a unit: "45deg" becomes 45 × π/180 ≈ 0.785 radians and "0.5rad" stays
      // 0.5. A bare number, "deg" alone or no unit leaves digits empty and fails.
      if (t.size() > 3 && t.ends_with("deg")) {
        factor = std::numbers::pi / 180;
        digits = t.substr(0, t.size() - 3);
      } else if (t.size() > 3 && t.ends_with("rad")) {
        factor = 1;
        digits = t.substr(0, t.size() - 3);
      }
      double n = 0;
      if (!digits.empty()) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(n)) return n * factor;
      }
    }
    fail(name, "not an angle (\"45deg\", \"0.5rad\"): " + quoted(value));
    return std::nullopt;
  }

  std::string_view viewClass() const { return viewClass_; }

 private:
  static std::string formatNumber(double n) {
    char buffer[32];
    // std::to_chars with no format writes the shortest text that reads back to the same double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
  }
  static std::string formatRange(double min, double max) {
    // A max of kAnyNumber prints as "at least min", e.g. "at least 0".
    if (max == std::numeric_limits<double>::max()) return "at least " + formatNumber(min);
    return formatNumber(min) + " to " + formatNumber(max);
  }

  std::string_view viewClass_;
  std::optional<std::string> error_;
};

// As an upper bound it means no limit, which formatRange recognises.
constexpr double kAnyNumber = std::numeric_limits<double>::max();

// Choice tables for oneOf: each pairs the JSON text with its value, and errors list them in this
// order.
constexpr std::pair<std::string_view, layout::FlexDirection> kFlexDirections[] = {
    {"row", layout::FlexDirection::Row},
    {"row-reverse", layout::FlexDirection::RowReverse},
    {"column", layout::FlexDirection::Column},
    {"column-reverse", layout::FlexDirection::ColumnReverse}};
constexpr std::pair<std::string_view, layout::FlexWrap> kFlexWraps[] = {
    {"nowrap", layout::FlexWrap::NoWrap}, {"wrap", layout::FlexWrap::Wrap}, {"wrap-reverse", layout::FlexWrap::WrapReverse}};
constexpr std::pair<std::string_view, layout::Justify> kJustifies[] = {
    {"flex-start", layout::Justify::FlexStart},       {"flex-end", layout::Justify::FlexEnd},
    {"center", layout::Justify::Center},              {"space-between", layout::Justify::SpaceBetween},
    {"space-around", layout::Justify::SpaceAround},   {"space-evenly", layout::Justify::SpaceEvenly}};
constexpr std::pair<std::string_view, layout::Align> kAligns[] = {
    {"auto", layout::Align::Auto},         {"flex-start", layout::Align::FlexStart}, {"flex-end", layout::Align::FlexEnd},
    {"center", layout::Align::Center},     {"stretch", layout::Align::Stretch},      {"baseline", layout::Align::Baseline}};
constexpr std::pair<std::string_view, layout::AlignContent> kAlignContents[] = {
    {"flex-start", layout::AlignContent::FlexStart},     {"flex-end", layout::AlignContent::FlexEnd},
    {"center", layout::AlignContent::Center},            {"space-between", layout::AlignContent::SpaceBetween},
    {"space-around", layout::AlignContent::SpaceAround}, {"space-evenly", layout::AlignContent::SpaceEvenly},
    {"stretch", layout::AlignContent::Stretch}};
constexpr std::pair<std::string_view, layout::Position> kPositions[] = {{"relative", layout::Position::Relative},
                                                                        {"absolute", layout::Position::Absolute}};
constexpr std::pair<std::string_view, layout::Display> kDisplays[] = {{"flex", layout::Display::Flex},
                                                                      {"none", layout::Display::None}};
constexpr std::pair<std::string_view, layout::Overflow> kOverflows[] = {
    {"visible", layout::Overflow::Visible}, {"hidden", layout::Overflow::Hidden}, {"scroll", layout::Overflow::Scroll}};
constexpr std::pair<std::string_view, BorderStyle> kBorderStyles[] = {
    {"solid", BorderStyle::Solid}, {"dashed", BorderStyle::Dashed}, {"dotted", BorderStyle::Dotted}};
constexpr std::pair<std::string_view, PointerEvents> kPointerEvents[] = {{"auto", PointerEvents::Auto},
                                                                         {"none", PointerEvents::None},
                                                                         {"box-none", PointerEvents::BoxNone},
                                                                         {"box-only", PointerEvents::BoxOnly}};
// These two map to a flag: backfaceVisibility to whether the backface is hidden, fontStyle to
// whether the text is italic.
constexpr std::pair<std::string_view, bool> kBackfaces[] = {{"visible", false}, {"hidden", true}};
constexpr std::pair<std::string_view, bool> kFontStyles[] = {{"normal", false}, {"italic", true}};
constexpr std::pair<std::string_view, TextAlign> kTextAligns[] = {{"auto", TextAlign::Auto},
                                                                  {"left", TextAlign::Left},
                                                                  {"right", TextAlign::Right},
                                                                  {"center", TextAlign::Center},
                                                                  {"justify", TextAlign::Justify}};
// Decorations are bit flags; only these four exact texts are accepted, the combined one only in
// this word order.
constexpr std::pair<std::string_view, uint8_t> kDecorations[] = {
    {"none", 0},
    {"underline", kDecorationUnderline},
    {"line-through", kDecorationLineThrough},
    {"underline line-through", kDecorationUnderline | kDecorationLineThrough}};
constexpr std::pair<std::string_view, TextTransform> kTextTransforms[] = {{"none", TextTransform::None},
                                                                          {"uppercase", TextTransform::Uppercase},
                                                                          {"lowercase", TextTransform::Lowercase},
                                                                          {"capitalize", TextTransform::Capitalize}};
// Weights given as strings; numeric weights are checked separately in parseViewProps.
constexpr std::pair<std::string_view, int> kFontWeights[] = {
    {"normal", 400}, {"bold", 700}, {"100", 100}, {"200", 200}, {"300", 300},
    {"400", 400},    {"500", 500},  {"600", 600}, {"700", 700}, {"800", 800}, {"900", 900}};
constexpr std::string_view kRoles[] = {"none",  "button",   "link",   "header", "text",
                                       "image", "checkbox", "switch", "search", "adjustable"};

// Props given at several levels of generality: the most specific given wins.
struct Cascade {
  std::optional<Length> all, vertical, horizontal, top, right, bottom, left;
  layout::Edges resolve(const layout::Edges& defaults) const {
    auto pick = [](const std::optional<Length>& specific, const std::optional<Length>& middle,
                   const std::optional<Length>& general, Length fallback) {
      // E.g. margin 10, marginVertical 5 and marginTop 2 give top 2, bottom 5, and right and left
      // 10; a side set nowhere keeps the default.
      return specific ? *specific : middle ? *middle : general ? *general : fallback;
    };
    return {pick(top, vertical, all, defaults.top), pick(right, horizontal, all, defaults.right),
            pick(bottom, vertical, all, defaults.bottom), pick(left, horizontal, all, defaults.left)};
  }
};

template <typename T>
struct SideCascade {
  std::optional<T> all, top, right, bottom, left;
  std::optional<T> start, end;
};

// The transform list: a product of the members' matrices, in order.
std::optional<Transform2D> parseTransform(PropParser& p, const json::value& value) {
  if (!value.is_array()) {
    p.fail("transform", "not a list: " + quoted(value));
    return std::nullopt;
  }
  Transform2D m;
  // [{translateX: 10}, {scale: 2}] gives x' = 2x + 10: the point (1, 0) is scaled to (2, 0) and
  // then moved to (12, 0), so the last member acts on the point first.
  auto multiply = [&m](double xx, double yx, double xy, double yy, double x0, double y0) {
    // m = m * t (t applied first to the point, as CSS lists apply right to left in effect).
    Transform2D r;
    r.xx = m.xx * xx + m.xy * yx;
    r.yx = m.yx * xx + m.yy * yx;
    r.xy = m.xx * xy + m.xy * yy;
    r.yy = m.yx * xy + m.yy * yy;
    r.x0 = m.xx * x0 + m.xy * y0 + m.x0;
    r.y0 = m.yx * x0 + m.yy * y0 + m.y0;
    m = r;
  };
  const json::array& list = value.get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    std::string name = "transform[" + std::to_string(i) + "]";
    // Each member must be an object of exactly one key; {translateX: 1, translateY: 2} is refused.
    if (!list[i].is_object() || list[i].get_object().size() != 1) {
      p.fail(name, "not an object of one member: " + quoted(list[i]));
      return std::nullopt;
    }
    const auto& [key, member] = *list[i].get_object().begin();
    std::string full = name + "." + std::string(key);
    if (key == "translateX" || key == "translateY") {
      std::optional<double> n = p.number(full, member, -kAnyNumber, kAnyNumber);
      if (!n) return std::nullopt;
      key == "translateX" ? multiply(1, 0, 0, 1, *n, 0) : multiply(1, 0, 0, 1, 0, *n);
    } else if (key == "scale" || key == "scaleX" || key == "scaleY") {
      std::optional<double> n = p.number(full, member, -kAnyNumber, kAnyNumber);
      if (!n) return std::nullopt;
      // scale sets both axes; scaleX keeps y at 1 and scaleY keeps x at 1.
      double sx = key == "scaleY" ? 1 : *n, sy = key == "scaleX" ? 1 : *n;
      multiply(sx, 0, 0, sy, 0, 0);
    } else if (key == "rotate" || key == "rotateZ") {
      std::optional<double> a = p.angle(full, member);
      if (!a) return std::nullopt;
      // Rotation by a: x' = x cos a − y sin a, y' = x sin a + y cos a.
      multiply(std::cos(*a), std::sin(*a), -std::sin(*a), std::cos(*a), 0, 0);
    } else if (key == "skewX" || key == "skewY") {
      std::optional<double> a = p.angle(full, member);
      if (!a) return std::nullopt;
      // skewX shifts x by tan(a)·y and skewY shifts y by tan(a)·x.
      key == "skewX" ? multiply(1, 0, std::tan(*a), 1, 0, 0) : multiply(1, std::tan(*a), 0, 1, 0, 0);
    } else {
      p.fail(name, "not one of translateX, translateY, scale, scaleX, scaleY, rotate, skewX, skewY: " +
                       quoted(json::value(key)));
      return std::nullopt;
    }
  }
  // Each member's numbers are finite, but their product can overflow, e.g. two scales of 1e200
  // give an infinite xx, so the whole matrix is checked once at the end.
  if (!std::isfinite(m.xx) || !std::isfinite(m.yx) || !std::isfinite(m.xy) || !std::isfinite(m.yy) ||
      !std::isfinite(m.x0) || !std::isfinite(m.y0)) {
    p.fail("transform", "not a finite transform");
    return std::nullopt;
  }
  return m;
}

bool isEventSwitch(std::string_view name) {
  // "onPress" is a switch; "on", "online" and "onpress" are not, as the third character must be an
  // ASCII capital.
  return name.size() > 2 && name.starts_with("on") && name[2] >= 'A' && name[2] <= 'Z';
}

std::string eventOfSwitch(std::string_view name) {
  std::string event(name.substr(2));
  // Only the first letter is lowered: "onPressIn" gives "pressIn".
  event[0] = static_cast<char>(event[0] - 'A' + 'a');
  return event;
}

}  // namespace

// Every error built here has code 1 in the UI domain; only the message differs.
SystemError uiError(std::string message) {
  SystemError error;
  error.domain = std::string(kUiErrorDomain);
  error.code = 1;
  error.localizedDescription = std::move(message);
  return error;
}

bool Transform2D::invertible() const {
  // A determinant of magnitude 1e-12 or less, e.g. from a scale of 0, counts as singular, so
  // inverseApply never divides by it.
  double det = xx * yy - xy * yx;
  return std::isfinite(det) && std::fabs(det) > 1e-12;
}

std::optional<std::array<double, 2>> Transform2D::inverseApply(double x, double y) const {
  if (!invertible()) return std::nullopt;
  double det = xx * yy - xy * yx;
  double dx = x - x0, dy = y - y0;
  // Solves x = xx·u + xy·v + x0 and y = yx·u + yy·v + y0 for (u, v) by Cramer's rule.
  return std::array<double, 2>{(yy * dx - xy * dy) / det, (-yx * dx + xx * dy) / det};
}

const std::vector<std::string>& knownViewClasses() {
  // The match in isKnownViewClass is exact and case-sensitive against these three names.
  static const std::vector<std::string> classes{"View", "Text", "RawText"};
  return classes;
}

bool isKnownViewClass(std::string_view viewClass) {
  const auto& classes = knownViewClasses();
  return std::find(classes.begin(), classes.end(), viewClass) != classes.end();
}

std::optional<Color> parseColor(std::string_view text) {
  // An embedded NUL is refused because c_str() below would end the text there.
  if (text.empty() || text.size() > kMaxColorChars || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The copy supplies the terminating NUL that the C calls need.
  std::string copy(text);
  // GDK's parser knows every CSS form but this keyword.
  if (g_ascii_strcasecmp(copy.c_str(), "transparent") == 0) return Color{0, 0, 0, 0};
  GdkRGBA rgba;
  // gdk_rgba_parse gives each component in 0..1; they pass through unchanged.
  if (!gdk_rgba_parse(&rgba, copy.c_str())) return std::nullopt;
  return Color{rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

Result<ViewProps> parseViewProps(std::string_view viewClass, const json::object& props) {
  ViewProps out;
  PropParser p(viewClass);
  layout::Style& s = out.layout;
  Cascade margin, padding;
  std::optional<double> borderAll, borderSides[4];
  std::optional<Color> colorAll, colorSides[4];
  std::optional<double> radiusAll, radii[4];
  std::optional<Length> gap, rowGap, columnGap;
  std::optional<double> flex, flexGrow, flexShrink;
  std::optional<Length> flexBasis;
  Shadow shadow;
  bool anyShadow = false;
  // Text-only props below are read only when the class is exactly "Text"; on other classes they
  // fall through and are ignored.
  const bool isText = viewClass == "Text";

  // The members' order decides which error is reported first.
  for (const auto& member : props) {
    // Named, not a structured binding: the lambdas below capture them, which
    // clang 14 refuses for a binding.
    const json::string_view key = member.key();
    const json::value& value = member.value();
    // Checked at the top, so the member after a failing one ends the walk.
    if (p.failed()) break;
    // Skipping null leaves the field as ViewProps starts it, and leaves a shorthand unset so it
    // takes no part in the fold below.
    if (value.is_null()) continue;  // the prop's default
    std::string_view name = key;
    // Assigns only on success; cascadeInto stores an empty result too, which is harmless since any
    // failure ends the parse.
    auto lengthInto = [&](Length& into, bool allowAuto, bool allowNegative) {
      if (auto l = p.length(name, value, allowAuto, allowNegative)) into = *l;
    };
    auto cascadeInto = [&](std::optional<Length>& into, bool allowAuto, bool allowNegative) {
      into = p.length(name, value, allowAuto, allowNegative);
    };
    auto enumInto = [&](auto& into, const auto& choices) {
      if (auto e = p.oneOf(name, value, choices)) into = *e;
    };
    // Layout.
    if (name == "width") lengthInto(s.width, true, false);
    else if (name == "height") lengthInto(s.height, true, false);
    else if (name == "minWidth") lengthInto(s.minWidth, true, false);
    else if (name == "minHeight") lengthInto(s.minHeight, true, false);
    else if (name == "maxWidth") lengthInto(s.maxWidth, true, false);
    else if (name == "maxHeight") lengthInto(s.maxHeight, true, false);
    else if (name == "flex") flex = p.number(name, value, 0, kAnyNumber);
    else if (name == "flexGrow") flexGrow = p.number(name, value, 0, kAnyNumber);
    else if (name == "flexShrink") flexShrink = p.number(name, value, 0, kAnyNumber);
    else if (name == "flexBasis") flexBasis = p.length(name, value, true, false);
    else if (name == "flexDirection") enumInto(s.flexDirection, kFlexDirections);
    else if (name == "flexWrap") enumInto(s.flexWrap, kFlexWraps);
    else if (name == "justifyContent") enumInto(s.justifyContent, kJustifies);
    else if (name == "alignItems") enumInto(s.alignItems, kAligns);
    else if (name == "alignSelf") enumInto(s.alignSelf, kAligns);
    else if (name == "alignContent") enumInto(s.alignContent, kAlignContents);
    else if (name == "position") enumInto(s.position, kPositions);
    else if (name == "display") enumInto(s.display, kDisplays);
    else if (name == "overflow") enumInto(s.overflow, kOverflows);
    else if (name == "top") lengthInto(s.inset.top, true, true);
    else if (name == "right") lengthInto(s.inset.right, true, true);
    else if (name == "bottom") lengthInto(s.inset.bottom, true, true);
    else if (name == "left") lengthInto(s.inset.left, true, true);
    else if (name == "margin") cascadeInto(margin.all, true, true);
    else if (name == "marginVertical") cascadeInto(margin.vertical, true, true);
    else if (name == "marginHorizontal") cascadeInto(margin.horizontal, true, true);
    else if (name == "marginTop") cascadeInto(margin.top, true, true);
    else if (name == "marginRight") cascadeInto(margin.right, true, true);
    else if (name == "marginBottom") cascadeInto(margin.bottom, true, true);
    else if (name == "marginLeft") cascadeInto(margin.left, true, true);
    else if (name == "padding") cascadeInto(padding.all, false, false);
    else if (name == "paddingVertical") cascadeInto(padding.vertical, false, false);
    else if (name == "paddingHorizontal") cascadeInto(padding.horizontal, false, false);
    else if (name == "paddingTop") cascadeInto(padding.top, false, false);
    else if (name == "paddingRight") cascadeInto(padding.right, false, false);
    else if (name == "paddingBottom") cascadeInto(padding.bottom, false, false);
    else if (name == "paddingLeft") cascadeInto(padding.left, false, false);
    else if (name == "borderWidth") borderAll = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderTopWidth") borderSides[0] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderRightWidth") borderSides[1] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderBottomWidth") borderSides[2] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderLeftWidth") borderSides[3] = p.number(name, value, 0, kAnyNumber);
    else if (name == "gap") gap = p.length(name, value, false, false);
    else if (name == "rowGap") rowGap = p.length(name, value, false, false);
    else if (name == "columnGap") columnGap = p.length(name, value, false, false);
    else if (name == "aspectRatio") {
      // Zero passes the range but is refused, because an aspect ratio must be positive.
      if (auto n = p.number(name, value, 0, kAnyNumber)) {
        if (*n > 0) s.aspectRatio = *n;
        else p.fail(name, "must be greater than 0: " + quoted(value));
      }
    } else if (name == "zIndex") {
      // The bounds are the int32 range, and integer also refuses a fraction such as 1.5.
      if (auto n = p.integer(name, value, -2147483648.0, 2147483647.0)) out.zIndex = *n;
    }
    // Look.
    else if (name == "backgroundColor") out.backgroundColor = p.color(name, value);
    else if (name == "opacity") {
      if (auto n = p.number(name, value, 0, 1)) out.opacity = *n;
    } else if (name == "borderColor") colorAll = p.color(name, value);
    else if (name == "borderTopColor") colorSides[0] = p.color(name, value);
    else if (name == "borderRightColor") colorSides[1] = p.color(name, value);
    else if (name == "borderBottomColor") colorSides[2] = p.color(name, value);
    else if (name == "borderLeftColor") colorSides[3] = p.color(name, value);
    else if (name == "borderRadius") radiusAll = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderTopLeftRadius") radii[0] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderTopRightRadius") radii[1] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderBottomRightRadius") radii[2] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderBottomLeftRadius") radii[3] = p.number(name, value, 0, kAnyNumber);
    else if (name == "borderStyle") enumInto(out.borderStyle, kBorderStyles);
    else if (name == "shadowColor") {
      // Any non-null shadow prop marks the shadow as given; out.shadow then holds Shadow's
      // defaults plus the parts given.
      anyShadow = true;
      if (auto c = p.color(name, value)) shadow.color = *c;
    } else if (name == "shadowOffset") {
      anyShadow = true;
      if (!value.is_object()) {
        p.fail(name, "not an object {width, height}: " + quoted(value));
      } else {
        const json::object& o = value.get_object();
        // A missing or null width or height keeps that offset's default.
        if (const json::value* w = o.if_contains("width"); w && !w->is_null()) {
          if (auto n = p.number("shadowOffset.width", *w, -kAnyNumber, kAnyNumber)) shadow.offsetX = *n;
        }
        if (const json::value* h = o.if_contains("height"); h && !h->is_null()) {
          if (auto n = p.number("shadowOffset.height", *h, -kAnyNumber, kAnyNumber)) shadow.offsetY = *n;
        }
      }
    } else if (name == "shadowOpacity") {
      anyShadow = true;
      if (auto n = p.number(name, value, 0, 1)) shadow.opacity = *n;
    } else if (name == "shadowRadius") {
      anyShadow = true;
      if (auto n = p.number(name, value, 0, kAnyNumber)) shadow.radius = *n;
    } else if (name == "transform") out.transform = parseTransform(p, value);
    else if (name == "backfaceVisibility") enumInto(out.backfaceHidden, kBackfaces);
    // Text.
    else if (name == "color") out.text.color = p.color(name, value);
    else if (name == "fontFamily") out.text.fontFamily = p.text(name, value);
    else if (name == "fontSize") {
      if (auto n = p.number(name, value, 0, kMaxFontSize)) out.text.fontSize = *n;
    } else if (name == "fontWeight") {
      if (value.is_string()) {
        if (auto w = p.oneOf(name, value, kFontWeights)) out.text.fontWeight = *w;
      } else if (auto n = p.integer(name, value, 100, 900)) {
        if (*n % 100 == 0) out.text.fontWeight = *n;
        else p.fail(name, "not one of normal, bold, 100 ... 900: " + quoted(value));
      }
    } else if (name == "fontStyle") {
      if (auto italic = p.oneOf(name, value, kFontStyles)) out.text.italic = *italic;
    } else if (name == "lineHeight") {
      if (auto n = p.number(name, value, 0, kAnyNumber)) out.text.lineHeight = *n;
    } else if (name == "letterSpacing") {
      if (auto n = p.number(name, value, -kAnyNumber, kAnyNumber)) out.text.letterSpacing = *n;
    } else if (name == "textAlign") {
      if (auto a = p.oneOf(name, value, kTextAligns)) out.text.textAlign = *a;
    } else if (name == "textDecorationLine") {
      if (auto d = p.oneOf(name, value, kDecorations)) out.text.decoration = *d;
    } else if (name == "textTransform") {
      if (auto t = p.oneOf(name, value, kTextTransforms)) out.text.textTransform = *t;
    }
    // Common.
    else if (name == "testID") {
      if (auto t = p.text(name, value)) out.testID = std::move(*t);
    } else if (name == "pointerEvents") enumInto(out.pointerEvents, kPointerEvents);
    else if (name == "accessible") {
      if (auto b = p.boolean(name, value)) out.accessible = *b;
    } else if (name == "accessibilityLabel") out.accessibilityLabel = p.text(name, value);
    else if (name == "accessibilityRole") {
      if (auto t = p.text(name, value)) {
        // Roles are matched exactly against kRoles.
        if (std::find(std::begin(kRoles), std::end(kRoles), *t) == std::end(kRoles)) {
          p.fail(name, "not a role (none, button, link, header, text, image, checkbox, switch, search, adjustable): " +
                           quoted(value));
        } else {
          out.accessibilityRole = std::move(*t);
        }
      }
    } else if (name == "accessibilityState") {
      if (!value.is_object()) {
        p.fail(name, "not an object {disabled, selected, checked}: " + quoted(value));
      } else {
        // Null state values are skipped, and keys other than these three are ignored without
        // error.
        for (const auto& [stateKey, stateValue] : value.get_object()) {
          if (stateValue.is_null()) continue;
          std::string full = "accessibilityState." + std::string(stateKey);
          if (stateKey == "disabled") {
            if (auto b = p.boolean(full, stateValue)) out.accessibilityState.disabled = *b;
          } else if (stateKey == "selected") {
            if (auto b = p.boolean(full, stateValue)) out.accessibilityState.selected = *b;
          } else if (stateKey == "checked") {
            if (auto b = p.boolean(full, stateValue)) out.accessibilityState.checked = *b;
          }
        }
      }
    } else if (isEventSwitch(name)) {
      // Only true adds the event, e.g. onPress: true adds "press"; false adds nothing, and any
      // other value is an error.
      if (auto b = p.boolean(name, value); b && *b) out.events.insert(eventOfSwitch(name));
    }
    // Class props.
    else if (isText && name == "numberOfLines") {
      if (auto n = p.integer(name, value, 0, 2147483647.0)) out.numberOfLines = *n;
    } else if (isText && name == "selectable") {
      if (auto b = p.boolean(name, value)) out.selectable = *b;
    } else if (viewClass == "RawText" && name == "text") {
      if (auto t = p.text(name, value)) {
        // The limit counts bytes of the UTF-8 text, not characters.
        if (t->size() > kMaxRawTextBytes) {
          p.fail(name, "longer than " + std::to_string(kMaxRawTextBytes) + " bytes (" + std::to_string(t->size()) + ")");
        } else {
          out.rawText = std::move(*t);
        }
      }
    }
    // Anything else: a prop this class does not know, ignored.
  }
  // One error for the whole object: the first failing prop's "name: what".
  if (p.failed()) return uiError(std::move(p.error()));

  // Fold the general props under the specific ones.
  s.margin = margin.resolve(s.margin);
  s.padding = padding.resolve(s.padding);
  for (int i = 0; i < 4; ++i) {
    // Sides go top, right, bottom, left; a side width wins over borderWidth, and with neither it
    // is 0, so borderWidth 2 with borderLeftWidth 4 gives {2, 2, 2, 4}.
    out.borderWidths[i] = borderSides[i] ? *borderSides[i] : borderAll.value_or(0);
  }
  // The layout border takes the same widths as points.
  s.border = {Length::points(out.borderWidths[0]), Length::points(out.borderWidths[1]),
              Length::points(out.borderWidths[2]), Length::points(out.borderWidths[3])};
  Color black{0, 0, 0, 1};
  // Colours fold the same way, with opaque black when no border colour is given.
  Color base = colorAll.value_or(black);
  out.borderColors = {colorSides[0].value_or(base), colorSides[1].value_or(base), colorSides[2].value_or(base),
                      colorSides[3].value_or(base)};
  double r = radiusAll.value_or(0);
  // Radii go top-left, top-right, bottom-right, bottom-left, each falling back to borderRadius,
  // then 0.
  out.borderRadii = {radii[0].value_or(r), radii[1].value_or(r), radii[2].value_or(r), radii[3].value_or(r)};
  // rowGap and columnGap each win over gap; with none given, the Style's default stays.
  if (rowGap) s.rowGap = *rowGap;
  else if (gap) s.rowGap = *gap;
  if (columnGap) s.columnGap = *columnGap;
  else if (gap) s.columnGap = *gap;
  // flex: N is N 1 0%; flex: 0 is 0 0 auto; the specific props win over it.
  if (flex) {
    // E.g. flex 2 gives grow 2, shrink 1 and basis 0%; flex 0 gives 0, 0 and auto.
    if (*flex > 0) {
      s.flexGrow = *flex;
      s.flexShrink = 1;
      s.flexBasis = Length::percent(0);
    } else {
      s.flexGrow = 0;
      s.flexShrink = 0;
      s.flexBasis = Length::autoLength();
    }
  }
  // Applied after flex, so flex 1 with flexShrink 0 ends with shrink 0.
  if (flexGrow) s.flexGrow = *flexGrow;
  if (flexShrink) s.flexShrink = *flexShrink;
  if (flexBasis) s.flexBasis = *flexBasis;
  // ViewProps carries the overflow that the Style ended with.
  out.overflow = s.overflow;
  // The shadow stays empty unless some shadow prop was given.
  if (anyShadow) out.shadow = shadow;
  return out;
}

}  // namespace quorin::ui
