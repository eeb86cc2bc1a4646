#!/usr/bin/python3
"""Makes the flex layout engine's fixtures and their golden frames, with a real browser as the oracle.

    scripts/layout_goldens.py [--chromium /usr/bin/chromium] [--jobs 3] [--only SUBSTRING]

1. Writes layout/fixtures/<name>.json from the table below: a tree of nodes whose style is written as
   the app's style props (the same props the view tree hands the engine), measured leaves given as
   fixed-size boxes ("measure": [width, height]) so no fonts are involved.
2. Writes the fixtures, a batch per page, as HTML: every node a <div> whose style is its props as CSS
   on top of the host's defaults; a measured leaf holds a <span> of its fixed size (no div, so it is
   not recorded). A script in the page records each div's border box relative to its parent's
   (getBoundingClientRect differences, fractions kept) and a scroll container's scroll size, into the
   DOM.
3. Runs `chromium --headless --dump-dom` on each page and saves the frames as
   layout/goldens/<name>.json: {"frames": [[x, y, width, height], ...] in pre-order, "scroll": {...}}.

Standard library only. The layout tests read the fixtures and goldens; they never run a browser.
"""

import argparse
import concurrent.futures
import html
import itertools
import json
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "layout", "fixtures")
GOLDENS = os.path.join(ROOT, "layout", "goldens")
BATCH = 120

DEFAULT_CSS = """
body { margin: 0; }
section { display: block; position: relative; margin: 0 0 20px 0; }
div { display: flex; flex-direction: column; flex-shrink: 0; align-content: flex-start; box-sizing: border-box;
      position: relative; min-width: 0; min-height: 0; border: 0 solid black; }
div::-webkit-scrollbar { display: none; }
div { scrollbar-width: none; }
span.measured { display: block; flex: none; min-width: 0; min-height: 0; }
"""

RECORDER = """
<script>
const out = {};
for (const section of document.querySelectorAll('section')) {
  const frames = [], scroll = {};
  const walk = (el, parentRect, hidden) => {
    hidden = hidden || getComputedStyle(el).display === 'none';
    const r = el.getBoundingClientRect();
    const index = frames.length;
    frames.push(hidden ? [0, 0, 0, 0] : [r.left - parentRect.left, r.top - parentRect.top, r.width, r.height]);
    const overflow = getComputedStyle(el).overflowX;
    if (!hidden && (overflow === 'scroll' || overflow === 'hidden')) scroll[index] = [el.scrollWidth, el.scrollHeight];
    for (const child of el.children) if (child.tagName === 'DIV') walk(child, r, hidden);
  };
  walk(section.firstElementChild, section.getBoundingClientRect(), false);
  out[section.id] = {frames, scroll};
}
document.getElementById('out').textContent = JSON.stringify(out);
</script>
"""

# ---------------------------------------------------------------------------------------------------
# The app's style props as CSS (the tests turn the same props into layout::Style).

SIDES = ["Top", "Right", "Bottom", "Left"]


def css_length(value):
    if isinstance(value, str):
        return value  # "50%", "auto"
    return f"{value}px"


def folded(props, base, specific_suffix=""):
    """The four sides of margin/padding/borderWidth: marginTop over marginVertical over margin."""
    sides = {}
    for side in SIDES:
        axis = "Vertical" if side in ("Top", "Bottom") else "Horizontal"
        for key in (f"{base}{side}{specific_suffix}", f"{base}{axis}{specific_suffix}", f"{base}{specific_suffix}"):
            if key in props:
                sides[side] = props[key]
                break
    return sides


