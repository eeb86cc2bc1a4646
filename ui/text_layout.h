#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "layout/flex_layout.h"
#include "ui/view_props.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontMap PangoFontMap;

// The text of a Text view, laid out by Pango: its RawText children and nested
// Text spans as one attributed paragraph (colour, family, size, weight,
// italic, letter spacing, underline / line-through, line height; the
// textTransform applied to the text; textAlign), cut after numberOfLines lines
// with an ellipsis, sizes times the desktop's text scale. Measurement (the
// layout's MeasureFunction and BaselineFunction) and drawing (the widget's
// snapshot) use the same context, so what is drawn is what was measured.
// Main thread only (Pango's objects are not shared between threads).

namespace quorin::ui {

struct ViewNode;

// The most of one paragraph's text that is laid out (and so measured and
// drawn): Pango takes about 0.1 s per 32 KiB, and the main thread must not
// stall on a long text. The rest is cut, with an ellipsis.
inline constexpr size_t kMaxLaidOutTextBytes = 32 * 1024;

// An unbounded width for createTextLayout.
inline constexpr double kUnboundedWidth = std::numeric_limits<double>::infinity();

// Appends `text` as `transform` shows it; `wordStart` (true at a paragraph's
// start) carries the capitalisation of words across runs.
void appendTransformedText(std::string& out, std::string_view text, TextTransform transform, bool& wordStart);

class TextMeasurer {
 public:
  // Its own PangoCairo font map and context (no display is needed), made at
  // the first use: a run that shows no text pays nothing for fonts.
  TextMeasurer();
  ~TextMeasurer();
  TextMeasurer(const TextMeasurer&) = delete;
  TextMeasurer& operator=(const TextMeasurer&) = delete;

  PangoContext* context() const;

  // A new layout (the caller owns it: g_object_unref, or g_autoptr) of the
  // Text `text` wrapped at `width` points (kUnboundedWidth or a non-finite
  // width: no wrapping), its font sizes times `fontScale`. Not a Text: an
  // empty layout.
  PangoLayout* createTextLayout(const ViewNode& text, double width, double fontScale) const;

  // The content size of the Text for the width layout offers.
  layout::Size measure(const ViewNode& text, double width, layout::MeasureMode widthMode, double fontScale) const;
  // The distance from the top of its content box to its first baseline.
  double baseline(const ViewNode& text, double width, double fontScale) const;

 private:
  mutable PangoFontMap* fontMap_ = nullptr;
  mutable PangoContext* context_ = nullptr;
};

}  // namespace quorin::ui
