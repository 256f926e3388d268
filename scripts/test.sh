#!/usr/bin/env bash
# Builds Kelvane and runs every test, twice: a plain optimised build in build/
# and an AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/;
# then a minute of fuzzing (scripts/fuzz.sh) and the tests without a window
# under memcheck (scripts/valgrind.sh). The tests run on a virtual desktop of
# their own (scripts/with-desktop.sh).
# Exits non-zero when a build or any test fails.
#
#   bash scripts/test.sh            both builds
#   bash scripts/test.sh --no-asan  without the sanitizer build
#   bash scripts/test.sh --quick    the plain build's tests only
#
# Extra arguments after -- go to ctest, e.g. -- -R Inifile
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

asan=1
fuzz=1
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-asan) asan=0; shift ;;
    --quick) asan=0; fuzz=0; shift ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: $0 [--no-asan|--quick] [-- ctest arguments]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

jobs=$(nproc)

# build <dir> <cmake options...>
build() {
  local dir=$1; shift
  echo "== configure and build $dir"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log" >&2; return 1; }
  cmake --build "$dir" -j "$jobs"
}

# run_tests <dir>: ctest on its own desktop, log kept in <dir>/ctest.log.
# GUI tests share one display, so they run one at a time.
run_tests() {
  local dir=$1 status=0
  echo "== tests in $dir"
  scripts/with-desktop.sh ctest --test-dir "$dir" --output-on-failure "${ctest_args[@]}" \
    2>&1 | tee "$dir/ctest.log" || status=$?
  return $status
}

summaries=()
failed=0
summarize() {  # summarize <dir>: ctest's summary lines of that run
  local lines
  lines=$(awk '/The following tests FAILED/ { list = 1; print; next }
               list && /^[[:space:]]+[0-9]+ - / { print; next }
               { list = 0 }
               /tests passed|Total Test time|No tests were found/' "$1/ctest.log")
  summaries+=("$1:" "${lines:-  (no ctest summary: see $1/ctest.log)}")
}

build build
run_tests build || failed=1
summarize build

if ((asan)); then
  build build-asan -DKELVANE_SANITIZE=ON
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  run_tests build-asan || failed=1
  summarize build-asan
fi

# A minute of fuzzing for every target at once (one core each), and the
# tests without a window under memcheck.
if ((fuzz)); then
  echo "== fuzzing"
  if bash scripts/fuzz.sh 60 --parallel; then summaries+=("fuzzing: no crash"); else
    summaries+=("fuzzing: FAILED (see above)"); failed=1; fi
  echo "== memcheck"
  if bash scripts/valgrind.sh; then summaries+=("memcheck: no error"); else
    summaries+=("memcheck: FAILED (see above)"); failed=1; fi
fi

echo "== summary"
printf '%s\n' "${summaries[@]}"
if ((failed)); then
  echo "FAILED: see the output above (logs in build/ctest.log and build-asan/ctest.log)"
  exit 1
fi
echo "all tests passed"