def props_to_css(props):
    css = []
    direct = {
        "width": "width", "height": "height", "minWidth": "min-width", "maxWidth": "max-width",
        "minHeight": "min-height", "maxHeight": "max-height", "flexBasis": "flex-basis",
        "top": "top", "right": "right", "bottom": "bottom", "left": "left",
    }
    keywords = {
        "flexDirection": "flex-direction", "flexWrap": "flex-wrap", "justifyContent": "justify-content",
        "alignItems": "align-items", "alignSelf": "align-self", "alignContent": "align-content",
        "position": "position", "display": "display", "overflow": "overflow",
    }
    if "flex" in props:
        n = props["flex"]
        css.append(f"flex: {n} 1 0%" if n > 0 else "flex: 0 0 auto")
    for key, prop in keywords.items():
        if key in props:
            css.append(f"{prop}: {props[key]}")
    for key in ("flexGrow", "flexShrink"):
        if key in props:
            css.append(f"{'flex-grow' if key == 'flexGrow' else 'flex-shrink'}: {props[key]}")
    for key, prop in direct.items():
        if key in props:
            css.append(f"{prop}: {css_length(props[key])}")
    for side, value in folded(props, "margin").items():
        css.append(f"margin-{side.lower()}: {css_length(value)}")
    for side, value in folded(props, "padding").items():
        css.append(f"padding-{side.lower()}: {css_length(value)}")
    for side, value in folded(props, "border", "Width").items():
        css.append(f"border-{side.lower()}-width: {css_length(value)}")
    row_gap = props.get("rowGap", props.get("gap"))
    column_gap = props.get("columnGap", props.get("gap"))
    if row_gap is not None:
        css.append(f"row-gap: {css_length(row_gap)}")
    if column_gap is not None:
        css.append(f"column-gap: {css_length(column_gap)}")
    if "aspectRatio" in props:
        css.append(f"aspect-ratio: {props['aspectRatio']}")
    return "; ".join(css)


def node_html(node):
    style = props_to_css(node.get("style", {}))
    inner = ""
    if "measure" in node:
        w, h = node["measure"]
        inner = f'<span class="measured" style="width: {w}px; height: {h}px"></span>'
    inner += "".join(node_html(child) for child in node.get("children", []))
    return f'<div style="{html.escape(style)}">{inner}</div>'


def page_html(fixtures):
    sections = "\n".join(
        f'<section id="f{i}" style="width: {f["width"]}px; height: {f["height"]}px">{node_html(f["root"])}</section>'
        for i, f in enumerate(fixtures))
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><style>{DEFAULT_CSS}</style></head><body>\n"
            f"{sections}\n<pre id='out'></pre>{RECORDER}</body></html>")


# ---------------------------------------------------------------------------------------------------
# The table of fixtures.

def leaf(w, h, **style):
    node = {"measure": [w, h]}
    if style:
        node["style"] = style
    return node


def box(children=(), **style):
    node = {"style": style}
    if children:
        node["children"] = list(children)
    return node


def fixture(name, root, width=400, height=300):
    root.setdefault("style", {})
    root["style"].setdefault("width", width)
    root["style"].setdefault("height", height)
    return {"name": name, "width": width, "height": height, "root": root}


DIRECTIONS = ["row", "row-reverse", "column", "column-reverse"]
JUSTIFY = ["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"]
ALIGN = ["auto", "flex-start", "flex-end", "center", "stretch", "baseline"]
ALIGN_CONTENT = ["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly", "stretch"]
WRAPS = ["nowrap", "wrap", "wrap-reverse"]


def three_items():
    return [leaf(40, 30), box(width=60, height=20), leaf(30, 50)]


def many_items(n=7):
    return [box(width=50 + 10 * (i % 3), height=20 + 7 * (i % 4)) for i in range(n)]


