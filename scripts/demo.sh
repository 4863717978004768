#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root) with what the program needs,
# builds the program alone (no tests) and takes a picture of the screen. Without a reachable display it starts its own
# virtual one (Xvfb) and puts a few windows on it first.
#   bash scripts/demo.sh [OUTPUT.jpg]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/desktop.sh

bash scripts/install-deps.sh
bash scripts/build.sh -DTREVASK_BUILD_TESTS=OFF -DTREVASK_BUILD_BENCHMARKS=OFF

output=${1:-$PWD/build/demo.jpg}
XVFB_PID="" DEMO_PIDS=()
trap 'end_processes "${DEMO_PIDS[@]}" "$XVFB_PID"' EXIT
if [[ -n ${WAYLAND_DISPLAY:-} || ${TREVASK_CAPTURE:-} == wayland ]]; then
  echo "Capturing the Wayland session (${WAYLAND_DISPLAY:-the compositor socket in its runtime folder})."
elif xset q >/dev/null 2>&1; then
  echo "Capturing the X display $DISPLAY (or, if it is Xwayland, its compositor)."
else
  echo "No display to capture: starting a virtual one."
  start_xvfb 1280x720
  show_demo_desktop 1280 720
  echo "Capturing the virtual X display $DISPLAY."
fi

echo "$ trevask '$output' -quality 90"
./build/trevask "$output" -quality 90
echo "Wrote $(stat -c %s "$output") bytes to $output"
echo "Look at it with any image viewer, or: djpeg -pnm '$output' > demo.ppm"
