/*
 * Turns a Text view and its nested Text and RawText children into one Pango layout. collect walks
 * the children depth-first. It appends each raw text, after its textTransform, to one string and
 * records a Run of byte offsets with the style inherited down to that text. createTextLayout cuts
 * that string to kMaxLaidOutTextBytes, lays a base attribute set over the whole text and then each
 * run's attributes, and sets the default font, width, wrapping, alignment and line limit. measure
 * and baseline each build such a layout, read one metric from it, convert Pango units to points
 * and release it.
 */
#include "ui/text_layout.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/view_tree.h"

namespace quorin::ui {
namespace {

// The style in force for one run: the Text's own over the Text around it.
struct ResolvedStyle {
  Color color{0, 0, 0, 1};
  std::optional<std::string> family;
  double size = kDefaultFontSize;
  int weight = 400;
  bool italic = false;
  std::optional<double> lineHeight;
  std::optional<double> letterSpacing;
  uint8_t decoration = 0;
  TextTransform transform = TextTransform::None;

  // Copies this style and overrides only the fields the TextStyle sets, so unset fields keep the
  // outer Text's value; e.g. an outer size of 20 under an inner style that sets only color stays
  // at 20.
  ResolvedStyle inherit(const TextStyle& s) const {
    ResolvedStyle r = *this;
    if (s.color) r.color = *s.color;
    if (s.fontFamily) r.family = *s.fontFamily;
    if (s.fontSize) r.size = *s.fontSize;
    if (s.fontWeight) r.weight = *s.fontWeight;
    if (s.italic) r.italic = *s.italic;
    if (s.lineHeight) r.lineHeight = *s.lineHeight;
    if (s.letterSpacing) r.letterSpacing = *s.letterSpacing;
    if (s.decoration) r.decoration = *s.decoration;
    if (s.textTransform) r.transform = *s.textTransform;
    return r;
  }
};

// A byte range of the paragraph string that shares one resolved style; collect appends pieces one
// after another, so its runs are in text order and do not overlap.
struct Run {
  size_t start = 0, end = 0;  // bytes of the paragraph's text
  ResolvedStyle style;
};

}  // namespace

// None appends the text unchanged and sets wordStart from its last character; Uppercase and
// Lowercase convert the whole piece with GLib; any other transform walks character by character,
// title-casing a letter that starts a word.
void appendTransformedText(std::string& out, std::string_view text, TextTransform transform, bool& wordStart) {
  if (transform == TextTransform::None) {
    out.append(text);
    // g_utf8_prev_char steps back from the end to the first byte of the last character, so a
    // multi-byte last character is read whole; an empty text leaves wordStart as it was for the
    // next run.
    if (!text.empty()) wordStart = g_unichar_isspace(g_utf8_get_char(g_utf8_prev_char(text.data() + text.size())));
    return;
  }
  if (transform == TextTransform::Uppercase || transform == TextTransform::Lowercase) {
    gchar* changed = transform == TextTransform::Uppercase ? g_utf8_strup(text.data(), static_cast<gssize>(text.size()))
                                                           : g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    out += changed;
    g_free(changed);
    return;
  }
  // Example: with wordStart true, "hi there" gives "H", clears wordStart at "i", sets it again at
  // the space, then gives "T"; punctuation also starts a word, so "a-b" becomes "A-B".
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (wordStart && g_unichar_isalpha(c)) c = g_unichar_totitle(c);
    wordStart = g_unichar_isspace(c) || g_unichar_ispunct(c);
    // Six bytes hold any character g_unichar_to_utf8 writes, and its return value is the number of
    // bytes actually written.
    char buffer[6];
    out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
  }
}

