#!/usr/bin/env bash
# Runs a command on a desktop of its own: Xvfb on a free display, openbox and
# a system-tray host (trayer). Everything started here is stopped on exit.
#
#   scripts/with-desktop.sh [--no-tray] [--tray-top] command args...
#
# The command sees DISPLAY; its exit status is this script's. Each piece is
# started only once the one before it is ready:
#   Xvfb     ready when it has told us its display number (-displayfd), so two
#            runs at once never pick the same display;
#   openbox  ready when the root window names the window manager's check window;
#   trayer   ready when it owns the selection _NET_SYSTEM_TRAY_S0, that is when
#            a tray icon would be docked.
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

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/with-desktop.XXXXXX")
cleanup() {
  stop_started
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "with-desktop: $*" >&2; exit 1; }

# ready <name> <seconds> <command...>: waits until the piece started last (its
# log in $tmp/<name>.log) passes the check; fails at once when it has died.
ready() {
  local name=$1 deadline=$((SECONDS + $2)) pid=${started_pids[-1]}; shift 2
  until "$@" >/dev/null 2>&1; do
    alive "$pid" || fail "$name ended before it was ready: $(tail -n 5 "$tmp/$name.log")"
    ((SECONDS < deadline)) || fail "timed out waiting for $name: $(tail -n 5 "$tmp/$name.log")"
    sleep 0.05
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# True when some client owns the system-tray selection of screen 0. Asks the X
# server directly through libX11 (ctypes, no extra package needed).
tray_owned() {
  python3 - <<'EOF'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit(2)
owner = x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0))
x11.XCloseDisplay(dpy)
sys.exit(0 if owner else 1)
EOF
}

# Each piece runs in a session of its own, so that a Ctrl-C in the terminal
# reaches the command alone; they are stopped after it, in reverse order.
# Xvfb picks the first free display itself and writes its number to the pipe.
# -noreset: without it the server resets whenever its last client leaves (as
# each readiness probe does), and a client that connects during the reset fails.
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
started $!
deadline=$((SECONDS + 60))
until [[ -s $tmp/display ]]; do
  alive "${started_pids[0]}" || fail "Xvfb did not start: $(tail -n 3 "$tmp/xvfb.log")"
  ((SECONDS < deadline)) || fail "timed out waiting for Xvfb"
  sleep 0.05
done
export DISPLAY=":$(head -n 1 "$tmp/display")"
ready xvfb 60 xdpyinfo

setsid openbox >"$tmp/openbox.log" 2>&1 &
started $!
ready openbox 60 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

if [[ $tray != none ]]; then
  if [[ $tray == top ]]; then edge=(--edge top --align left); else edge=(--edge bottom --align right); fi
  setsid trayer "${edge[@]}" --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
    --transparent false --tint 0x808080 --expand true >"$tmp/trayer.log" 2>&1 &
  started $!
  ready trayer 60 tray_owned
fi

unset GTK_MODULES
export LANG="${LANG:-C.UTF-8}"
set +e
"$@"
status=$?
set -e
exit $status
