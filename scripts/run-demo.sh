#!/usr/bin/env bash
# Runs Kelvane against the demo billing server, with the sample account data.
#
#   bash scripts/run-demo.sh [options]      (installs what is missing: as root, or through sudo)
#
#   --lang en|ru          language of the window texts (default en)
#   --screenshot FILE     where to save the screenshot (default out/demo-screenshot.png)
#   --own-desktop         use a virtual desktop even when DISPLAY is set
#   --once                stop everything after the screenshot
#   --agent PATH          run this agent binary instead of building build/kelvane
#
# It installs the packages, builds build/kelvane, starts demo/server.py on a
# free port of 127.0.0.1, lays out a fresh working directory (out/demo/work)
# with the sample kelvane.ini pointing at that server, and starts the agent
# there. Without a usable display it runs all of that on a virtual desktop of
# its own (scripts/with-desktop.sh) and saves a screenshot a moment after the
# window has appeared. It keeps running until the agent's window is closed or
# Ctrl-C, and stops everything it started.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

lang=en
shot=
own_desktop=0
once=0
agent=
inside=0
args=("$@")
while [[ $# -gt 0 ]]; do
  case "$1" in
    --lang) lang=$2; shift 2 ;;
    --screenshot) shot=$2; shift 2 ;;
    --own-desktop) own_desktop=1; shift ;;
    --once) once=1; shift ;;
    --agent) agent=$(realpath "$2"); shift 2 ;;
    --inside-desktop) inside=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "run-demo: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
[[ $lang == en || $lang == ru ]] || { echo "run-demo: --lang is en or ru" >&2; exit 2; }

source scripts/lib.sh
say() { echo "run-demo: $*"; }

if ((!inside)); then
  bash scripts/setup.sh
  if [[ -z $agent ]]; then
    say "building build/kelvane"
    build_into --target kelvane build
    agent=$root/build/kelvane
  fi
  if ((own_desktop)) || [[ -z ${DISPLAY:-} ]] || ! xdpyinfo >/dev/null 2>&1; then
    say "no display to use: starting a virtual desktop (Xvfb, openbox, trayer)"
    [[ -n $shot ]] || args+=(--screenshot out/demo-screenshot.png)
    [[ " ${args[*]} " == *" --agent "* ]] || args+=(--agent "$agent")
    exec scripts/with-desktop.sh bash "$0" "${args[@]}" --inside-desktop
  fi
fi
[[ -n $agent ]] || agent=$root/build/kelvane
[[ -x $agent ]] || { echo "run-demo: no agent binary at $agent" >&2; exit 1; }

# On a desktop of our own, paint the bare root window a calm colour instead of
# black (an X window attribute, set through libX11).
if ((inside)); then
  python3 - <<'PY' || true
import ctypes
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
dpy = x11.XOpenDisplay(None)
if dpy:
    root = x11.XDefaultRootWindow(dpy)
    x11.XSetWindowBackground(dpy, root, 0x4A6984)
    x11.XClearWindow(dpy, root)
    x11.XCloseDisplay(dpy)
PY
fi

demo=$root/out/demo
work=$demo/work
rm -rf "$work"
mkdir -p "$work"

stop() {
  trap - EXIT INT TERM
  stop_started
}
trap stop EXIT
trap 'say "stopping"; stop; exit 130' INT
trap 'stop; exit 143' TERM

# The server, on a free port of the loopback interface.
start_demo_server "$demo" "$demo/server.log"
url="http://127.0.0.1:$demo_port/stat/index.php"
say "demo server at $url (log: out/demo/server.log)"

sed -e "s|^url *=.*|url = $url|" -e "s|^lang *=.*|lang = $lang|" demo/data/kelvane.ini >"$work/kelvane.ini"

say "starting $agent in out/demo/work"
(cd "$work" && exec "$agent") &
agent_pid=$!
started "$agent_pid"

# The main window: a viewable window of the agent titled exactly "Kelvane".
main_window() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$agent_pid" --name . 2>/dev/null); do
    if [[ $(xprop -id "$id" WM_NAME 2>/dev/null) == 'WM_NAME(STRING) = "Kelvane"' ]] \
       || [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == '_NET_WM_NAME(UTF8_STRING) = "Kelvane"' ]]; then
      echo "$id"; return 0
    fi
  done
  return 1
}

if [[ -n $shot ]]; then
  window=
  for _ in $(seq 300); do
    window=$(main_window) && break
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $window ]]; then
    say "the main window did not appear; taking the screenshot anyway"
  fi
  sleep 0.8  # let it paint; the tray balloon stays up for three seconds
  mkdir -p "$(dirname "$shot")"
  if [[ -n $window ]]; then
    # Everything of the agent that is on screen (window, tray icon, balloon),
    # with a margin for the window frame.
    read -r sw sh < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
    x0=$sw y0=$sh x1=0 y1=0
    for id in $(xdotool search --onlyvisible --pid "$agent_pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      ((WIDTH > 1 && HEIGHT > 1)) || continue
      ((X < x0)) && x0=$X; ((Y < y0)) && y0=$Y
      ((X + WIDTH > x1)) && x1=$((X + WIDTH)); ((Y + HEIGHT > y1)) && y1=$((Y + HEIGHT))
    done
    x0=$((x0 > 24 ? x0 - 24 : 0)) y0=$((y0 > 40 ? y0 - 40 : 0))
    x1=$((x1 + 24 < sw ? x1 + 24 : sw)) y1=$((y1 + 24 < sh ? y1 + 24 : sh))
    /usr/bin/import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$shot"
  else
    /usr/bin/import -window root "$shot"
  fi
  say "screenshot saved to $(realpath "$shot")"
fi

if ((once)); then
  exit 0
fi

say "running (agent pid $agent_pid); press Ctrl-C to stop"
set +e
wait "$agent_pid"
status=$?
set -e
say "the agent ended with status $status"
exit "$status"
