#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in the clang build, build-clang/ (the
# tree scripts/test.sh and scripts/tidy.sh build with clang, fuzz targets
# included, so after those this builds nothing), and runs each for a given
# time, then prints per target the executions, the coverage
# (libFuzzer's cov and ft at the end of the run) and the crashes. Exits
# non-zero when a build fails or any target found a crash, a leak, a timeout
# or ran out of memory; the inputs that did it are kept and named.
#
#   bash scripts/fuzz.sh                 every target, 60 s each, one after another
#   bash scripts/fuzz.sh 300             every target, 300 s each
#   bash scripts/fuzz.sh 300 --parallel  all at once (one core each)
#   bash scripts/fuzz.sh 30 fuzz_inifile fuzz_convert
#
# Each target starts from its seeds (fuzz/corpus/<target>/) and from what its
# earlier runs here found (build-clang/fuzz-runs/<target>/corpus/); only the
# latter grows. Reproduce a crash with: build-clang/fuzz/<target> <input>
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

all_targets=(fuzz_inifile fuzz_convert fuzz_http_answer fuzz_address fuzz_gridfile fuzz_window)
seconds=60
parallel=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --parallel) parallel=1 ;;
    ''|*[!0-9]*)
      [[ " ${all_targets[*]} " == *" $arg "* ]] \
        || { echo "usage: $0 [seconds] [--parallel] [target...] (targets: ${all_targets[*]})" >&2; exit 2; }
      targets+=("$arg") ;;
    *) seconds=$arg ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")

# The options are those of scripts/test.sh and scripts/tidy.sh for this
# tree, so that none of the three configures it anew for another.
build=build-clang
echo "== configure and build the fuzz targets in $build (clang, libFuzzer, ASan + UBSan)"
source scripts/lib.sh
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "$t"); done
build_into "${build_targets[@]}" "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVANE_BENCH=ON -DKELVANE_FUZZ=ON

# Undefined behaviour stops the run like a crash; leaks are reported.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# run <target>: one run, its log in build-clang/fuzz-runs/<target>/log.
run() {
  local target=$1 dir=$build/fuzz-runs/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  rm -f "$dir/artifacts"/*
  local status=0 desktop=() extra=()
  # The window's target runs on a virtual desktop of its own, with inputs
  # as long as the three data files at their bounds and a little more.
  if [[ $target == fuzz_window ]]; then desktop=(scripts/with-desktop.sh); extra=(-max_len=1572864); fi
  # -timeout: an input that takes this long is a hang; -rss_limit_mb: a
  # run that needs this much memory is a fault too.
  "${desktop[@]}" "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 \
    -rss_limit_mb=2048 "${extra[@]}" -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
    "fuzz/corpus/$target" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

echo "== fuzzing ${targets[*]} for ${seconds} s each"
if ((parallel)); then
  for t in "${targets[@]}"; do run "$t" & done
  wait
else
  for t in "${targets[@]}"; do
    echo "   $t"
    run "$t"
  done
fi

failed=0
printf '\n%-18s %8s %12s %9s %6s %7s %8s\n' target seconds executions exec/s cov ft crashes
for t in "${targets[@]}"; do
  dir=$build/fuzz-runs/$t
  log=$dir/log
  execs=$(awk '/^stat::number_of_executed_units:/ { print $NF }' "$log")
  rate=$(awk '/^stat::average_exec_per_sec:/ { print $NF }' "$log")
  # The last status line ("#N ... cov: C ft: F ...") holds the final coverage.
  read -r cov ft < <(awk '/^#[0-9]+.* cov: [0-9]+ ft: [0-9]+/ {
                            for (i = 1; i < NF; i++) { if ($i == "cov:") c = $(i + 1); if ($i == "ft:") f = $(i + 1) }
                          } END { print (c == "" ? "-" : c), (f == "" ? "-" : f) }' "$log")
  crashes=$(find "$dir/artifacts" -type f | wc -l)
  status=$(cat "$dir/status")
  # A non-zero status without an input kept (e.g. the target did not start)
  # counts as a failure as well.
  if ((crashes == 0 && status != 0)); then crashes=1; fi
  printf '%-18s %8s %12s %9s %6s %7s %8s\n' "$t" "$seconds" "${execs:--}" "${rate:--}" "$cov" "$ft" "$crashes"
  if ((crashes)); then
    failed=1
    for a in "$dir"/artifacts/*; do
      on=""; [[ $t != fuzz_window ]] || on="scripts/with-desktop.sh "
      [[ -e $a ]] && echo "    $t: kept $a (reproduce: $on$build/fuzz/$t $a)"
    done
    echo "    $t: exit status $status, log in $log"
  fi
done

if ((failed)); then
  echo "FAILED: a target found a fault (see above)"
  exit 1
fi
echo "no crashes"
