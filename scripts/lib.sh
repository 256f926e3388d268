# shellcheck shell=bash
# Sourced by the scripts in scripts/ for what they share: configuring and
# building into a folder, stopping what they started in reverse order, and
# starting the demo server. Expects `set -euo pipefail` and the repository
# root as the working directory.

# build_into [--quiet] [--target NAME]... DIR [CMAKE OPTION]...
# Configures DIR (RelWithDebInfo unless an option says otherwise), logging to
# DIR/configure.log and printing that log when it fails, then builds it, all
# targets or the ones named, on $jobs cores (default: all). --quiet: the
# build's output goes to DIR/build.log, its end printed when it fails.
build_into() {
  local quiet=0 targets=()
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --quiet) quiet=1; shift ;;
      --target) targets+=(--target "$2"); shift 2 ;;
      *) break ;;
    esac
  done
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log" >&2; return 1; }
  if ((quiet)); then
    cmake --build "$dir" -j "${jobs:-$(nproc)}" "${targets[@]}" >"$dir/build.log" 2>&1 \
      || { tail -n 40 "$dir/build.log" >&2; return 1; }
  else
    cmake --build "$dir" -j "${jobs:-$(nproc)}" "${targets[@]}"
  fi
}

# started PID: remembers a process to stop; stop_started stops every one,
# the last started first, and waits for each.
started_pids=()
started() { started_pids+=("$1"); }
stop_started() {
  local i pid
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do kill "${started_pids[i]}" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  started_pids=()
}

# start_demo_server DIR LOG: demo/server.py on a free port of 127.0.0.1, its
# port file in DIR and its output in LOG, stopped by stop_started. Waits up
# to five seconds for it to name its port, then sets demo_port; fails with
# the log when it did not start.
start_demo_server() {
  local dir=$1 log=$2
  rm -f "$dir/port"
  python3 demo/server.py --port 0 --port-file "$dir/port" >"$log" 2>&1 &
  started $!
  local _
  for _ in $(seq 100); do [[ -s $dir/port ]] && break; sleep 0.05; done
  [[ -s $dir/port ]] || { cat "$log" >&2; echo "the demo server did not start" >&2; return 1; }
  demo_port=$(<"$dir/port")
}