def table():
    out = []
    add = lambda name, root, **kw: out.append(fixture(name, root, **kw))

    # Every container property and value alone, in every direction.
    for d in DIRECTIONS:
        add(f"direction_{d}", box(three_items(), flexDirection=d))
        for j in JUSTIFY:
            add(f"justify_{j}_{d}", box(three_items(), flexDirection=d, justifyContent=j))
            add(f"justify_{j}_{d}_overflowing", box(
                [box(width=180, height=140), box(width=150, height=120), box(width=160, height=130)],
                flexDirection=d, justifyContent=j))
        for a in ALIGN[1:]:
            add(f"align_items_{a}_{d}", box(three_items(), flexDirection=d, alignItems=a))
        for a in ALIGN:
            add(f"align_self_{a}_{d}", box(
                [leaf(40, 30), box(width=60, height=20, alignSelf=a), leaf(30, 50, alignSelf=a)],
                flexDirection=d, alignItems="center"))
        for w in WRAPS[1:]:
            for ac in ALIGN_CONTENT:
                add(f"wrap_{w}_align_content_{ac}_{d}",
                    box(many_items(), flexDirection=d, flexWrap=w, alignContent=ac))
                add(f"wrap_{w}_align_content_{ac}_{d}_gaps",
                    box(many_items(9), flexDirection=d, flexWrap=w, alignContent=ac, rowGap=7, columnGap=11))
            for j in ("center", "space-between", "flex-end"):
                add(f"wrap_{w}_justify_{j}_{d}", box(many_items(), flexDirection=d, flexWrap=w, justifyContent=j, gap=5))
        for ac in ALIGN_CONTENT:
            add(f"nowrap_align_content_{ac}_{d}", box(three_items(), flexDirection=d, alignContent=ac))
        add(f"wrap_stretch_items_{d}", box(
            [box(width=120), box(width=140, height=40), leaf(100, 20), box(height=30, width=90)],
            flexDirection=d, flexWrap="wrap", alignContent="stretch", alignItems="stretch"))

    # Flexing: grow, shrink, basis, the flex shorthand, with min/max clamping during the freeze loop.
    for d in ("row", "column"):
        main = "width" if d == "row" else "height"
        cross = "height" if d == "row" else "width"
        add(f"flex_equal_{d}", box([box(flex=1), box(flex=1), box(flex=1)], flexDirection=d))
        add(f"flex_ratio_{d}", box([box(flex=1), box(flex=2), box(flex=3)], flexDirection=d))
        add(f"flex_zero_{d}", box([box(flex=0, **{main: 50}), box(flex=1), leaf(30, 30, flex=0)], flexDirection=d))
        add(f"flex_grow_with_basis_{d}", box(
            [box(flexGrow=1, flexBasis=50), box(flexGrow=3, flexBasis=20), box(**{main: 40})], flexDirection=d))
        add(f"flex_grow_fractional_{d}", box(
            [box(flexGrow=0.2, **{main: 50}), box(flexGrow=0.3, **{main: 50})], flexDirection=d))
        add(f"flex_shrink_{d}", box(
            [box(flexShrink=1, **{main: 300}), box(flexShrink=2, **{main: 200}), box(**{main: 100})], flexDirection=d))
        add(f"flex_shrink_fractional_{d}", box(
            [box(flexShrink=0.25, **{main: 300}), box(flexShrink=0.25, **{main: 200})], flexDirection=d))
        add(f"flex_shrink_with_padding_{d}", box(
            [box(flexShrink=1, padding=30, **{main: 300}), box(flexShrink=1, **{main: 300})], flexDirection=d))
        add(f"flex_grow_max_clamp_{d}", box(
            [box(flex=1, **{f"max{main.capitalize()}": 60}), box(flex=1), box(flex=2)], flexDirection=d))
        add(f"flex_grow_min_clamp_{d}", box(
            [box(flex=1, **{f"min{main.capitalize()}": 200}), box(flex=1), box(flex=1)], flexDirection=d))
        add(f"flex_shrink_min_clamp_{d}", box(
            [box(flexShrink=1, **{main: 300, f"min{main.capitalize()}": 250}), box(flexShrink=1, **{main: 300}),
             box(flexShrink=1, **{main: 100})], flexDirection=d))
        add(f"flex_shrink_max_clamp_{d}", box(
            [box(flexShrink=1, **{main: 300, f"max{main.capitalize()}": 100}), box(flexShrink=1, **{main: 300})],
            flexDirection=d))
        add(f"flex_both_clamps_{d}", box(
            [box(flex=1, **{f"min{main.capitalize()}": 50, f"max{main.capitalize()}": 70}),
             box(flex=3, **{f"max{main.capitalize()}": 90}), box(flex=1, **{f"min{main.capitalize()}": 120})],
            flexDirection=d))
        add(f"flex_basis_percent_{d}", box([box(flexBasis="25%"), box(flexBasis="50%", flexGrow=1)], flexDirection=d))
        add(f"flex_basis_over_size_{d}", box([box(flexBasis=80, **{main: 30}), box(flexBasis="auto", **{main: 30})],
                                             flexDirection=d))
        add(f"flex_basis_zero_content_{d}", box([box([leaf(60, 60)], flexBasis=0), box([leaf(60, 60)], flexGrow=1, flexBasis=0)],
                                                flexDirection=d))
        add(f"flex_with_gap_{d}", box([box(flex=1), box(flex=1), box(flex=1)], flexDirection=d, gap=10))
        add(f"flex_with_margins_{d}", box([box(flex=1, margin=10), box(flex=1, marginLeft=20, marginTop=5)], flexDirection=d))
        add(f"flex_in_auto_sized_{d}", box([box([box(flex=1, **{cross: 20}), leaf(50, 40)], flexDirection=d)]))
        add(f"min_max_no_flex_{d}", box(
            [box(**{main: 500, f"max{main.capitalize()}": 80}), box(**{f"min{main.capitalize()}": 90}),
             box(**{cross: 500, f"max{cross.capitalize()}": 30, main: 20})], flexDirection=d))
        add(f"max_smaller_than_min_{d}", box([box(**{f"min{main.capitalize()}": 90, f"max{main.capitalize()}": 40})],
                                             flexDirection=d))
        add(f"flex_container_min_size_{d}", box([box([box(flex=1), leaf(20, 20)], flexDirection=d,
                                                      **{f"min{main.capitalize()}": 150})], alignItems="flex-start"))
        add(f"flex_container_max_size_{d}", box([box([box(flexShrink=1, **{main: 200}), box(flexShrink=1, **{main: 100})],
                                                      flexDirection=d, **{f"max{main.capitalize()}": 150})],
                                                alignItems="flex-start"))

    # Margins on every side, auto margins, paddings and borders.
    for d in DIRECTIONS:
        for side in ["margin", "marginTop", "marginRight", "marginBottom", "marginLeft", "marginHorizontal",
                     "marginVertical"]:
            add(f"margin_{side}_{d}", box([leaf(40, 30), box(width=50, height=50, **{side: 12}), leaf(20, 20)],
                                          flexDirection=d))
        add(f"margin_specific_over_general_{d}", box(
            [box(width=50, height=50, margin=5, marginVertical=15, marginTop=25)], flexDirection=d))
        add(f"margin_negative_{d}", box([box(width=50, height=50), box(width=50, height=50, margin=-10)], flexDirection=d))
        for side in ["margin", "marginTop", "marginRight", "marginBottom", "marginLeft", "marginHorizontal",
                     "marginVertical"]:
            add(f"auto_{side}_{d}", box([box(width=50, height=50, **{side: "auto"}), leaf(30, 30)], flexDirection=d))
        add(f"auto_margins_share_{d}", box(
            [box(width=50, height=50, marginLeft="auto", marginTop="auto"), box(width=50, height=50, margin="auto")],
            flexDirection=d, justifyContent="center"))
        add(f"auto_margins_overflowing_{d}", box(
            [box(width=500, height=400, margin="auto"), box(width=50, height=50, marginLeft="auto")], flexDirection=d))
        add(f"padding_border_{d}", box(
            [box([leaf(30, 30), box(flex=1)], padding=10, paddingLeft=20, borderWidth=3, borderTopWidth=7,
                 flexDirection=d, width=200, height=150)], flexDirection=d))
        add(f"padding_bigger_than_size_{d}", box([box(width=20, height=20, padding=30), box(padding=15)], flexDirection=d))

    # Percentages: sizes against the containing block; vertical margins and paddings against its width.
    for d in ("row", "column"):
        add(f"percent_sizes_{d}", box([box(width="50%", height="25%"), box(width="10%", height="10%")], flexDirection=d,
                                      padding=10))
        add(f"percent_margins_paddings_{d}", box(
            [box(width=100, height=50, margin="5%", padding="10%"), box(marginTop="10%", paddingBottom="5%")],
            flexDirection=d, width=300, height=500))
        add(f"percent_min_max_{d}", box(
            [box(width=300, height=300, maxWidth="50%", maxHeight="30%"), box(minWidth="20%", minHeight="20%")],
            flexDirection=d))
        add(f"percent_in_indefinite_{d}", box([box([box(width="50%", height="50%"), leaf(80, 80)], flexDirection=d)],
                                              alignItems="flex-start"))
        add(f"percent_in_stretched_{d}", box([box([box(width="50%", height="50%")], flexDirection=d, flex=1)],
                                             flexDirection="row" if d == "column" else "column"))
        add(f"percent_gap_{d}", box(many_items(8), flexDirection=d, flexWrap="wrap", rowGap="5%", columnGap="3%"))
        add(f"percent_nested_{d}", box([box([box([], width="50%", height="50%")], width="50%", height="50%")],
                                       flexDirection=d))

    # Aspect ratio.
    for d in ("row", "column"):
        add(f"aspect_ratio_width_{d}", box([box(width=100, aspectRatio=2), box(width=50, aspectRatio=0.5)],
                                           flexDirection=d, alignItems="flex-start"))
        add(f"aspect_ratio_height_{d}", box([box(height=100, aspectRatio=2), box(height=50, aspectRatio=0.5)],
                                            flexDirection=d, alignItems="flex-start"))
        add(f"aspect_ratio_stretched_{d}", box([box(aspectRatio=2), box(aspectRatio=1, width=30)], flexDirection=d,
                                               width=200, height=120))
        add(f"aspect_ratio_flexed_{d}", box([box(flex=1, aspectRatio=1), box(flex=1, aspectRatio=2)], flexDirection=d,
                                            alignItems="flex-start"))
        add(f"aspect_ratio_clamped_{d}", box([box(width=200, aspectRatio=1, maxHeight=80),
                                              box(height=200, aspectRatio=1, maxWidth=60)],
                                             flexDirection=d, alignItems="flex-start"))

    # Absolute positioning.
    insets = [
        {}, {"top": 10}, {"left": 10}, {"right": 10}, {"bottom": 10}, {"top": 10, "left": 20},
        {"bottom": 10, "right": 20}, {"left": 10, "right": 30}, {"top": 10, "bottom": 30},
        {"top": 5, "right": 6, "bottom": 7, "left": 8}, {"left": "10%", "top": "20%"},
        {"left": 10, "right": 10, "width": 50}, {"top": -10, "left": -20},
    ]
    for i, inset in enumerate(insets):
        name = "_".join(f"{k}{str(v).replace('%', 'pc').replace('-', 'm')}" for k, v in inset.items()) or "none"
        for d in ("row", "column-reverse"):
            add(f"absolute_{name}_{d}", box(
                [leaf(40, 30), box(position="absolute", **({"width": 60, "height": 40} if "width" not in inset else {"height": 40}),
                                   **inset), box(width=60, height=20)],
                flexDirection=d, padding=15, borderWidth=4))
    for d in DIRECTIONS:
        for j in ("flex-start", "center", "flex-end", "space-between", "space-around"):
            for a in ("flex-start", "center", "flex-end", "stretch"):
                add(f"absolute_static_{d}_justify_{j}_align_{a}", box(
                    [box(position="absolute", width=50, height=40), leaf(20, 20)],
                    flexDirection=d, justifyContent=j, alignItems=a, padding=10))
    add("absolute_percent_sizes", box([box(position="absolute", width="50%", height="50%", left="25%", top="10%")],
                                      padding=20, borderWidth=5))
    add("absolute_auto_size_from_content", box([box([leaf(70, 30), leaf(40, 20)], position="absolute", left=10, top=10),
                                                box([leaf(70, 30)], position="absolute", right=0, bottom=0,
                                                    flexDirection="row")]))
    add("absolute_auto_margins", box([box(position="absolute", left=0, right=0, width=100, height=50,
                                          marginLeft="auto", marginRight="auto")]))
    add("absolute_min_max", box([box(position="absolute", left=0, right=0, maxWidth=100, height=50),
                                 box(position="absolute", top=0, bottom=0, minHeight=400, width=30)]))
    add("absolute_nested_children", box([box([box(flex=1), box(height=20)], position="absolute", top=10, bottom=10,
                                              left=10, width=100, padding=5)]))

    # display: none.
    for d in ("row", "column"):
        add(f"display_none_{d}", box([leaf(40, 30), box([box(width=10, height=10), leaf(5, 5)], display="none",
                                                        width=100, height=100), box(flex=1)],
                                     flexDirection=d, gap=10, justifyContent="space-between"))
    add("display_none_absolute", box([box(position="absolute", display="none", width=50, height=50, top=10)]))

    # Baselines.
    for j in ("flex-start", "center"):
        add(f"baseline_leaves_{j}", box(
            [leaf(40, 30), leaf(30, 50, paddingTop=10), leaf(20, 10, marginTop=15), box(width=20, height=60)],
            flexDirection="row", alignItems="baseline", justifyContent=j))
    add("baseline_nested", box(
        [box([leaf(30, 20), leaf(30, 40)], paddingTop=5), box([leaf(10, 10)], flexDirection="row", paddingTop=25),
         leaf(20, 30)], flexDirection="row", alignItems="baseline"))
    add("baseline_mixed_self", box(
        [leaf(40, 30, alignSelf="baseline"), leaf(30, 50), leaf(20, 10, alignSelf="baseline", marginTop=20)],
        flexDirection="row", alignItems="flex-end"))
    add("baseline_wrap", box([leaf(90, 20 + 10 * (i % 3)) for i in range(8)], flexDirection="row", flexWrap="wrap",
                             alignItems="baseline"))
    add("baseline_column", box([leaf(40, 30), leaf(30, 50)], alignItems="baseline"))
    add("baseline_row_reverse", box([leaf(40, 30), leaf(30, 50, paddingTop=7)], flexDirection="row-reverse",
                                    alignItems="baseline"))

    # Overflow.
    for o in ("hidden", "scroll"):
        for d in ("row", "column"):
            add(f"overflow_{o}_{d}", box([box([box(width=150, height=80), box(width=150, height=80, margin=10)],
                                              overflow=o, flexDirection=d, width=200, height=120, padding=8)]))
    add("overflow_scroll_flex_child", box([box([leaf(50, 500)], overflow="scroll", flex=1), box(height=50)]))

    # Measured leaves in containers of every kind.
    for d in DIRECTIONS:
        for a in ("stretch", "center", "flex-start"):
            add(f"leaves_{d}_{a}", box([leaf(40 + 10 * i, 15 + 5 * i, padding=i) for i in range(4)], flexDirection=d,
                                       alignItems=a))
    add("leaf_bigger_than_container", box([leaf(500, 400)], alignItems="flex-start"))
    add("leaf_fixed_size_overrides_measure", box([leaf(50, 50, width=20, height=80), leaf(50, 50, minWidth=90)],
                                                 flexDirection="row", alignItems="flex-start"))

    # Nesting: a list of rows, a card, a toolbar.
    add("nested_list_rows", box([box([leaf(30, 30), box([leaf(120, 16), leaf(80, 12)], flex=1, marginLeft=8),
                                      leaf(20, 20, alignSelf="center")], flexDirection="row", padding=10,
                                     borderBottomWidth=1) for _ in range(5)]))
    add("nested_card", box([box([box(height=120), box([leaf(200, 20), leaf(150, 14, marginTop=4)], padding=12),
                                 box([box(flex=1, height=36), box(flex=1, height=36, marginLeft=8)],
                                     flexDirection="row", padding=12)],
                                margin=16, borderWidth=1, overflow="hidden")]))
    add("nested_toolbar", box([box([leaf(24, 24), box(flex=1), leaf(60, 20), leaf(24, 24, marginLeft=12)],
                                   flexDirection="row", alignItems="center", paddingHorizontal=16, height=56),
                               box(flex=1), box(height=1)]))
    add("nested_deep_alternating", nest(8))
    add("nested_grid_wrap", box([box([leaf(20, 20)], width="33.333%", aspectRatio=1, padding=4) for _ in range(8)],
                                flexDirection="row", flexWrap="wrap"))
    out.extend(random_fixtures(150))
    return out


