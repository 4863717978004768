#!/usr/bin/env bash
# Makes docs/screenshot.jpg, the picture in the README: Trevask's own capture
# of the demo desktop on a virtual screen. Run after scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/desktop.sh

XVFB_PID="" DEMO_PIDS=()
trap 'end_processes "${DEMO_PIDS[@]}" "$XVFB_PID"' EXIT
start_xvfb 800x450
show_demo_desktop 800 450
mkdir -p docs
./build/trevask docs/screenshot.jpg -quality 70
echo "Wrote docs/screenshot.jpg ($(stat -c %s docs/screenshot.jpg) bytes)"
