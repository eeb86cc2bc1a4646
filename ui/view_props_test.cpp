/*
 * Tests parseViewProps and parseColor from the outside, through their results and exact error
 * texts. A parameterised table feeds one bad prop per case and checks the whole refusal message.
 * Further tests cover CSS colour forms, how specific props win over general ones and how `flex: N`
 * folds, nulls, unknown props and class-only props, transform composition and inversion, and
 * non-finite numbers built directly in C++.
 */
#include "ui/view_props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>

namespace quorin::ui {
namespace {

namespace json = boost::json;
using layout::Length;

// Turns JSON text into the props object; Boost.JSON throws on malformed text or when the top value
// is not an object, so each literal here must be a JSON object.
json::object props(std::string_view text) { return json::parse(text).as_object(); }

// One prop value that must be refused, and the message it must get.
struct BadProp {
  // Becomes the instance's test-name suffix through the naming lambda below, so it must be unique
  // and use only letters, digits and underscores.
  const char* name;
  const char* propsJson;
  // Compared whole against localizedDescription, so the value's spelling counts too.
  const char* message;
};

class BadPropTest : public ::testing::TestWithParam<BadProp> {};

// Each known prop with a value of the wrong type or out of range is refused with a message naming it.
TEST_P(BadPropTest, IsRefusedWithItsMessage) {
  // Every case is parsed as "Text" because class props such as numberOfLines are checked only for
  // their own class; as "View", `"numberOfLines": -1` would be ignored, not refused.
  Result<ViewProps> parsed = parseViewProps("Text", props(GetParam().propsJson));
  ASSERT_FALSE(parsed.ok());
  // The value in the message is written as Boost.JSON serializes it: a double 1.5 appears as
  // "1.5E0" and 1e9 as "1E9", while an integer such as -1 stays "-1", and objects are written
  // compactly.
  EXPECT_EQ(parsed.error().localizedDescription, GetParam().message);
}

// The same prop can get a different list by value type: fontWeight "heavy" names every allowed
// word, while the number 450 gets the shorter "100 ... 900". The last case shows a long value cut
// and ended with an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Props, BadPropTest,
    ::testing::Values(
        BadProp{"WidthText", R"({"width": "abc"})", R"(width: not a length: "abc")"},
        BadProp{"WidthNegative", R"({"width": -1})", "width: must not be negative: -1"},
        BadProp{"HeightPercentNegative", R"({"height": "-5%"})", R"(height: must not be negative: "-5%")"},
        BadProp{"WidthBoolean", R"({"width": true})", "width: not a length: true"},
        BadProp{"WidthPercentJunk", R"({"width": "5%%"})", R"(width: not a length: "5%%")"},
        BadProp{"PaddingAuto", R"({"padding": "auto"})", R"(padding: not a length: "auto")"},
        BadProp{"FlexNegative", R"({"flex": -1})", "flex: out of range (at least 0): -1"},
        BadProp{"FlexDirection", R"({"flexDirection": "diagonal"})",
                R"(flexDirection: not one of row, row-reverse, column, column-reverse: "diagonal")"},
        BadProp{"AspectRatioZero", R"({"aspectRatio": 0})", "aspectRatio: must be greater than 0: 0"},
        BadProp{"ZIndexFraction", R"({"zIndex": 1.5})", "zIndex: not an integer: 1.5E0"},
        BadProp{"Colour", R"({"backgroundColor": "#zz"})", R"(backgroundColor: not a colour: "#zz")"},
        BadProp{"ColourNumber", R"({"borderTopColor": 12})", "borderTopColor: not a colour: 12"},
        BadProp{"OpacityAboveOne", R"({"opacity": 2})", "opacity: out of range (0 to 1): 2"},
        BadProp{"ShadowOffset", R"({"shadowOffset": {"width": "x"}})", R"(shadowOffset.width: not a number: "x")"},
        BadProp{"TransformNotList", R"({"transform": {"scale": 2}})", R"(transform: not a list: {"scale":2})"},
        BadProp{"TransformUnknown", R"({"transform": [{"warp": 1}]})",
                R"(transform[0]: not one of translateX, translateY, scale, scaleX, scaleY, rotate, skewX, skewY: "warp")"},
        BadProp{"TransformAngle", R"({"transform": [{"rotate": "45"}]})",
                R"(transform[0].rotate: not an angle ("45deg", "0.5rad"): "45")"},
        BadProp{"TransformTwoMembers", R"({"transform": [{"scale": 2, "rotate": "1deg"}]})",
                R"(transform[0]: not an object of one member: {"scale":2,"rotate":"1deg"})"},
        BadProp{"FontWeight", R"({"fontWeight": "heavy"})",
                R"(fontWeight: not one of normal, bold, 100, 200, 300, 400, 500, 600, 700, 800, 900: "heavy")"},
        BadProp{"FontWeightNumber", R"({"fontWeight": 450})", "fontWeight: not one of normal, bold, 100 ... 900: 450"},
        BadProp{"FontSizeHuge", R"({"fontSize": 1e9})", "fontSize: out of range (0 to 10000): 1E9"},
        BadProp{"Decoration", R"({"textDecorationLine": "overline"})",
                R"(textDecorationLine: not one of none, underline, line-through, underline line-through: "overline")"},
        BadProp{"PointerEvents", R"({"pointerEvents": "some"})",
                R"(pointerEvents: not one of auto, none, box-none, box-only: "some")"},
        BadProp{"TestId", R"({"testID": 5})", "testID: not a text: 5"},
        BadProp{"Role", R"({"accessibilityRole": "wizard"})",
                R"(accessibilityRole: not a role (none, button, link, header, text, image, checkbox, switch, search, adjustable): "wizard")"},
        BadProp{"EventSwitch", R"({"onPress": "yes"})", R"(onPress: not a boolean: "yes")"},
        BadProp{"NumberOfLines", R"({"numberOfLines": -1})", "numberOfLines: out of range (0 to 2147483647): -1"},
        BadProp{"LongValueIsCut", R"({"color": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
                "color: not a colour: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…"}),
    [](const ::testing::TestParamInfo<BadProp>& param) { return std::string(param.param.name); });

// Colours parse as CSS colours: hex forms, functions, names, transparent.
TEST(ViewPropsTest, ColoursParseAsCss) {
  // Expected components use the 0..1 scale, so "#0000ff80" gives alpha 128/255 ≈ 0.502.
  struct Case {
    const char* text;
    Color expected;
  } cases[] = {
      {"#f00", {1, 0, 0, 1}},
      {"#00ff00", {0, 1, 0, 1}},
      {"#0000ff80", {0, 0, 1, 128.0 / 255}},
      {"rgba(255, 0, 0, 0.5)", {1, 0, 0, 0.5}},
      {"hsl(120, 100%, 50%)", {0, 1, 0, 1}},
      {"white", {1, 1, 1, 1}},
      {"transparent", {0, 0, 0, 0}},
  };
  // Components are compared within 1e-3 rather than with Color's exact ==, because converted
  // values such as 128/255 or the hsl result need not match bit for bit.
  for (const Case& c : cases) {
    std::optional<Color> parsed = parseColor(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_NEAR(parsed->red, c.expected.red, 1e-3) << c.text;
    EXPECT_NEAR(parsed->green, c.expected.green, 1e-3) << c.text;
    EXPECT_NEAR(parsed->blue, c.expected.blue, 1e-3) << c.text;
    EXPECT_NEAR(parsed->alpha, c.expected.alpha, 1e-3) << c.text;
  }
  // A 10,000-character colour is refused without reaching the parser's work.
  EXPECT_FALSE(parseColor(std::string(10000, 'a')));
  // Four bytes with a NUL inside must be refused, not read as "red", as they would be if the text
  // were handed on as a C string.
  EXPECT_FALSE(parseColor(std::string("red\0", 4)));
  EXPECT_FALSE(parseColor(""));
}

// The specific prop wins over the general one whatever their order; flex: N folds into grow/shrink/basis.
TEST(ViewPropsTest, SpecificOverGeneralAndFlex) {
  // The specific props come before the general ones in the object, so the result cannot depend on
  // member order: margin 1, marginVertical 2 and marginTop 3 give top 3, bottom 2 and the sides 1.
  Result<ViewProps> parsed = parseViewProps(
      "View", props(R"({"marginTop": 3, "margin": 1, "marginVertical": 2, "paddingHorizontal": "10%",
                        "borderLeftWidth": 4, "borderWidth": 1, "borderColor": "red", "borderTopColor": "blue",
                        "borderRadius": 5, "borderTopLeftRadius": 7, "gap": 6, "columnGap": 8, "flex": 2})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().localizedDescription;
  const layout::Style& s = parsed.value().layout;
  EXPECT_EQ(s.margin.top, Length::points(3));
  EXPECT_EQ(s.margin.bottom, Length::points(2));
  EXPECT_EQ(s.margin.left, Length::points(1));
  EXPECT_EQ(s.padding.left, Length::percent(10));
  EXPECT_EQ(s.padding.top, Length::points(0));
  EXPECT_EQ(s.border.left, Length::points(4));
  EXPECT_EQ(s.border.top, Length::points(1));
  // Widths run top, right, bottom, left: borderWidth 1 sets all four, then borderLeftWidth puts 4
  // last.
  EXPECT_EQ(parsed.value().borderWidths, (std::array<double, 4>{1, 1, 1, 4}));
  // borderColor "red" sets every side and borderTopColor "blue" overrides only the top.
  EXPECT_EQ(parsed.value().borderColors.top, (Color{0, 0, 1, 1}));
  EXPECT_EQ(parsed.value().borderColors.left, (Color{1, 0, 0, 1}));
  EXPECT_EQ(parsed.value().borderRadii.topLeft, 7);
  EXPECT_EQ(parsed.value().borderRadii.bottomRight, 5);
  // gap sets both gaps at 6; columnGap then raises only the column gap to 8.
  EXPECT_EQ(s.rowGap, Length::points(6));
  EXPECT_EQ(s.columnGap, Length::points(8));
  // flex 2 folds into grow 2, shrink 1 and basis 0%.
  EXPECT_EQ(s.flexGrow, 2);
  EXPECT_EQ(s.flexShrink, 1);
  EXPECT_EQ(s.flexBasis, Length::percent(0));

  // flex 0 folds nothing: grow stays 0, the explicit flexShrink 3 stands, and basis stays auto.
  Result<ViewProps> zero = parseViewProps("View", props(R"({"flex": 0, "flexShrink": 3})"));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.value().layout.flexGrow, 0);
  EXPECT_EQ(zero.value().layout.flexShrink, 3);
  EXPECT_EQ(zero.value().layout.flexBasis, Length::autoLength());
}

// Null is the default, unknown props are ignored, and a class's own props count only for that class.
TEST(ViewPropsTest, NullUnknownAndClassProps) {
  // As a View, "numberOfLines" and "text" belong to other classes and are skipped even with bad
  // values; the unknown prop is ignored at any depth; onLayout false asks for no event.
  Result<ViewProps> parsed = parseViewProps(
      "View", props(R"({"width": null, "backgroundColor": null, "someLibraryProp": {"deep": [1, 2]},
                        "numberOfLines": "junk", "text": 5, "onPress": true, "onLayout": false})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().localizedDescription;
  EXPECT_EQ(parsed.value().layout.width, Length::autoLength());
  EXPECT_FALSE(parsed.value().backgroundColor);
  EXPECT_TRUE(parsed.value().asks("press"));
  EXPECT_FALSE(parsed.value().asks("layout"));

  // Only the style props given are set; everything else stays unset for a nested Text to inherit.
  Result<ViewProps> text = parseViewProps("Text", props(R"({"numberOfLines": 2, "fontWeight": "bold",
                                                           "fontStyle": "italic", "textTransform": "uppercase"})"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value().numberOfLines, 2);
  EXPECT_EQ(text.value().text.fontWeight, 700);
  EXPECT_EQ(text.value().text.italic, true);
  EXPECT_EQ(text.value().text.textTransform, TextTransform::Uppercase);
  EXPECT_FALSE(text.value().text.fontSize);  // unset: inherited

  // For RawText, `text` is the raw string, not the TextStyle that Text's style props fill.
  Result<ViewProps> raw = parseViewProps("RawText", props(R"({"text": "hi"})"));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value().rawText, "hi");
}

// A transform is the product of its members; scale 0 cannot be inverted (nothing under it is hit).
TEST(ViewPropsTest, TransformsAndTheirInverse) {
  // The members compose so the last in the list acts on the point first: rotate, then scale, then
  // translateX.
  Result<ViewProps> parsed =
      parseViewProps("View", props(R"({"transform": [{"translateX": 10}, {"scale": 2}, {"rotate": "90deg"}]})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().localizedDescription;
  const Transform2D& t = *parsed.value().transform;
  // (1, 0) rotated to (0, 1), scaled to (0, 2), moved to (10, 2).
  EXPECT_NEAR(t.xx * 1 + t.xy * 0 + t.x0, 10, 1e-9);
  EXPECT_NEAR(t.yx * 1 + t.yy * 0 + t.y0, 2, 1e-9);
  // inverseApply undoes all three steps, bringing (10, 2) back to the original point (1, 0).
  std::optional<std::array<double, 2>> back = t.inverseApply(10, 2);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], 1, 1e-9);
  EXPECT_NEAR((*back)[1], 0, 1e-9);

  // scaleX 0 makes the determinant xx*yy - xy*yx zero, so the transform has no inverse.
  Result<ViewProps> flat = parseViewProps("View", props(R"({"transform": [{"scaleX": 0}]})"));
  ASSERT_TRUE(flat.ok());
  EXPECT_FALSE(flat.value().transform->invertible());
  EXPECT_FALSE(flat.value().transform->inverseApply(1, 1));
}

// Numbers that are not finite (which a C++ caller could pass) are refused, never handed to layout.
TEST(ViewPropsTest, NonFiniteNumbersAreRefused) {
  // JSON text cannot spell NaN or infinity, so these values are put into json objects directly
  // rather than parsed.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    json::object o{{"width", bad}};
    Result<ViewProps> parsed = parseViewProps("View", o);
    ASSERT_FALSE(parsed.ok());
    // Unlike other refusals, this message carries no value.
    EXPECT_EQ(parsed.error().localizedDescription, "width: not a finite number");
    json::object t{{"transform", json::array{json::object{{"scale", bad}}}}};
    // A non-finite number inside a transform member must be refused as well; only the refusal is
    // checked, not its message.
    EXPECT_FALSE(parseViewProps("View", t).ok());
  }
}

}  // namespace
}  // namespace quorin::ui
