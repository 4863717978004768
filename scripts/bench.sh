#!/usr/bin/env bash
# Times whole runs of Trevask beside the screenshot tools installed here, all
# capturing the same virtual screen, with public tools only:
#   bash scripts/bench.sh [WIDTHxHEIGHT] [RUNS]        (default 1920x1080, 21)
# Timed round by round, every tool once a round in an order shuffled anew
# each round (after 2 warm-up rounds), so that a machine that slows down
# slows all of them alike:
#   trevask          build/trevask, linked to the system's shared libraries
#                    (what the Debian package installs)
#   trevask-static   the same program linked into one file
#                    (-DTREVASK_STATIC_LIBRARIES=ON, built into build-static/)
#   trevask@REV      with REVISION=<git revision>: that revision, built in a
#                    scratch work tree, to measure a change side by side
#   floor            with FLOOR=<program>: any other capture program that takes
#                    "OUT.jpg -quality 75", such as a minimal one of your own
#   scrot, maim, import (ImageMagick), ffmpeg, where installed
# then, where sway is installed, the same picture on a headless sway output of
# the same size (Wayland), beside grim writing raw pixels (-t ppm) and PNG:
#   trevask, trevask-static, trevask@REV, grim-ppm, grim-png
# With SWAY_DIR=<folder>, the Wayland runs use the sway of that folder
# (bin/sway, newer libraries in lib/) instead of the system's: a sway of 1.11
# or later, where Trevask takes the standard image copy protocol while grim
# and a REVISION from before it take wlroots' screen copy. WAYLAND_ONLY=1
# leaves out the X11 tables.
# For each: the median wall time, the ratio of medians to the first, the
# median of the per-round ratios ("paired"), the median peak memory of 3 runs
# (GNU time), the file's size and whether its bytes equal the reference (on
# X11 trevask's own file; on Wayland what cjpeg -baseline makes of grim's
# pixels). Writes build/bench/results-WxH.tsv (and results-wayland-WxH.tsv)
# and docs/bench-WxH.svg, and prints the tables.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
runs=${2:-21}
width=${size%x*}
height=${size#*x}
out=build/bench
mkdir -p "$out" docs
[[ -x /usr/bin/time ]] || { echo "bench.sh needs GNU time (/usr/bin/time)" >&2; exit 1; }

bash scripts/install-deps.sh tests >/dev/null
bash scripts/build.sh >/dev/null
cmake -S . -B build-static -U 'TREVASK_*' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTREVASK_STATIC_LIBRARIES=ON -DTREVASK_BUILD_TESTS=OFF >/dev/null
cmake --build build-static --parallel "$(nproc)" --target trevask >/dev/null
if [[ -n ${REVISION:-} ]]; then
  source scripts/revision.sh
  build_revision "$REVISION"
fi

# A screen of its own, with a desktop-like picture on it.
source scripts/desktop.sh
XVFB_PID="" DEMO_PIDS=()
unset WAYLAND_DISPLAY
trap 'end_processes "${DEMO_PIDS[@]}" "$XVFB_PID"' EXIT
start_xvfb "$size"
if command -v convert >/dev/null && command -v display >/dev/null &&
   convert -size "${width}x${height}" plasma:fractal -blur 0x1 \
     -fill white -draw "rectangle 100,100 $((width / 2)),$((height / 2))" \
     -fill black -pointsize 14 -draw "text 120,130 'Trevask benchmark: the same screen for every tool'" \
     -depth 8 "$out/desktop.png" 2>/dev/null; then
  # display makes the picture the root window's background and ends. Its
  # status is 1 whether it did or not (ImageMagick 6), so it is kept for the
  # message and the root itself says whether the picture is there: 8 bits a
  # channel, as the screen holds it, pixel for pixel.
  display_status=0
  display -window root "$out/desktop.png" 2>"$out/display.log" || display_status=$?
  if ! import -window root "$out/root.png" ||
    ! compare -metric AE "$out/desktop.png" "$out/root.png" null: 2>/dev/null; then
    echo "the desktop's picture is not on the screen (display ended with status $display_status:" \
      "$(cat "$out/display.log"))" >&2
    exit 1
  fi
else
  show_demo_desktop "$width" "$height"
fi

source scripts/measure.sh
names=() commands=() references=()
add trevask "build/trevask $out/trevask.jpg -quality 75"
add trevask-static "build-static/trevask $out/trevask-static.jpg -quality 75"
[[ -z ${REVISION:-} ]] || add "trevask@$revision_name" "$revision_program $out/trevask@$revision_name.jpg -quality 75"
[[ -z ${FLOOR:-} ]] || add floor "$FLOOR $out/floor.jpg -quality 75"
command -v scrot >/dev/null && add scrot "scrot -o -q 75 $out/scrot.jpg"
command -v maim >/dev/null && add maim "maim -u -f jpg -m 8 $out/maim.jpg"
command -v import >/dev/null && add import "import -window root -quality 75 $out/import.jpg"
command -v ffmpeg >/dev/null && add ffmpeg "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size $size -i $DISPLAY -frames:v 1 -pix_fmt yuvj420p -q:v 7 $out/ffmpeg.jpg"

if [[ -z ${WAYLAND_ONLY:-} ]]; then
  echo "== X11 (Xvfb) at $size, $runs rounds"
  tsv=$out/results-$size.tsv
  measure "$tsv" "$out/trevask.jpg"
  bash scripts/plot-bench.sh "$tsv" "docs/bench-$size.svg" "Whole run at $size, median of $runs rounds (ms)"
  echo "Plot: docs/bench-$size.svg"
fi

if command -v sway >/dev/null && command -v grim >/dev/null; then
  echo "== Wayland (headless sway${SWAY_DIR:+ of $SWAY_DIR}) at $size, $runs rounds"
  source scripts/sway.sh
  # The X11 desktop's own picture, as the compositor's background: through
  # ImageMagick where it is installed, else Trevask's own at quality 100.
  screen=$out/screen.ppm
  if ! import -display "$DISPLAY" -window root -depth 8 "$screen" 2>/dev/null; then
    build/trevask "$out/screen.jpg" -quality 100
    djpeg -pnm -outfile "$screen" "$out/screen.jpg"
  fi
  end_processes "${DEMO_PIDS[@]}" "$XVFB_PID"
  DEMO_PIDS=() XVFB_PID=""
  trap 'stop_sway' EXIT
  start_sway "$size" "$screen" "${SWAY_DIR:-}"
  (
    unset DISPLAY
    names=() commands=() references=()
    add trevask "build/trevask $out/trevask.jpg -quality 75"
    add trevask-static "build-static/trevask $out/trevask-static.jpg -quality 75"
    [[ -z ${REVISION:-} ]] || add "trevask@$revision_name" "$revision_program $out/trevask@$revision_name.jpg -quality 75"
    # Which protocol each Trevask takes, from libwayland's trace.
    for program in build/trevask ${revision_program:-}; do
      echo "$program: $(WAYLAND_DEBUG=client "$program" "$out/protocol.jpg" 2>&1 |
        grep -o -m 1 -E -- '-> (ext_image_copy_capture_frame_v1|zwlr_screencopy_frame_v1)@[0-9]+\.(capture|copy)' |
        sed -E 's/-> ([a-z_0-9]+)@.*/\1/')"
    done
    add grim-ppm "grim -t ppm $out/grim-ppm.ppm"
    add grim-png "grim -t png $out/grim-png.png"
    grim -t ppm "$out/shown.ppm"
    cjpeg -baseline -quality 75 -outfile "$out/reference.jpg" "$out/shown.ppm"
    measure "$out/results-wayland${SWAY_DIR:+-image-copy}-$size.tsv" "$out/reference.jpg"
  )
fi
