#!/usr/bin/env bash
# Makes docs/screenshot.png, the picture of the demo in the README: runs the
# demo on a virtual desktop of its own, saves the screenshot a moment after the
# window has appeared, and stops everything again.
#
#   bash scripts/screenshot.sh [--lang en|ru] [FILE]    (default docs/screenshot.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

lang=en
if [[ ${1:-} == --lang ]]; then lang=$2; shift 2; fi
out=${1:-docs/screenshot.png}

exec bash scripts/run-demo.sh --own-desktop --once --lang "$lang" --screenshot "$out"