namespace {

// Children are visited in order: a RawText appends its text and records a run in the current
// style, a nested Text recurses with its own style layered over the current one, and a nested Text
// with display None adds nothing, its subtree included.
void collect(const ViewNode& text, const ResolvedStyle& style, std::string& out, std::vector<Run>& runs,
             bool& wordStart) {
  for (const ViewNode* child : text.children) {
    if (child->isRawText()) {
      Run run;
      run.start = out.size();
      appendTransformedText(out, child->props.rawText, style.transform, wordStart);
      run.end = out.size();
      run.style = style;
      // A piece that transforms to nothing makes no run, so no attribute gets a zero-length range.
      if (run.end > run.start) runs.push_back(std::move(run));
    } else if (child->isText() && child->props.layout.display != layout::Display::None) {
      collect(*child, style.inherit(child->props.text), out, runs, wordStart);
    }
  }
}

guint16 channel(double c) { return static_cast<guint16>(std::lround(std::clamp(c, 0.0, 1.0) * 65535)); }

// Pango attribute ranges are byte indices into the layout's text, which is why runs are kept in
// bytes; the list takes ownership of the attribute.
void insert(PangoAttrList* list, PangoAttribute* attribute, const Run& run) {
  attribute->start_index = static_cast<guint>(run.start);
  attribute->end_index = static_cast<guint>(run.end);
  pango_attr_list_insert(list, attribute);
}

// Points times PANGO_SCALE (1024), clamped to ±1e9 so that a huge or infinite size still fits an
// int; e.g. 12.5 points gives 12800 units.
int pangoUnits(double points) {
  double units = points * PANGO_SCALE;
  return static_cast<int>(std::clamp(units, -1e9, 1e9));
}

}  // namespace


TextMeasurer::TextMeasurer() = default;

// Made at the first call and reused by every layout after it; const callers can trigger this
// because the members are mutable.
PangoContext* TextMeasurer::context() const {
  if (!context_) {
    fontMap_ = pango_cairo_font_map_new();
    context_ = pango_font_map_create_context(fontMap_);
    // Sizes are given as absolute sizes in device units (points of the view
    // tree); the resolution only matters for sizes in typographic points.
    pango_cairo_context_set_resolution(context_, 96);
  }
  return context_;
}

// The context is released before the font map it was created from.
TextMeasurer::~TextMeasurer() {
  if (context_) g_object_unref(context_);
  if (fontMap_) g_object_unref(fontMap_);
}

