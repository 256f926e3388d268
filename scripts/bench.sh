#!/usr/bin/env bash
# Runs every benchmark of the project and prints one report: first what a
# user could notice, with the data files at their real bounds, each figure
# beside its absolute goal and whether it is met (one account display under
# 16 ms; a refresh blocking the window under 2 s and peaking under 150 MB; no
# system calls while idle); then the start-up beside a bare and an eager
# window, and the micro-benchmarks beside their references, as ratios without
# a goal.
#
#   bash scripts/bench.sh [--runs N] [--no-build]
#
#   --runs N      runs of each program in the start-up benchmark, and of each
#                 account display (default 21)
#   --no-build    use build-bench/ as it is
#
# It builds with -DKELVANE_BENCH=ON (Release) into build-bench/, then runs on
# two virtual desktops (scripts/with-desktop.sh), the first without a
# system-tray host and the second with one:
#   start-up   on each desktop: the agent from start to its first mapped
#              window, filled from demo/server.py on 127.0.0.1, and its peak
#              memory, beside a bare GTK2 window and a plain C program that
#              builds the same window eagerly and fills nothing
#              (build-bench/bench/startup, bare_window, eager_window), the
#              three taking turns; medians with their spread;
# and on the second desktop only:
#   idle       the system calls of a filled, idle agent over 10 s
#              (build-bench/bench/idle_syscalls: perf trace, else strace);
#   bench_inifile, bench_fetch, bench_grid (Google Benchmark), those built;
#   display    one account display (ShowAccountData) in the agent's window
#              with pondrel.ini at its size bound, in the shapes that cost the
#              window most, beside the demo's file: from the call until the
#              main loop is idle, median of --runs runs
#              (build-bench/bench/account_display);
#   refresh    one refresh of the agent's window with each data file sent at
#              its size bound by a loopback server, in the shapes that cost
#              the window most, beside an ordinary refresh: how long the
#              window is blocked, peak RSS and RSS afterwards
#              (build-bench/bench/refresh_bound).
# Each one's own output and figures (JSON) stay in build-bench/report/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

runs=21
build=1
inside=
args=("$@")
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --inside-desktop) inside=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

source scripts/lib.sh
say() { echo "bench: $*" >&2; }

bin=$root/build-bench
out=$bin/report