def nest(depth):
    node = leaf(30, 20)
    for i in range(depth):
        node = box([node, leaf(10 + i, 10)], flexDirection="row" if i % 2 else "column", padding=3,
                   alignItems=["center", "flex-end", "stretch", "flex-start"][i % 4])
    return node


def random_fixtures(count):
    """Trees drawn from the same props, with a fixed seed: combinations the table does not spell out."""
    rng = random.Random(20261217)
    out = []

    def random_style(container):
        style = {}
        pick = lambda p: rng.random() < p
        if container:
            if pick(0.7): style["flexDirection"] = rng.choice(DIRECTIONS)
            if pick(0.4): style["flexWrap"] = rng.choice(WRAPS)
            if pick(0.4): style["justifyContent"] = rng.choice(JUSTIFY)
            if pick(0.4): style["alignItems"] = rng.choice(ALIGN[1:5])
            if pick(0.3): style["alignContent"] = rng.choice(ALIGN_CONTENT)
            if pick(0.3): style["gap"] = rng.choice([4, 10])
            if pick(0.3): style["padding"] = rng.choice([5, 12])
            if pick(0.2): style["borderWidth"] = rng.choice([1, 3])
        if pick(0.3): style["flex"] = rng.choice([0, 1, 2])
        elif pick(0.2): style["flexGrow"] = rng.choice([1, 0.5])
        if pick(0.2): style["flexShrink"] = rng.choice([1, 2])
        if pick(0.15): style["flexBasis"] = rng.choice([40, "25%", "auto"])
        if pick(0.45): style["width"] = rng.choice([40, 80, 150, "50%", "25%"])
        if pick(0.45): style["height"] = rng.choice([30, 60, 120, "50%"])
        if pick(0.1): style["minWidth"] = rng.choice([50, 100])
        if pick(0.1): style["maxWidth"] = rng.choice([60, 120])
        if pick(0.1): style["minHeight"] = rng.choice([40, 90])
        if pick(0.1): style["maxHeight"] = rng.choice([50, 100])
        if pick(0.25): style[rng.choice(["margin", "marginTop", "marginLeft", "marginHorizontal", "marginVertical"])] = \
            rng.choice([4, 10, "auto"])
        if pick(0.1): style["alignSelf"] = rng.choice(ALIGN[1:5])
        if pick(0.05): style["display"] = "none"
        if pick(0.06):
            style["position"] = "absolute"
            for side in ("top", "left", "right", "bottom"):
                if pick(0.4): style[side] = rng.choice([0, 10, "25%"])
        return style

    def random_node(depth):
        if depth >= 3 or rng.random() < 0.35:
            if rng.random() < 0.6:
                return leaf(rng.choice([20, 35, 60, 110]), rng.choice([10, 25, 40]), **random_style(False))
            return box(**random_style(False))
        children = [random_node(depth + 1) for _ in range(rng.randint(1, 5))]
        return box(children, **random_style(True))

    for i in range(count):
        root = box([random_node(1) for _ in range(rng.randint(1, 4))], **random_style(True))
        for key in ("width", "height", "flex", "flexGrow", "flexShrink", "flexBasis", "position", "display",
                    "alignSelf", "minWidth", "maxWidth", "minHeight", "maxHeight", "top", "left", "right", "bottom"):
            root["style"].pop(key, None)
        for key in list(root["style"]):
            if key.startswith("margin"):
                root["style"].pop(key)
        out.append(fixture(f"random_{i:03d}", root))
    return out