PangoLayout* TextMeasurer::createTextLayout(const ViewNode& text, double width, double fontScale) const {
  PangoLayout* layout = pango_layout_new(context());
  if (!text.isText()) return layout;
  // A non-finite or non-positive scale falls back to 1, so font sizes never become zero, negative
  // or NaN.
  if (!std::isfinite(fontScale) || fontScale <= 0) fontScale = 1;
  ResolvedStyle base = ResolvedStyle{}.inherit(text.props.text);
  std::string content;
  std::vector<Run> runs;
  bool wordStart = true;
  collect(text, base, content, runs, wordStart);
  // The cut backs off continuation bytes (10xxxxxx) until it lands on a character's first byte;
  // e.g. a three-byte character that straddles the limit is dropped whole. Runs starting at or
  // past the cut are removed, and the others are clipped to the new length.
  if (content.size() > kMaxLaidOutTextBytes) {
    size_t cut = kMaxLaidOutTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    content.resize(cut);
    content += "…";
    std::erase_if(runs, [cut](const Run& run) { return run.start >= cut; });
    for (Run& run : runs) run.end = std::min(run.end, content.size());
  }
  pango_layout_set_text(layout, content.data(), static_cast<int>(content.size()));

  PangoAttrList* list = pango_attr_list_new();
  // The Text's own style first over the whole text (so empty stretches have
  // its size), then each run's.
  Run whole{0, content.size(), base};
  std::vector<const Run*> all{&whole};
  for (const Run& run : runs) all.push_back(&run);
  for (const Run* run : all) {
    const ResolvedStyle& s = run->style;
    insert(list, pango_attr_foreground_new(channel(s.color.red), channel(s.color.green), channel(s.color.blue)), *run);
    insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(s.color.alpha))), *run);
    if (s.family) insert(list, pango_attr_family_new(s.family->c_str()), *run);
    // Absolute sizes are in device units, so the 96 dpi set in context() does not affect them;
    // e.g. size 16 at fontScale 1.25 becomes 20 points, 20480 units.
    insert(list, pango_attr_size_new_absolute(pangoUnits(s.size * fontScale)), *run);
    insert(list, pango_attr_weight_new(static_cast<PangoWeight>(s.weight)), *run);
    insert(list, pango_attr_style_new(s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL), *run);
    if (s.letterSpacing) insert(list, pango_attr_letter_spacing_new(pangoUnits(*s.letterSpacing * fontScale)), *run);
    insert(list,
           pango_attr_underline_new((s.decoration & kDecorationUnderline) ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE),
           *run);
    insert(list, pango_attr_strikethrough_new((s.decoration & kDecorationLineThrough) != 0), *run);
    // A line height of zero or less adds no attribute, which leaves Pango's own line spacing.
    if (s.lineHeight && *s.lineHeight > 0) {
      insert(list, pango_attr_line_height_new_absolute(pangoUnits(*s.lineHeight * fontScale)), *run);
    }
  }
  pango_layout_set_attributes(layout, list);
  // The layout keeps its own reference to the list, so dropping this one leaves the attributes in
  // place.
  pango_attr_list_unref(list);

  // The description gives the layout its default family and size from the Text's own style; the
  // per-range attributes above override it.
  PangoFontDescription* font = pango_font_description_new();
  if (base.family) pango_font_description_set_family(font, base.family->c_str());
  pango_font_description_set_absolute_size(font, pangoUnits(base.size * fontScale));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  // A finite, non-negative width wraps at word boundaries and falls back to character breaks
  // inside a word too long for the line; an infinite or NaN width sets -1, which means no
  // wrapping.
  if (std::isfinite(width) && width >= 0) {
    pango_layout_set_width(layout, pangoUnits(width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_width(layout, -1);
  }
  switch (text.props.text.textAlign.value_or(TextAlign::Auto)) {
    case TextAlign::Auto:
      pango_layout_set_auto_dir(layout, TRUE);
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    case TextAlign::Left:
      pango_layout_set_auto_dir(layout, FALSE);
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    case TextAlign::Right:
      pango_layout_set_auto_dir(layout, FALSE);
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case TextAlign::Center:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlign::Justify:
      pango_layout_set_justify(layout, TRUE);
      break;
  }
  // A negative height gives Pango a line count, so numberOfLines 2 sets -2 and ellipsizes the end
  // of the second line.
  if (text.props.numberOfLines > 0) {
    pango_layout_set_height(layout, -text.props.numberOfLines);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// Undefined mode lays out with no wrapping, Exactly reports the offered width whatever the text
// needs, and AtMost caps the laid-out width at a finite offer; the height is always the logical
// height of the wrapped lines.
layout::Size TextMeasurer::measure(const ViewNode& text, double width, layout::MeasureMode widthMode,
                                   double fontScale) const {
  double wrapAt = widthMode == layout::MeasureMode::Undefined ? kUnboundedWidth : width;
  PangoLayout* layout = createTextLayout(text, wrapAt, fontScale);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  double measuredWidth = static_cast<double>(logical.width) / PANGO_SCALE;
  double measuredHeight = static_cast<double>(logical.height) / PANGO_SCALE;
  if (widthMode == layout::MeasureMode::Exactly) measuredWidth = width;
  if (widthMode == layout::MeasureMode::AtMost && std::isfinite(width)) measuredWidth = std::min(measuredWidth, width);
  return {std::max(0.0, measuredWidth), std::max(0.0, measuredHeight)};
}

// Gives the first line's baseline from the layout's top; callers must pass the same width and
// scale as measure for the two results to agree.
double TextMeasurer::baseline(const ViewNode& text, double width, double fontScale) const {
  PangoLayout* layout = createTextLayout(text, width, fontScale);
  double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  g_object_unref(layout);
  return baseline;
}

}  // namespace quorin::ui
