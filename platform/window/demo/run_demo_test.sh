#!/usr/bin/env bash
# Runs the window demo and checks what its standard controls show.
#   run_demo_test.sh headless <demo> <out dir>: hidden; the saved PNG and JPEG
#     must exist, the PNG must show the list box, button and text exactly and
#     the JPEG (decoded by djpeg) closely.
#   run_demo_test.sh xvfb <demo> <out dir>: on an X server of its own (Xvfb);
#     a screenshot of the X screen (xwd) must show the controls, and clicks
#     sent through the X server (xdotool, when installed) must select list
#     lines, update the text and press the button.
#     Exits 77 (skipped) without Xvfb or xwd.
set -euo pipefail
mode=$1 demo=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
check="python3 $here/check_pixels.py"
rm -rf "$out"
mkdir -p "$out"
export QZ_PANEL_ROOT="$out/panel"

# Screen points of the demo's layout and their colours. The main window's
# client area starts at 41,41; the list box's at 62,62 with rows of 22
# pixels (row 2 is selected first); the button covers 341,61-521,109 and the
# text 341,131-541,191. List and selection colours are the system colours
# of window and highlight, button and text lie on the button face.
desktop="700,500=47,79,111"
main_bg="100,400=236,233,216"
list_bg="250,300=255,255,255"
row2_selected="300,110=10,36,106"
row3_plain="300,140=255,255,255"
row3_selected="300,140=10,36,106"
row2_plain="300,110=255,255,255"
button="350,100=212,208,200"
label_bg="530,180=212,208,200"
# Text: dark glyphs on a plain row, on the button and in the text; light
# glyphs on the selected row. The rectangles leave out frames and edges.
row3_text="63,129,240,149=0,0,0*100"
row2_text="63,107,240,127=255,255,255*100"
button_text="350,70,512,100=0,0,0*100"
label_text="344,134,538,188=0,0,0*100"
label_area="344,134,538,188"
controls=("$desktop" "$main_bg" "$list_bg" "$row2_selected" "$row3_plain" "$button" "$label_bg")
texts=("$row3_text" "$row2_text" "$button_text" "$label_text")

fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
headless)
  QZ_START_HIDDEN=1 timeout 60 "$demo" --snapshot "$out/demo" > "$out/demo.out" 2>&1 || fail "demo: $(cat "$out/demo.out")"
  grep -q "screen: headless 800x600" "$out/demo.out" || fail "demo did not run headless: $(cat "$out/demo.out")"
  grep -qx "label: Selected: Pump P1: RUNNING" "$out/demo.out" || fail "the text does not show row 2: $(cat "$out/demo.out")"
  [ -s "$out/demo.png" ] || fail "no PNG snapshot"
  [ "$(head -c 8 "$out/demo.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "demo.png is not a PNG"
  $check "$out/demo.png" 0 "${controls[@]}" "${texts[@]}" || fail "demo.png does not show the controls"
  # The text's box keeps its text off its edges (its last columns are the face), which the rule tells from
  # the box's middle, where the text lies.
  $check "$out/demo.png" 0 "536,134,538,188==212,208,200" || fail "the text reaches its box's right edge"
  if $check "$out/demo.png" 0 "$label_area==212,208,200" > /dev/null; then fail "the edge rule holds over the text"; fi
  djpeg -pnm "$out/demo.jpg" > "$out/demo.ppm" || fail "djpeg cannot decode demo.jpg"
  # Light thin glyphs on the dark selection blur in the JPEG; the dark ones stay.
  $check "$out/demo.ppm" 12 "${controls[@]}" "$row3_text" "$button_text" "$label_text" ||
    fail "demo.jpg does not show the controls"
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
  timeout 90 "$demo" --snapshot "$out/demo" --seconds 60 > "$out/demo.out" 2>&1 &
  demo_pid=$!
  for _ in $(seq 200); do [ -s "$out/demo.jpg" ] && break; sleep 0.1; done
  grep -q "screen: shown 800x600" "$out/demo.out" || fail "demo did not show its screen: $(cat "$out/demo.out")"
  # screen_shows <name> <check>...: screenshots until one passes the checks
  # (the framebuffer reaches the X screen at the next frame).
  screen_shows() {
    local name=$1
    shift
    for _ in $(seq 50); do
      xwd -root -silent > "$out/$name.xwd"
      if $check "$out/$name.xwd" 0 "$@" > "$out/check.out"; then
        cat "$out/check.out"
        return 0
      fi
      sleep 0.2
    done
    cat "$out/check.out"
    return 1
  }
  # printed <n> <line>: waits until the demo has printed the line n times.
  printed() {
    for _ in $(seq 50); do
      [ "$(grep -cxF "$2" "$out/demo.out")" -ge "$1" ] && return 0
      sleep 0.2
    done
    return 1
  }
  screen_shows screen "${controls[@]}" "${texts[@]}" || fail "the X screen does not show the demo"
  if command -v xdotool > /dev/null; then
    # Row 3: the list box selects it and tells the demo, which updates the text.
    xdotool mousemove 150 140 click 1
    screen_shows clicked "$row3_selected" "$row2_plain" "63,129,240,149=255,255,255*100" "$label_text" \
      "$label_area!=$out/screen.xwd" || fail "a click on row 3 did not select it and update the text"
    printed 1 "label: Selected: Pump P2: STOPPED" || fail "the text does not show row 3: $(cat "$out/demo.out")"
    # The button saves another snapshot.
    xdotool mousemove 431 85 click 1
    printed 2 "snapshot: $out/demo.png $out/demo.jpg" || fail "the button did not save: $(cat "$out/demo.out")"
    # A larger host window shows the screen scaled by 1.25; clicks are scaled back.
    win=$(xdotool search --name '^Panel$' | head -n 1)
    [ -n "$win" ] || fail "no host window named Panel"
    xdotool windowsize "$win" 1000 750
    screen_shows scaled "125,500=236,233,216" "875,625=47,79,111" "375,175=10,36,106" ||
      fail "the enlarged host window does not show the screen scaled"
    xdotool mousemove 187 201 click 1  # the fifth line, 161 pixels down on the panel
    screen_shows scaled-click "375,201=10,36,106" "375,175=255,255,255" ||
      fail "a click on the scaled screen did not reach the fifth list line"
    printed 1 "label: Selected: Outlet flow: 12.5 m3/h" || fail "the text does not show row 5: $(cat "$out/demo.out")"
  else
    echo "note: xdotool is not installed; the clicks are not tried"
  fi
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
