#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy (checks that catch real
# faults; every finding is an error) over the agent's sources, src/, with the
# compile commands of the clang build in build-clang/ (tests, benchmarks and
# fuzz targets included, so that the whole tree is built with clang too).
# Exits non-zero on any finding.
#
#   bash scripts/tidy.sh [--all] [--no-build]
#
#   --all       tests/, bench/ and fuzz/ as well (a few minutes more)
#   --no-build  use build-clang/ as it is (scripts/test.sh has just built it)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/lib.sh

dirs=src
build=1
for arg in "$@"; do
  case "$arg" in
    --all) dirs="src|tests|bench|fuzz" ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "tidy: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

command -v run-clang-tidy-14 >/dev/null || { echo "tidy: run-clang-tidy-14 is not installed" >&2; exit 1; }
if ((build)); then
  echo "== configure and build build-clang"
  build_into build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVANE_BENCH=ON -DKELVANE_FUZZ=ON
fi

# The files to check, by the build's compile commands.
files=()
while IFS= read -r file; do files+=("$file"); done < <(python3 - "$root" "$dirs" <<'PY'
import json, re, sys
root, dirs = sys.argv[1], sys.argv[2]
pattern = re.compile(re.escape(root) + "/(" + dirs + r")/[^/].*\.(cpp|c)$")
with open(root + "/build-clang/compile_commands.json") as f:
    for entry in sorted({e["file"] for e in json.load(f)}):
        if pattern.match(entry):
            print(entry)
PY
)
echo "== clang-tidy over ${dirs//|/, } (${#files[@]} files)"
log=build-clang/tidy.log
status=0
run-clang-tidy-14 -p build-clang -j "${jobs:-$(nproc)}" -quiet "${files[@]}" >"$log" 2>&1 || status=$?
# Each finding once, without colours, as file:line:column: message [check].
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (error|warning): ' | sort -u || true)
if [[ -n $findings || $status -ne 0 ]]; then
  echo "${findings:-clang-tidy failed: see $log}"
  echo "FAILED: clang-tidy (full output in $log)"
  exit 1
fi
echo "clang-tidy: no findings"
