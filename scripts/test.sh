#!/usr/bin/env bash
# Builds Kelvane and runs every test, twice: a plain optimised build in build/
# and an AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/;
# then builds the whole tree with clang in build-clang/ and runs clang-tidy
# over the agent's sources (scripts/tidy.sh), a minute of fuzzing
# (scripts/fuzz.sh, with the fuzz targets of build-clang/) and the tests
# without a display under memcheck (scripts/valgrind.sh, with the binaries of
# build/). The tests of widgets and of the window run on a virtual desktop of
# their own (scripts/with-desktop.sh), one at a time; the others without a
# display, on every core at once. The summary at the end gives the wall time
# of each stage.
# Exits non-zero when a build or any test fails.
#
#   bash scripts/test.sh            both builds
#   bash scripts/test.sh --no-asan  without the sanitizer build
#   bash scripts/test.sh --quick    the plain build's tests only (no clang build,
#                                   no clang-tidy, no fuzzing, no memcheck)
#
# Extra arguments after -- go to ctest, e.g. -- -R Inifile
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

asan=1
fuzz=1
clang=1
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-asan) asan=0; shift ;;
    --quick) asan=0; fuzz=0; clang=0; shift ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: $0 [--no-asan|--quick] [-- ctest arguments]" >&2; exit 2 ;;
  esac
done

# stage NAME: the wall time from here to the next stage, or to the summary,
# is NAME's; the summary lists them all.
stage_times=()
stage_name=""
stage_start=$SECONDS
stage() {
  if [[ -n $stage_name ]]; then
    stage_times+=("$(printf '  %-32s %s' "$stage_name" "$(minutes $((SECONDS - stage_start)))")")
  fi
  stage_name=$1
  stage_start=$SECONDS
}
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stage set-up
bash scripts/setup.sh

jobs=$(nproc)
source scripts/lib.sh

# build <dir> <cmake options...>
build() {
  stage "build $1"
  echo "== configure and build $1"
  build_into "$@"
}

# run_tests <dir>: ctest, log kept in <dir>/ctest.log. The tests of parsers,
# files and downloads (label nodisplay) run with no display at all, all cores
# at once: each takes its own temporary folder and a port the system picks.
# The tests of widgets and of the window (label desktop) run on a desktop of
# their own, one at a time, since they share its display, its focus and its
# tray (and some wait on timers of a few hundred milliseconds, which a
# loaded machine stretches).
run_tests() {
  local dir=$1 status=0
  stage "tests in $dir, no display"
  echo "== tests in $dir without a display"
  env -u DISPLAY ctest --test-dir "$dir" -L nodisplay -j "$jobs" --output-on-failure \
    "${ctest_args[@]}" 2>&1 | tee "$dir/ctest.log" || status=$?
  stage "tests in $dir, desktop"
  echo "== tests in $dir on a virtual desktop"
  scripts/with-desktop.sh ctest --test-dir "$dir" -L desktop --output-on-failure "${ctest_args[@]}" \
    2>&1 | tee -a "$dir/ctest.log" || status=$?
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

# The whole tree, tests, benchmarks and fuzz targets included, built with
# clang as well; clang-tidy over the agent's sources with its compile commands.
if ((clang)); then
  build build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVANE_BENCH=ON \
    -DKELVANE_FUZZ=ON
  summaries+=("build-clang: built")
  stage clang-tidy
  echo "== clang-tidy"
  if bash scripts/tidy.sh --no-build; then summaries+=("clang-tidy: no findings"); else
    summaries+=("clang-tidy: FAILED (see above)"); failed=1; fi
fi

# A minute of fuzzing for every target at once (one core each), with the
# targets build-clang holds, and meanwhile on the cores left the tests without
# a window under memcheck, one binary at a time, with the binaries of build/.
# Fuzzing's output is shown once memcheck is done.
if ((fuzz)); then
  stage "fuzzing and memcheck"
  echo "== fuzzing, in the background, and memcheck"
  mkdir -p build-clang
  bash scripts/fuzz.sh 60 --parallel >build-clang/fuzz.log 2>&1 &
  fuzzing=$!
  if bash scripts/valgrind.sh; then summaries+=("memcheck: no error"); else
    summaries+=("memcheck: FAILED (see above)"); failed=1; fi
  echo "== fuzzing (build-clang/fuzz.log)"
  fuzz_status=0
  wait "$fuzzing" || fuzz_status=$?
  cat build-clang/fuzz.log
  if ((fuzz_status == 0)); then summaries+=("fuzzing: no crash"); else
    summaries+=("fuzzing: FAILED (see above)"); failed=1; fi
fi

stage ""
echo "== summary"
printf '%s\n' "${summaries[@]}"
echo "wall time of each stage (m:s):"
printf '%s\n' "${stage_times[@]}"
printf '  %-32s %s\n' "in all" "$(minutes "$SECONDS")"
if ((failed)); then
  echo "FAILED: see the output above (logs in build/ctest.log and build-asan/ctest.log)"
  exit 1
fi
echo "all tests passed"
