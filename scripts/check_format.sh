#!/usr/bin/env bash
# Says which C++ sources differ from the tree's style (.clang-format, with
# clang-format-14) and by how many lines; changes nothing.
#
#   scripts/check_format.sh           # one line per file that differs, then the total; exit 1 if any
#   scripts/check_format.sh --diff    # the same, with each file's diff
#   scripts/check_format.sh FILE...   # only these files
set -euo pipefail
cd "$(dirname "$0")/.."
show_diff=0
if [[ ${1:-} == --diff ]]; then
  show_diff=1
  shift
fi
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $formatter ]]; then
  echo "check_format.sh: clang-format-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
files=("$@")
if ((${#files[@]} == 0)); then mapfile -t files < <(git ls-files '*.cpp' '*.h'); fi
changed_files=0
changed_lines=0
for file in "${files[@]}"; do
  if ! difference=$(diff -u "$file" <("$formatter" --style=file --assume-filename="$file" <"$file")); then
    lines=$(grep -c '^[-+][^-+]' <<<"$difference" || true)
    changed_files=$((changed_files + 1))
    changed_lines=$((changed_lines + lines))
    echo "$file: $lines lines"
    if ((show_diff)); then echo "$difference"; fi
  fi
done
echo "check_format.sh: $changed_files of ${#files[@]} files differ from .clang-format, $changed_lines lines (added and removed)"
((changed_files == 0))
