#!/usr/bin/env bash
# Checks the script API's declarations (types/quorin.d.ts) with Debian's tsc
# (node-typescript): the sample app against them (sample/jsconfig.json), and
# the declarations' own uses and misuses (types/jsconfig.json, whose
# `@ts-expect-error` lines fail the check when a misuse is accepted). Exit
# status 0 when both pass; tsc's messages otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
tsc=$(command -v tsc || true)
if [[ -z $tsc ]]; then
  echo "check_types.sh: tsc is missing (apt-get install node-typescript, or scripts/install-deps.sh)" >&2
  exit 1
fi
"$tsc" -p sample/jsconfig.json
"$tsc" -p types/jsconfig.json
echo "check_types.sh: the sample app and the declarations' uses check against types/quorin.d.ts"