# The report of both desktops' runs, printed once both are done.
report() {
python3 - "$out" "$(nproc)" "$runs" <<'PY'
import json, os, subprocess, sys

out, cores, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def load(name):
    try:
        with open(os.path.join(out, name + ".json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None

def table(head, rows, left=(0,)):
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    for i, r in enumerate([head] + rows):
        print("  ".join(c.ljust(w) if j in left else c.rjust(w)
                        for j, (c, w) in enumerate(zip(r, widths))).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))

def ms(t):
    return f"{t:#.3g} ms" if t < 100 else f"{t:.0f} ms"

try:
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True,
                            text=True, check=True).stdout.strip()
except (OSError, subprocess.CalledProcessError):
    commit = "?"
cpu = "?"
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
print(f"\nKelvane benchmarks: {cores} cores (nproc), {cpu}, load {os.getloadavg()[0]:.1f},"
      f" commit {commit}")

# ---- What a user notices, each figure against its absolute goal.
rows = []  # figure, measured, goal, met

def yes(ok):
    return "yes" if ok else "no"

display = load("account_display")
if display:
    for c in display:
        ok = c["median_ms"] < 16 and not c["failures"]
        rows.append((f"account display, pondrel.ini {c['bytes']:,} bytes: {c['case']}",
                     f"{ms(c['median_ms'])} (slowest {ms(c['max_ms'])})", "< 16 ms",
                     yes(ok) if not c["failures"] else "no (it failed)"))
else:
    rows.append(("account display, pondrel.ini at its bound", "n/a (not built, or it failed)",
                 "< 16 ms", "n/a"))

refresh = load("refresh_bound")
if refresh:
    for c in refresh:
        peak_mb = c["peak_rss_kib"] * 1024 / 1e6
        after_mb = c["rss_after_kib"] * 1024 / 1e6
        ok = c["blocked_ms"] < 2000 and peak_mb < 150
        broken = not c["stored"] or c["failures"]
        rows.append((f"refresh, {c['case']}" + (f" ({c['bytes']:,} bytes)" if c["bytes"] else ""),
                     f"blocked {ms(c['blocked_ms'])}, peak RSS {peak_mb:.1f} MB"
                     f" ({after_mb:.1f} MB after)", "< 2 s, < 150 MB",
                     "no (not stored, or it failed)" if broken else yes(ok)))
else:
    rows.append(("refresh with each file at its bound", "n/a (not built, or it failed)",
                 "< 2 s, < 150 MB", "n/a"))

idle = load("idle")
if idle:
    busy = ", ".join(f"{k} {v}" for k, v in sorted(idle["calls"].items(), key=lambda kv: -kv[1]))
    rows.append((f"system calls of the idle agent over {idle['seconds']} s ({idle['tool']})",
                 f"{idle['total']}" + (f": {busy}" if busy else ""), "0", yes(idle["total"] == 0)))
else:
    rows.append(("system calls of the idle agent over 10 s", "n/a", "0", "n/a"))

print("\nWhat a user notices, with the data files at their size bounds")
table(("figure", "measured", "goal", "met"), rows, left=(0, 1))
print("account display: from the call until the main loop is idle, the drawing included, median"
      f" of {display[0]['runs'] if display else runs} runs; refresh: from the click on the refresh"
      " button until the main loop is idle, the drawing of the file's tab included")

# ---- Start-up beside the two references: figures and ratios, no goal.
def spread(p, name, unit):
    return f"{p['median_' + name]:.1f} {unit} [{p[name + '_q1']:.1f}–{p[name + '_q3']:.1f}]"

rows = []
for desktop, where in (("no-tray", "no tray host"), ("tray", "with a tray host")):
    s = load("startup-" + desktop)
    for name, unit, what in (("map_ms", "ms", "start → first map"),
                             ("peak_rss_mib", "MiB", "peak RSS"),
                             ("cpu_ms", "ms", "CPU time of the whole run")):
        if not s:
            rows.append((f"{what}, {where}", "n/a", "n/a", "n/a", "—", "—", "—"))
            continue
        a, b, e = s["agent"], s["bare"], s.get("eager")
        med = lambda p: p["median_" + name]
        rows.append((f"{what}, {where}", spread(a, name, unit), spread(b, name, unit),
                     spread(e, name, unit) if e else "n/a", f"{med(a) / med(b):.2f}",
                     f"{med(e) / med(b):.2f}" if e else "—",
                     f"{med(a) / med(e):.2f}" if e else "—"))
print(f"\nStart-up of the agent beside a bare GTK2 window and an eager plain program of the same"
      f" window (medians of {runs} runs, [q1–q3] the middle half; no goal)")
table(("figure", "agent", "bare", "eager", "agent/bare", "eager/bare", "agent/eager"), rows)

# ---- The micro-benchmarks beside their references: ratios, no goal.
UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def bench_times(name):
    """Real time in ms of each benchmark run, by name without min_time parts."""
    data = load(name)
    if not data:
        return None
    times = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        key = "/".join(p for p in b["name"].split("/") if not p.startswith("min_time:"))
        times[key] = (b["real_time"] * UNIT_MS[b.get("time_unit", "ns")], b)
    return times

rows = []

def pairs(bench, figure, specs, label):
    """One row per run of `ours` that has a matching run of its reference."""
    times = bench_times(bench)
    found = False
    for ours, reference, ref_name in specs:
        for key, (t, run) in sorted((times or {}).items()):
            if not key.startswith(ours + "/"):
                continue
            rest = key[len(ours):]
            if reference + rest not in times:
                continue
            r = times[reference + rest][0]
            rows.append((f"{figure(ours)}, {label(rest, run)}", ms(t), f"{ms(r)} {ref_name}",
                         f"{t / r:.2f}"))
            found = True
    if not found:
        rows.append((f"{bench} (not built, or it failed)", "n/a", "n/a", "—"))

def ini_label(rest, run):
    size = int(rest.split("bytes:")[1].split("/")[0])
    layout = "many sections" if rest.endswith("layout:0") else "one big section"
    return f"{size >> 20} MiB, {layout}"

pairs("bench_inifile", lambda _: "INI read", [("BM_IniFile", "BM_PlainRead", "plain read")],
      ini_label)

def size_label(rest, run):
    size = int(rest.strip("/").split("/")[0])
    return f"{size >> 20} MiB"

pairs("bench_fetch",
      lambda ours: "download to file" if ours == "BM_FetchToFile" else "download to memory",
      [("BM_FetchToFile", "BM_CurlToFile", "libcurl"),
       ("BM_HTTPMethod", "BM_CurlToMemory", "libcurl")], size_label)

def grid_label(rest, run):
    entries = rest.strip("/").split("/")[0]
    mb = run.get("file_MB")
    return f"{int(entries):,} cells" + (f" ({mb:.1f} MB)" if mb else "")

pairs("bench_grid",
      lambda ours: "grid load from bytes" if ours == "BM_ReadGridCells" else "grid load from file",
      [("BM_ReadGridCells", "BM_ExpatParse", "expat parse"),
       ("BM_ReadGridFile", "BM_ExpatParse", "expat parse")], grid_label)

# The grid load is linear in the file: ten times the entries, about ten
# times the time.
grid = bench_times("bench_grid") or {}
small, large = grid.get("BM_ReadGridCells/10000"), grid.get("BM_ReadGridCells/100000")
if small and large:
    rows.append(("grid load, 100,000 entries against 10,000", ms(large[0]),
                 f"{ms(small[0])} at 10,000", f"{large[0] / small[0]:.2f}"))

print("\nThe parts beside their references (Google Benchmark, real time; below 1 is faster;"
      " no goal)")
table(("figure", "ours", "reference", "ratio"), rows, left=(0, 2))
print(f"\nLogs and JSON: {out}")
PY
}

