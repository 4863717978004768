#!/usr/bin/env bash
# Times whole runs of Trevask taking one window beside the whole output, on
# a headless sway that copies a window by itself (sway 1.12 or later, in
# the folder SWAY_DIR names, with grim 1.5 beside it in bin/), as root:
#   SWAY_DIR=<folder> bash scripts/bench-window.sh [WIDTHxHEIGHT] [RUNS]   (1920x1080, 21)
# The output shows a desktop-like picture; a foot terminal of 1280x720
# floats over it. Timed round by round, in an order shuffled anew each
# round, after 2 warm-up rounds:
#   output        build/trevask of the whole output (the standard image copy)
#   window        build/trevask -window ID of the terminal (its own source)
#   grim-window   grim -T IDENTIFIER -t ppm, the window's raw pixels
# For each: the median wall time, the ratio of medians to the first, the
# median of the per-round ratios ("paired"), the median peak memory of 3
# runs (GNU time), and whether Trevask's file is the same bytes as what
# cjpeg -baseline makes of grim's pixels of the same thing (grim's own file:
# as its first picture of the window).
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
runs=${2:-21}
out=build/bench
folder=${SWAY_DIR:?SWAY_DIR names the folder of a sway that copies windows}
grim=$folder/bin/grim
mkdir -p "$out"

bash scripts/install-deps.sh tests wayland peers >/dev/null
bash scripts/build.sh >/dev/null
source scripts/sway.sh
source scripts/measure.sh
trap 'stop_sway' EXIT
convert -size "$size" plasma:fractal -blur 0x1 -depth 8 "$out/window-screen.ppm"
start_sway "$size" "$out/window-screen.ppm" "$folder"
unset DISPLAY
ipc=$(find "$SWAY_FOLDER/runtime" -maxdepth 1 -type s -name 'sway-ipc.*')
# Trevask finds sway's container ids through it.
export SWAYSOCK=$ipc
swaymsg() { "$folder/bin/swaymsg" -s "$ipc" "$@"; }
swaymsg 'for_window [app_id="bench"] "floating enable, resize set 1280 720, move position 100 100"' \
  >/dev/null
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i PATH="$PATH" HOME="$SWAY_FOLDER" LANG=C.UTF-8 XDG_RUNTIME_DIR="$SWAY_FOLDER/runtime" \
  WAYLAND_DISPLAY="$WAYLAND_DISPLAY" foot --app-id=bench --title=bench sleep 3600 \
  >"$SWAY_FOLDER/foot.log" 2>&1 &
# The terminal's container id and identifier, once sway shows it floating
# where it was put (a hundred looks at most).
tree=""
for _ in $(seq 100); do
  tree=$(swaymsg -t get_tree | jq -c '.. | objects | select(.app_id? == "bench" and .rect.x == 100)')
  [[ -n $tree ]] && break
  sleep 0.1
done
[[ -n $tree ]] || { echo "the terminal never showed:" >&2; cat "$SWAY_FOLDER/foot.log" >&2; exit 1; }
id=$(jq -r .id <<<"$tree")
identifier=$(jq -r .foreign_toplevel_identifier <<<"$tree")

"$grim" -t ppm "$out/output-shown.ppm"
"$grim" -T "$identifier" -t ppm "$out/window-shown.ppm"
cjpeg -baseline -quality 75 -outfile "$out/output-reference.jpg" "$out/output-shown.ppm"
cjpeg -baseline -quality 75 -outfile "$out/window-reference.jpg" "$out/window-shown.ppm"
names=() commands=() references=()
add output "build/trevask $out/output.jpg -quality 75" "$out/output-reference.jpg"
add window "build/trevask $out/window.jpg -quality 75 -window $id" "$out/window-reference.jpg"
add grim-window "$grim -T $identifier -t ppm $out/grim-window.ppm" "$out/window-shown.ppm"
echo "== sway of $folder at $size, a 1280x720 window, $runs rounds"
measure "$out/results-window-$size.tsv" "$out/window-reference.jpg"