# Fixtures where the engine knowingly lays out otherwise than the browser, and why. The test skips
# them with the reason, and fails once one matches (then its entry goes).
KNOWN_DIFFERENCES = {
    "random_021": "an absolutely positioned wrapping column-reverse with top and bottom as percentages: "
                  "the browser gives it and its percentage-height child a height of 0; not understood yet",
    "random_044": "the max-content width of a column holding a wrapping row of percentage-width items: "
                  "the browser's is 40 points wider; not understood yet",
    "random_071": "a wrapping column whose height is a percentage: the browser breaks it into columns at the "
                  "resolved height to find its max-content width; the engine does so only for a height in points",
}


# ---------------------------------------------------------------------------------------------------

def run_page(chromium, fixtures):
    with tempfile.TemporaryDirectory(prefix="layout-goldens-") as tmp:
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(page_html(fixtures))
        argv = [chromium, "--headless", "--disable-gpu", "--no-sandbox", "--hide-scrollbars",
                f"--user-data-dir={os.path.join(tmp, 'profile')}", "--dump-dom", "file://" + page]
        result = subprocess.run(argv, capture_output=True, text=True, timeout=240, check=False)
    match = re.search(r"<pre id=\"out\">(.*?)</pre>", result.stdout, re.S)
    if not match or not match.group(1):
        raise RuntimeError(f"no frames from the browser (status {result.returncode}): {result.stderr[-2000:]}")
    return json.loads(html.unescape(match.group(1)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="", help="only the fixtures whose name holds this")
    parser.add_argument("--fixtures-only", action="store_true", help="write the fixtures, run no browser")
    args = parser.parse_args()

    fixtures = [f for f in table() if args.only in f["name"]]
    names = [f["name"] for f in fixtures]
    if len(set(names)) != len(names):
        sys.exit("duplicate fixture names: " + ", ".join(sorted({n for n in names if names.count(n) > 1})))
    os.makedirs(FIXTURES, exist_ok=True)
    os.makedirs(GOLDENS, exist_ok=True)
    if not args.only:
        for stale in os.listdir(FIXTURES):
            if stale.endswith(".json") and stale[:-5] not in names:
                os.remove(os.path.join(FIXTURES, stale))
                if os.path.exists(os.path.join(GOLDENS, stale)):
                    os.remove(os.path.join(GOLDENS, stale))
    for f in fixtures:
        if f["name"] in KNOWN_DIFFERENCES:
            f["knownDifference"] = KNOWN_DIFFERENCES[f["name"]]
        with open(os.path.join(FIXTURES, f["name"] + ".json"), "w", encoding="utf-8") as out:
            json.dump(f, out, indent=1, sort_keys=True)
            out.write("\n")
    if args.fixtures_only:
        return
    batches = [fixtures[i:i + BATCH] for i in range(0, len(fixtures), BATCH)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda batch: run_page(args.chromium, batch), batches))
    for batch, result in zip(batches, results):
        for i, f in enumerate(batch):
            golden = result[f"f{i}"]
            with open(os.path.join(GOLDENS, f["name"] + ".json"), "w", encoding="utf-8") as out:
                json.dump({"frames": golden["frames"], "scroll": golden["scroll"]}, out, separators=(",", ":"))
                out.write("\n")
    print(f"{len(fixtures)} fixtures, {len(batches)} pages, goldens in {os.path.relpath(GOLDENS, ROOT)}")


if __name__ == "__main__":
    main()