if [[ -z $inside ]]; then
  bash scripts/setup.sh
  if ((build)); then
    say "building build-bench/ (Release, benchmarks on)"
    build_into --quiet "$bin" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF
  fi
  rm -rf "$out"
  mkdir -p "$out"
  # A desktop that fails to come up (a busy machine) is tried again; a
  # failure once the benchmarks have started is final.
  for desktop in no-tray tray; do
    flags=()
    [[ $desktop == tray ]] || flags=(--no-tray)
    for attempt in 1 2 3 fail; do
      [[ $attempt != fail ]] || exit 1
      rm -f "$out/$desktop.started"
      status=0
      scripts/with-desktop.sh "${flags[@]}" bash "$0" "${args[@]}" --no-build \
        --inside-desktop "$desktop" || status=$?
      [[ $status -ne 0 && ! -e $out/$desktop.started ]] || break
      say "the virtual desktop ($desktop) did not start (attempt $attempt of 3)"
    done
    ((status == 0)) || exit "$status"
  done
  report
  cat "$out/fuzz_window.txt" 2>/dev/null || echo "fuzz_window: n/a executions per second"
  exit 0
fi

touch "$out/$inside.started"
work=$out/work-$inside
mkdir -p "$work"

trap stop_started EXIT

# One server for all the runs, on a free port of the loopback interface; the
# agent's working directory points at it and keeps the default refresh period.
start_demo_server "$work" "$out/server-$inside.log"
sed -e "s|^url *=.*|url = http://127.0.0.1:$demo_port/stat/index.php|" \
  -e "s|^interval *=.*|interval = 360000|" demo/data/kelvane.ini >"$work/kelvane.ini"

# run <name> <command...>: the command's output to report/<name>.log; a
# failure is reported and leaves its figures out of the table.
run() {
  local name=$1; shift
  if "$@" >"$out/$name.log" 2>&1; then return 0; fi
  say "$name failed (build-bench/report/$name.log):"
  tail -n 5 "$out/$name.log" >&2
  rm -f "$out/$name.json"
}

say "start-up ($inside desktop): agent, eager plain window and bare window, $runs runs each"
run "startup-$inside" "$bin/bench/startup" --agent "$bin/kelvane" --agent-dir "$work" \
  --bare "$bin/bench/bare_window" --eager "$bin/bench/eager_window" --runs "$runs" \
  --json "$out/startup-$inside.json" --log "$out/programs-$inside.log" || true
[[ $inside == tray ]] || exit 0

say "idle: system calls of the agent over 10 s"
run idle "$bin/bench/idle_syscalls" --agent "$bin/kelvane" --dir "$work" --seconds 10 \
  --json "$out/idle.json" --log "$out/programs-$inside.log" || true
for b in bench_inifile bench_fetch bench_grid; do
  if [[ -x $bin/bench/$b ]]; then
    say "$b"
    run "$b" "$bin/bench/$b" --benchmark_out="$out/$b.json" --benchmark_out_format=json || true
  fi
done
say "account display: pondrel.ini at its size bound"
run account_display "$bin/bench/account_display" --runs "$runs" --json "$out/account_display.json" \
  || true
say "refresh: each data file at its size bound"
run refresh_bound "$bin/bench/refresh_bound" --json "$out/refresh_bound.json" || true

# The window's fuzz target (fuzz/fuzz_window.cpp: ASan and UBSan, the display
# synchronous) for 20 s from the demo's data, on this desktop, in the clang
# build as scripts/fuzz.sh makes it. Its rate goes to the end of the report;
# a crash it finds is named there too, and its input kept in
# build-bench/report/fuzz_window/.
say "fuzz_window: the window's fuzz target for 20 s"
fuzz=$out/fuzz_window
rate=
mkdir -p "$fuzz/corpus"
cp fuzz/corpus/fuzz_window/demo "$fuzz/corpus/"
if build_into --quiet --target fuzz_window build-clang -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKELVANE_BENCH=ON -DKELVANE_FUZZ=ON; then
  build-clang/fuzz/fuzz_window -max_total_time=20 -print_final_stats=1 -max_len=1572864 \
    -artifact_prefix="$fuzz/" "$fuzz/corpus" >"$fuzz/log" 2>&1 || true
  rate=$(awk '/^stat::average_exec_per_sec:/ { print $NF }' "$fuzz/log")
fi
found=$(find "$fuzz" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) | head -n 1)
echo "fuzz_window: ${rate:-n/a} executions per second${found:+ (it found a fault: $found)}" \
  >"$out/fuzz_window.txt"
exit 0
