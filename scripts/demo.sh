#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Trevask and takes a
# picture of the screen. Without a reachable display it starts its own
# virtual one (Xvfb) and puts a few windows on it first.
#   bash scripts/demo.sh [OUTPUT.jpg]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

output=${1:-$PWD/build/demo.jpg}
cleanup=()
trap 'for pid in "${cleanup[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

if ! xset q >/dev/null 2>&1; then
  echo "No display to capture: starting a virtual one."
  exec {ready}< <(Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!"; wait)
  read -r _ xvfb_pid <&"$ready"
  read -r number <&"$ready"
  cleanup+=("$xvfb_pid")
  export DISPLAY=":$number"
  xsetroot -mod 16 16 -fg '#2f5d8a' -bg '#1b3a5c'
  xlogo -geometry 300x300+80+120 & cleanup+=("$!")
  xclock -update 1 -geometry 260x260+460+140 & cleanup+=("$!")
  xeyes -geometry 300x200+820+180 & cleanup+=("$!")
  sleep 1
fi

echo "$ trevask '$output' -quality 90"
./build/trevask "$output" -quality 90
echo "Wrote $(stat -c %s "$output") bytes to $output"
echo "Look at it with any image viewer, or: djpeg -pnm '$output' | head -c 20"
