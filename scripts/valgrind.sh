#!/usr/bin/env bash
# Runs the test binaries that need no display under valgrind's memcheck:
# conversions, file reader, INI reader, HTTP client, downloads, the grid file
# parser and the download faults. They are those of the plain build, build/
# (without sanitizers; scripts/test.sh has built it before, so this builds
# nothing then), run without a display. Any memcheck error, or a definite
# leak, fails the run; tests/valgrind.supp holds the libraries' own one-time
# allocations, each with its reason.
#
#   bash scripts/valgrind.sh
#
# The logs stay in build/valgrind-<binary>.log.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build

runs=(test_convert test_fileread test_inifile test_httpsend test_fetch test_gridfile
      test_fetch_faults)

command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 1; }
source scripts/lib.sh
echo "== configure and build the test binaries in $build"
targets=()
for binary in "${runs[@]}"; do targets+=(--target "$binary"); done
# Memcheck cannot run sanitized binaries: the plain build stays plain.
build_into "${targets[@]}" "$build" -DKELVANE_SANITIZE=OFF
unset DISPLAY

# GLib hands out memory from its own slices unless told otherwise, which
# memcheck cannot follow; gc-friendly clears freed memory.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

failed=0
for binary in "${runs[@]}"; do
  log=$build/valgrind-$binary.log
  echo "== $binary"
  status=0
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --suppressions="$root/tests/valgrind.supp" --num-callers=40 --log-file="$log" \
    "$build/tests/$binary" --gtest_brief=1 || status=$?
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
