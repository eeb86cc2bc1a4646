#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/result.h"
#include "layout/flex_layout.h"

// The typed props of one view, parsed from the JSON props the script commits.
// Pure values: no thread of their own, no GTK (colours are parsed with GDK's
// CSS colour parser, which needs no display).

namespace quorin::ui {

// A colour as GdkRGBA holds it: each component 0..1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;
};

enum class BorderStyle : uint8_t { Solid, Dashed, Dotted };
enum class PointerEvents : uint8_t { Auto, None, BoxNone, BoxOnly };
enum class TextAlign : uint8_t { Auto, Left, Right, Center, Justify };
enum class TextTransform : uint8_t { None, Uppercase, Lowercase, Capitalize };

// The bits of TextStyle::decoration.
inline constexpr uint8_t kDecorationUnderline = 1;
inline constexpr uint8_t kDecorationLineThrough = 2;

struct Corners {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  bool operator==(const Corners&) const = default;
};
struct SideColors {
  Color top{0, 0, 0, 1}, right{0, 0, 0, 1}, bottom{0, 0, 0, 1}, left{0, 0, 0, 1};
  bool operator==(const SideColors&) const = default;
};
struct Shadow {
  Color color{0, 0, 0, 1};
  double offsetX = 0, offsetY = 0, opacity = 0, radius = 0;
  bool operator==(const Shadow&) const = default;
};
// The affine transform of `transform`, applied about the view's centre, as
// cairo_matrix_t holds it (x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0).
struct Transform2D {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  bool operator==(const Transform2D&) const = default;
  // Whether it can be inverted (a hit test maps points back through it).
  bool invertible() const;
  // Whether it shows the view's back (it flips the plane: a negative
  // determinant, as one negative scale gives).
  bool showsBack() const { return xx * yy - xy * yx < 0; }
  // Maps a point of the transformed plane back to the view's own; nothing
  // when the transform cannot be inverted (scale 0: nothing is hit).
  std::optional<std::array<double, 2>> inverseApply(double x, double y) const;
};

// The text style of a Text (or TextInput). Every member is optional: a nested
// Text inherits what it leaves unset from the Text around it.
struct TextStyle {
  std::optional<Color> color;
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;        // points; default 14
  std::optional<int> fontWeight;         // 100..900 (normal 400, bold 700)
  std::optional<bool> italic;
  std::optional<double> lineHeight;      // points
  std::optional<double> letterSpacing;   // points
  std::optional<TextAlign> textAlign;
  std::optional<uint8_t> decoration;     // kDecoration* bits
  std::optional<TextTransform> textTransform;
  bool operator==(const TextStyle&) const = default;
};

inline constexpr double kDefaultFontSize = 14;
// The longest text one RawText may hold (a longer one is refused).
inline constexpr size_t kMaxRawTextBytes = size_t{1} << 20;

struct AccessibilityState {
  bool disabled = false, selected = false;
  std::optional<bool> checked;
  bool operator==(const AccessibilityState&) const = default;
};

struct ViewProps {
  layout::Style layout;  // resolved: specific over general, flex: N folded
  std::optional<Color> backgroundColor;
  double opacity = 1;
  std::array<double, 4> borderWidths{};  // top right bottom left (also in layout.border)
  SideColors borderColors;               // default black
  Corners borderRadii;
  BorderStyle borderStyle = BorderStyle::Solid;
  std::optional<Shadow> shadow;          // set when any shadow prop is
  std::optional<Transform2D> transform;  // nullopt: identity
  bool backfaceHidden = false;  // backfaceVisibility 'hidden': not drawn while its transform shows its back
  int zIndex = 0;
  layout::Overflow overflow = layout::Overflow::Visible;
  TextStyle text;  // Text / TextInput
  std::string testID;
  PointerEvents pointerEvents = PointerEvents::Auto;
  bool accessible = false;
  std::optional<std::string> accessibilityLabel;
  std::string accessibilityRole;
  AccessibilityState accessibilityState;
  // The events the view asks for: "press", "layout", ... (from onPress: true,
  // onLayout: a function, ...).
  std::set<std::string, std::less<>> events;
  // Class props.
  int numberOfLines = 0;  // Text: 0 unlimited
  bool selectable = false;
  std::string rawText;  // RawText's `text` (the seam's `text` is the TextStyle above)
  // The props of a class's own that are not parsed here, for later classes.
  boost::json::object classProps;

  bool asks(std::string_view event) const { return events.find(event) != events.end(); }
};

// The error domain of the view tree's refusals, and an error of it.
inline constexpr std::string_view kUiErrorDomain = "QuorinUIErrorDomain";
SystemError uiError(std::string message);

// The view classes the host knows, in the order `viewClasses` lists them.
const std::vector<std::string>& knownViewClasses();
bool isKnownViewClass(std::string_view viewClass);

// Parses `props` (the whole merged object) for `viewClass`. Unknown props are
// ignored; a null value is the prop's default. A known prop with a bad value
// is an error whose message names it and the value, shortened
// (`backgroundColor: not a colour: "#zz"`).
Result<ViewProps> parseViewProps(std::string_view viewClass, const boost::json::object& props);

// Parses a CSS colour text as GDK does (`#rgb`, `rgba()`, `hsl()`, names,
// `transparent`); nothing when it does not parse.
std::optional<Color> parseColor(std::string_view text);

}  // namespace quorin::ui
