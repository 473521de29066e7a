#!/usr/bin/env bash
# The tray window of qzControl on a display, tried as an operator would. Without QZ_TRAY_SHOWN qzControl
# shows no window on the display (the operator sees only the HMI's panel) while its tray runs all the
# same. With QZ_TRAY_SHOWN=1, qzControl on the demo project under Xvfb shows its screen in a window titled
# "qzControl", with its icon at the bottom right; a double tap on the icon (xdotool) opens
# the window; `ipcq local write '#Command=2'` and then '#Command=1' turn the icon and the first status
# line to RUNNING and back to STOPPED. A screenshot of each step goes to OUT_DIR (default
# build/tray-demo), and each is checked at the icon's pixels (the disc's colour: grey stopped, green
# running) and against the tray's dump (QZ_TRAY_DUMP).
#
#   control/controller/tray/run_tray_demo.sh [BUILD_DIR [OUT_DIR]]
#
# Exit code 0 when every step showed what it should, 77 when a tool it needs is missing (Xvfb, xdotool,
# xwd), 1 otherwise.
set -euo pipefail
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "tray demo: skipped, $tool is missing" >&2; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build}" && pwd)
out=${2:-$build/tray-demo}
mkdir -p "$out"
root=$(mktemp -d /tmp/qztray.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# The server takes a free display number of its own choosing and names it, so that tests that run at the
# same time each have their own.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
[ -s "$root/display" ] || { echo "tray demo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$root/display")" QZ_PANEL_ROOT=$root QZ_TRAY_DUMP=$root/tray.txt
unset QZ_START_HIDDEN
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# In a sanitizer build: the X and bus libraries that the display code loads keep allocations until the process
# ends, in frames the leak checker cannot name; this shown run is checked for memory errors, the headless tray
# tests for the program's own leaks.
start_qzcontrol() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$build/bin/qzControl" --panel-root "$root" \
    2>"$out/qzControl.log" &
  qz=$!
  pids+=($qz)
}

fail() { echo "tray demo: $*" >&2; cat "$root/tray.txt" >&2 2>/dev/null || true; exit 1; }
# Waits until the dump's line $1 reads $2.
wait_dump() {
  for _ in $(seq 100); do
    [ "$(sed -n "$1p" "$root/tray.txt" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
  fail "the tray does not show \"$2\""
}

# Without the setting: the tray runs (its dump shows the controller) on a screen that no window shows.
unset QZ_TRAY_SHOWN
start_qzcontrol
wait_dump 2 "Controller is STOPPED"
sleep 1
if xdotool search --onlyvisible --pid "$qz" >/dev/null 2>&1; then fail "qzControl shows a window without QZ_TRAY_SHOWN"; fi
kill -TERM "$qz"
wait "$qz" || fail "qzControl did not end with 0"
rm -f "$root/tray.txt"

# With it: the screen in a window of its own, titled after the program.
export QZ_TRAY_SHOWN=1
start_qzcontrol
wait_dump 2 "Controller is STOPPED"
for _ in $(seq 100); do
  "$build/bin/ipcq" local read '#Status' >/dev/null 2>&1 && grep -q "Logic program loaded" "$out/qzControl.log" && break
  sleep 0.1
done

window=$(xdotool search --sync --onlyvisible --pid "$qz" 2>/dev/null | head -1)
[ -n "$window" ] || fail "qzControl shows no window"
[ "$(xdotool getwindowname "$window")" = qzControl ] || fail "its window is titled \"$(xdotool getwindowname "$window")\""
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y: the panel screen's origin on the display
shot() {
  sleep 0.7
  xwd -root -silent > "$root/shot.xwd"
  python3 "$here/xwd_shot.py" "$root/shot.xwd" "$out/$1.png" $((X + 785)) $((Y + 587)) "$2"
}

for _ in $(seq 50); do grep -q "|Target: Demo Panel|" "$root/tray.txt" && break; sleep 0.1; done
grep -q "|Target: Demo Panel|" "$root/tray.txt" || fail "the about text names no target"
shot 1-stopped stopped
# A double tap on the icon opens the window.
xdotool mousemove --window "$window" 785 587 click --repeat 2 --delay 80 1
for _ in $(seq 50); do [ "$(sed -n 7p "$root/tray.txt")" = "shown" ] && break; sleep 0.1; done
[ "$(sed -n 7p "$root/tray.txt")" = "shown" ] || fail "the double tap did not open the window"
shot 2-opened stopped

"$build/bin/ipcq" local write '#Command=2' >/dev/null
wait_dump 1 "SYSTRAY_ICON_RUNNING"
wait_dump 2 "Controller is RUNNING"
shot 3-running running

"$build/bin/ipcq" local write '#Command=1' >/dev/null
wait_dump 1 "SYSTRAY_ICON_STOPPED"
wait_dump 2 "Controller is STOPPED"
shot 4-stopped-again stopped

cp "$root/tray.txt" "$out/tray.txt"
kill -TERM "$qz"
wait "$qz" || fail "qzControl did not end with 0"
echo "tray demo: passed; screenshots in $out"
