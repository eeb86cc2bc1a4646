#!/usr/bin/python3
"""Keeps the rooms of the tree to their layers (docs/architecture.md).

Each room (a top folder, or a module's folder under modules/) may include the
headers of the rooms listed for it below and nothing else of the tree; a
header of the tree is one included with quotes whose first path element is a
folder of the tree. The pure layout room includes nothing but the standard
library. Tests (`*_test.cpp`), the test helpers of testing/, the benchmarks
and the fuzz targets may include any room: their CMake targets give them only
the include paths of what they link.

Usage: check_includes.py [--root DIR] [--self-test]
Prints one line per broken rule, as `file:line: includes "x" (rule)`, and
exits 1 when there is one; exits 0 when every include keeps its room's rule.
"""

import argparse
import os
import re
import sys
import tempfile

# The rooms from the bottom up; a room may include its own folder and the
# rooms named in its rule. "modules" stands for every module's folder; a module
# may include only its own folder of modules/.
RULES = {
    "base": [],
    "layout": [],
    "platform": ["base"],
    "web": ["base", "platform"],
    "runtime": ["base", "platform", "web"],
    "modules": ["base", "platform", "web", "runtime"],
    "ui": ["base", "layout", "platform", "web", "runtime", "modules"],
    "frameworks": ["base", "layout", "platform", "web", "runtime", "modules", "ui"],
    # The GTK views and window: the window backend of frameworks/ made real.
    "ui/gtk": ["base", "layout", "platform", "web", "runtime", "modules", "ui", "frameworks"],
    "app": ["base", "layout", "platform", "web", "runtime", "modules", "ui", "frameworks", "ui/gtk"],
    "shell": ["base", "layout", "platform", "web", "runtime", "modules", "ui", "frameworks", "ui/gtk", "app"],
}
# Rooms whose every file may include anything it links.
FREE_ROOMS = {"testing", "bench", "fuzz"}
SOURCE_SUFFIXES = (".h", ".cpp", ".cc", ".inc")
SKIPPED_DIRS = {".git", ".ci", "sample", "scripts", "docs"}

QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r"^\s*#\s*include\s*<([^>]+)>")


def room_of(path):
    """The room of a path relative to the root: "modules/<name>" for a
    module, else its top folder; None for a file at the top."""
    parts = path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "modules" and len(parts) >= 3:
        return "modules/" + parts[1]
    if parts[0] == "ui" and len(parts) >= 3 and parts[1] == "gtk":
        return "ui/gtk"
    return parts[0]


def is_test(path):
    return os.path.basename(path).endswith("_test.cpp")


def standard_header(name):
    # The C++ standard library's headers have neither a folder nor a suffix
    # (<vector>, <cstdint>).
    return "/" not in name and "." not in name


def check_include(path, room, included, tree_rooms):
    """The broken rule's text, or None when `path` (of `room`) may include
    the quoted header `included`."""
    target = room_of(included)
    if target is None or included.split("/")[0] not in tree_rooms:
        return None  # not a header of the tree (a generated or system one)
    if target == room:
        return None
    top = room.split("/")[0]
    target_top = target.split("/")[0]
    if target_top in FREE_ROOMS:
        return f"{top}/ may not include the test helpers of {target_top}/"
    allowed = RULES.get(room, RULES.get(top))
    if allowed is None:
        return f"{top}/ is not a room of docs/architecture.md"
    if top == "modules" and target_top == "modules":
        return f"{room}/ may not include another module ({target}/)"
    if (target if target in RULES else target_top) not in allowed:
        name = room if room in RULES else top
        return f"{name}/ may include only {', '.join([name] + allowed)}"
    return None


