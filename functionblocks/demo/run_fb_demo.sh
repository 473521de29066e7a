#!/usr/bin/env bash
# The function-block demo: qzControl runs a generated project whose ladder calls PID (on a first-order
# process in ladder arithmetic), SIN, SQO and ITOD from build/bin/cfb; ipcq starts it, writes a set point
# and watches PV settle on it (600) and CV at the steady output that holds it there (605) while the
# sequencer steps (StepOut 1, 2, 4, 8, Pos.CV 1 to 4).
#
#   bash functionblocks/demo/run_fb_demo.sh [SET_POINT]      (default 600; from the repository root)
#
# It installs the Debian packages it needs (.ci/deps), builds what it runs in build/ (configured as the main
# demo configures it when it is not yet), and works in build/fbdemo: the
# program's copy in Software/ with the build's cfb folder linked beside it, the project in project/ and
# the panel root in panel/. The project is made by functionblocks/demo/fb_demo_project.py.
set -euo pipefail
cd "$(dirname "$0")/../.."
set_point="${1:-600}"

bash .ci/deps
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qzControl ipcQz ipcq PID_VEZEV MATH_RODA4 SEQ_VEZEV Bitpack_VEZEV >/dev/null
demo="$PWD/build/fbdemo"
rm -rf "$demo"
mkdir -p "$demo/Software" "$demo/project" "$demo/panel"
# A copy of the program of its own, so that it loads this project and not the main demo's build/project.
cp build/bin/qzControl build/bin/ipcQz.so "$demo/Software/"
ln -s "$PWD/build/bin/cfb" "$demo/Software/cfb"
python3 -B functionblocks/demo/fb_demo_project.py "$demo/project"
echo "Function-block libraries in build/bin/cfb: $(ls build/bin/cfb | tr '\n' ' ')"

export QZ_PANEL_ROOT="$demo/panel"
"$demo/Software/qzControl" 2>"$demo/qzControl.log" &
control_pid=$!
trap 'kill -TERM $control_pid 2>/dev/null || true; wait $control_pid 2>/dev/null || true' EXIT
for _ in $(seq 150); do
  build/bin/ipcq local noop >/dev/null 2>&1 && break
  sleep 0.2
done
build/bin/ipcq local info
echo "Starting the program (#Command bit 0x02):"
build/bin/ipcq local write '#Command=2'
sleep 0.5
running=$(( $(build/bin/ipcq local read '#Status' | sed 's/.*= //') & 0x10000 ))
if [ "$running" = 0 ]; then
  echo "The controller is not running; its log:"; cat "$demo/qzControl.log"; exit 1
fi
echo "Running. Writing the set point and watching the loop and the sequencer for 8 s:"
build/bin/ipcq local write "SP=$set_point"
build/bin/ipcq local watch --period 200 --count 40 SP CV PV StepOut Pos.CV
echo "After the watch: $(build/bin/ipcq local read SP PV CV Sine 'Lamps[0]' 'Lamps[1]' 'Lamps[2]' 'Lamps[3]' | tr '\n' ' ')"
