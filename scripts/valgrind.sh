#!/usr/bin/env bash
# Runs the test binaries that need no window of their own under valgrind's
# memcheck: conversions, INI reader, HTTP client, downloads, the grid file
# parser and the fault injection. Built without sanitizers in build-valgrind/. Every binary opens the
# display in its main (gtk_init), so they run on a desktop of their own
# (scripts/with-desktop.sh --no-tray). Any memcheck error, or a definite leak,
# fails the run; tests/valgrind.supp holds the toolkit's own one-time
# allocations, each with its reason.
#
#   bash scripts/valgrind.sh
#
# The logs stay in build-valgrind/valgrind-<binary>.log.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build-valgrind

# <binary> [gtest arguments]: the grid and fault binaries also hold tests of
# widgets and of the window, which are left to the ordinary runs.
runs=(
  "test_convert"
  "test_fileread"
  "test_inifile"
  "test_httpsend"
  "test_fetch"
  "test_grid --gtest_filter=GridFile*"
  "test_faults --gtest_filter=-AgentUnderFaults.*"
)

if [[ ${1:-} != --on-desktop ]]; then
  command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 1; }
  echo "== configure and build $build"
  mkdir -p "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
  targets=()
  for run in "${runs[@]}"; do targets+=("${run%% *}"); done
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  exec scripts/with-desktop.sh --no-tray "$0" --on-desktop
fi

# GLib hands out memory from its own slices unless told otherwise, which
# memcheck cannot follow; gc-friendly clears freed memory.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

failed=0
for run in "${runs[@]}"; do
  read -r -a words <<<"$run"
  binary=${words[0]}
  log=$build/valgrind-$binary.log
  echo "== $run"
  status=0
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --suppressions="$root/tests/valgrind.supp" --num-callers=40 --log-file="$log" \
    "$build/tests/$binary" "${words[@]:1}" --gtest_brief=1 || status=$?
  grep -E "ERROR SUMMARY|definitely lost:" "$log" | sed 's/^==[0-9]*== /   /' | sort | uniq -c
  # The log holds forked children too; their errors count as well.
  if ((status == 0)) && grep -qE "ERROR SUMMARY: [1-9]" "$log"; then status=1; fi
  if ((status)); then
    failed=1
    echo "   FAILED (exit status $status): see $log"
  fi
done

if ((failed)); then
  echo "FAILED: memcheck found errors (logs in $build/)"
  exit 1
fi
echo "memcheck: no errors"