def check_file(root, path, tree_rooms):
    room = room_of(path)
    if room is None or room.split("/")[0] in FREE_ROOMS or is_test(path):
        return []
    problems = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            quoted = QUOTED.match(line)
            if quoted:
                if room == "layout" and room_of(quoted.group(1)) != "layout":
                    problems.append(f'{path}:{number}: includes "{quoted.group(1)}" '
                                    "(layout/ may include only layout/ and the standard library)")
                    continue
                why = check_include(path, room, quoted.group(1), tree_rooms)
                if why:
                    problems.append(f'{path}:{number}: includes "{quoted.group(1)}" ({why})')
                continue
            angled = ANGLED.match(line)
            if angled and room == "layout" and not standard_header(angled.group(1)):
                problems.append(f"{path}:{number}: includes <{angled.group(1)}> "
                                "(layout/ may include only layout/ and the standard library)")
    return problems


def sources(root):
    for directory, subdirs, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        top = relative.split(os.sep)[0]
        if top in SKIPPED_DIRS or top.startswith("build"):
            subdirs[:] = []
            continue
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, name)).replace(os.sep, "/")


def check_tree(root):
    tree_rooms = {entry for entry in os.listdir(root) if os.path.isdir(os.path.join(root, entry))}
    problems = []
    for path in sources(root):
        problems.extend(check_file(root, path, tree_rooms))
    return problems


def self_test():
    """Proves on a small tree that each kind of broken rule is seen, and that
    what the rules allow passes."""
    cases = {
        # path: (content, expected broken?)
        "base/ok.h": ('#include "base/other.h"\n#include <glib.h>\n', False),
        "base/up.cpp": ('#include "runtime/script_module.h"\n', True),
        "platform/files/ok.cpp": ('#include "base/log.h"\n#include "platform/device/keychain.h"\n', False),
        "platform/up.cpp": ('#include "frameworks/application.h"\n', True),
        "runtime/ok.cpp": ('#include "web/url.h"\n#include "platform/files/file_system.h"\n', False),
        "modules/a/ok.cpp": ('#include "modules/a/a.h"\n#include "runtime/script_module.h"\n', False),
        "modules/a/side.cpp": ('#include "modules/b/b.h"\n', True),
        "layout/ok.h": ('#include "layout/node.h"\n#include <vector>\n', False),
        "layout/glib.h": ("#include <glib.h>\n", True),
        "layout/base.h": ('#include "base/log.h"\n', True),
        "ui/ok.cpp": ('#include "layout/node.h"\n#include "modules/a/a.h"\n', False),
        "ui/up.cpp": ('#include "frameworks/application.h"\n', True),
        "ui/gtk.cpp": ('#include "ui/gtk/window.h"\n', True),
        "ui/gtk/ok.cpp": ('#include "frameworks/ui_kit.h"\n#include "ui/view_tree.h"\n', False),
        "ui/gtk/up.cpp": ('#include "app/app_delegate.h"\n', True),
        "frameworks/gtk.cpp": ('#include "ui/gtk/window.h"\n', True),
        "shell/ok.cpp": ('#include "app/app_delegate.h"\n', False),
        "app/up.cpp": ('#include "shell/launcher.h"\n', True),
        "app/helper.cpp": ('#include "testing/main_loop.h"\n', True),
        "app/x_test.cpp": ('#include "shell/launcher.h"\n#include "testing/main_loop.h"\n', False),
        "testing/ok.cpp": ('#include "shell/launcher.h"\n', False),
        "web/generated.cpp": ('#include "prelude_fetch.h"\n', False),
    }
    with tempfile.TemporaryDirectory() as root:
        for path, (content, _) in cases.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(content)
        for room in ("frameworks", "modules/b", "layout", "shell", "testing"):
            os.makedirs(os.path.join(root, room), exist_ok=True)
        broken = {line.split(":")[0] for line in check_tree(root)}
    failures = [path for path, (_, expected) in cases.items() if (path in broken) != expected]
    for path in failures:
        print(f"check_includes self-test: {path} should {'' if cases[path][1] else 'not '}break a rule")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--self-test", action="store_true")
    arguments = parser.parse_args()
    if arguments.self_test:
        return self_test()
    problems = check_tree(os.path.abspath(arguments.root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_includes: {len(problems)} include(s) break the layers of docs/architecture.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
