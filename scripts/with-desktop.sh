#!/usr/bin/env bash
# Runs a command on a desktop of its own: Xvfb on a free display, openbox and
# a system-tray host (trayer). Everything started here is stopped on exit.
#
#   scripts/with-desktop.sh [--no-tray] [--tray-top] command args...
#
# The command sees DISPLAY; its exit status is this script's.
set -euo pipefail

tray=bottom
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-tray) tray=none; shift ;;
    --tray-top) tray=top; shift ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--no-tray|--tray-top] command..." >&2; exit 2; }

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for <seconds> <command...>: poll until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || { echo "with-desktop: timed out waiting for: $*" >&2; return 1; }
    sleep 0.05
  done
}

# A free display number: no lock file and no socket.
display=
for n in $(seq 90 190); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
done
[[ -n $display ]] || { echo "with-desktop: no free display" >&2; exit 1; }

Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
wait_for 20 xdpyinfo

openbox >/dev/null 2>&1 &
pids+=($!)
wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

if [[ $tray != none ]]; then
  if [[ $tray == top ]]; then edge=(--edge top --align left); else edge=(--edge bottom --align right); fi
  trayer "${edge[@]}" --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
    --transparent false --tint 0x808080 --expand true >/dev/null 2>&1 &
  pids+=($!)
  # The tray host owns the system-tray selection once it is ready.
  wait_for 20 sh -c "xprop -root | grep -q _NET_SYSTEM_TRAY || xdotool search --classname trayer"
fi

unset GTK_MODULES
export LANG="${LANG:-C.UTF-8}"
set +e
"$@"
status=$?
set -e
exit $status
