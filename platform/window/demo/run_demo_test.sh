#!/usr/bin/env bash
# Runs the window demo and checks what it shows.
#   run_demo_test.sh headless <demo> <out dir>: hidden; the saved PNG and JPEG
#     must exist, djpeg must decode the JPEG and its pixels must show the
#     demo's windows.
#   run_demo_test.sh xvfb <demo> <out dir>: on an X server of its own (Xvfb);
#     a screenshot of the X screen (xwd) must show the windows, and a click
#     sent through the X server (xdotool, when installed) must reach the list.
#     Exits 77 (skipped) without Xvfb or xwd.
set -euo pipefail
mode=$1 demo=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
check="python3 $here/check_pixels.py"
rm -rf "$out"
mkdir -p "$out"
export QZ_PANEL_ROOT="$out/panel"

# Screen points of the demo's layout and their colours.
desktop="700,500=47,79,111"
main_bg="100,400=236,233,216"
list_bg="250,300=255,255,255"
row2_selected="300,110=0,84,166"
row3_plain="300,140=255,255,255"
row3_selected="300,140=0,84,166"
row2_plain="300,110=255,255,255"
button="350,100=200,208,212"

fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
headless)
  QZ_START_HIDDEN=1 timeout 60 "$demo" --snapshot "$out/demo" > "$out/demo.out" 2>&1 || fail "demo: $(cat "$out/demo.out")"
  grep -q "screen: headless 800x600" "$out/demo.out" || fail "demo did not run headless: $(cat "$out/demo.out")"
  [ -s "$out/demo.png" ] || fail "no PNG snapshot"
  [ "$(head -c 8 "$out/demo.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "demo.png is not a PNG"
  djpeg -pnm "$out/demo.jpg" > "$out/demo.ppm" || fail "djpeg cannot decode demo.jpg"
  $check "$out/demo.ppm" 12 "$desktop" "$main_bg" "$list_bg" "$row2_selected" "$row3_plain" "$button"
  ;;
xvfb)
  command -v Xvfb > /dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  command -v xwd > /dev/null || { echo "SKIP: xwd (x11-apps) is not installed"; exit 77; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$out/display" 2> "$out/xvfb.log" &
  xvfb=$!
  demo_pid=""
  cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2> /dev/null || true
    kill "$xvfb" 2> /dev/null || true
    wait 2> /dev/null || true
  }
  trap cleanup EXIT
  for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
  [ -s "$out/display" ] || { echo "SKIP: Xvfb did not start: $(cat "$out/xvfb.log")"; exit 77; }
  export DISPLAY=":$(tr -d '\n' < "$out/display")"
  timeout 60 "$demo" --snapshot "$out/demo" --seconds 30 > "$out/demo.out" 2>&1 &
  demo_pid=$!
  for _ in $(seq 200); do [ -s "$out/demo.jpg" ] && break; sleep 0.1; done
  grep -q "screen: shown 800x600" "$out/demo.out" || fail "demo did not show its screen: $(cat "$out/demo.out")"
  # The framebuffer reaches the X screen at the next frame.
  ok=0
  for _ in $(seq 50); do
    xwd -root -silent > "$out/screen.xwd"
    if $check "$out/screen.xwd" 0 "$desktop" "$main_bg" "$list_bg" "$row2_selected" "$row3_plain" "$button" \
        > "$out/check.out"; then ok=1; break; fi
    sleep 0.2
  done
  cat "$out/check.out"
  [ $ok = 1 ] || fail "the X screen does not show the demo"
  if command -v xdotool > /dev/null; then
    xdotool mousemove 150 140 click 1
    ok=0
    for _ in $(seq 50); do
      xwd -root -silent > "$out/clicked.xwd"
      if $check "$out/clicked.xwd" 0 "$row3_selected" "$row2_plain" > "$out/check.out"; then ok=1; break; fi
      sleep 0.2
    done
    cat "$out/check.out"
    [ $ok = 1 ] || fail "a click on the X screen did not select the list line"
    # A larger host window shows the screen scaled by 1.25; clicks are scaled back.
    win=$(xdotool search --name '^Panel$' | head -n 1)
    [ -n "$win" ] || fail "no host window named Panel"
    xdotool windowsize "$win" 1000 750
    ok=0
    for _ in $(seq 50); do
      xwd -root -silent > "$out/scaled.xwd"
      if $check "$out/scaled.xwd" 0 "125,500=236,233,216" "875,625=47,79,111" "375,175=0,84,166" \
          > "$out/check.out"; then ok=1; break; fi
      sleep 0.2
    done
    cat "$out/check.out"
    [ $ok = 1 ] || fail "the enlarged host window does not show the screen scaled"
    xdotool mousemove 187 201 click 1  # the fifth line, 161 pixels down on the panel
    ok=0
    for _ in $(seq 50); do
      xwd -root -silent > "$out/scaled-click.xwd"
      if $check "$out/scaled-click.xwd" 0 "375,201=0,84,166" "375,175=255,255,255" > "$out/check.out"; then
        ok=1
        break
      fi
      sleep 0.2
    done
    cat "$out/check.out"
    [ $ok = 1 ] || fail "a click on the scaled screen did not reach the fifth list line"
  else
    echo "note: xdotool is not installed; the click is not tried"
  fi
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
