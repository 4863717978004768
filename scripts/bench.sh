#!/usr/bin/env bash
# Times whole runs of Trevask beside the screenshot tools installed here, all
# capturing the same virtual screen, with public tools only:
#   bash scripts/bench.sh [WIDTHxHEIGHT] [RUNS]        (default 1920x1080, 21)
# hyperfine times the runs (interleaved warm-up, median), GNU time measures
# peak memory. Peers that are not installed are skipped: scrot, maim, import
# (ImageMagick), ffmpeg. Writes build/bench/results-WxH.tsv and
# docs/bench-WxH.svg, and prints a table.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
runs=${2:-21}
width=${size%x*}
height=${size#*x}
out=build/bench
mkdir -p "$out" docs
command -v hyperfine >/dev/null || { echo "bench.sh needs hyperfine" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench.sh needs GNU time (/usr/bin/time)" >&2; exit 1; }
[[ -x build/trevask ]] || bash scripts/build.sh >/dev/null

# A screen of its own, with a desktop-like picture on it.
source scripts/desktop.sh
XVFB_PID="" DEMO_PIDS=()
trap 'kill "${DEMO_PIDS[@]}" $XVFB_PID 2>/dev/null || true' EXIT
start_xvfb "$size"
if command -v convert >/dev/null && command -v display >/dev/null &&
   convert -size "${width}x${height}" plasma:fractal -blur 0x1 \
     -fill white -draw "rectangle 100,100 $((width / 2)),$((height / 2))" \
     -fill black -pointsize 14 -draw "text 120,130 'Trevask benchmark: the same screen for every tool'" \
     "$out/desktop.png" 2>/dev/null; then
  display -window root "$out/desktop.png" & DEMO_PIDS+=("$!")
  sleep 2
else
  show_demo_desktop "$width" "$height"
fi

names=() commands=()
add() { names+=("$1"); commands+=("$2"); }
add trevask "build/trevask $out/trevask.jpg -quality 75"
command -v scrot >/dev/null && add scrot "scrot -o -q 75 $out/scrot.jpg"
command -v maim >/dev/null && add maim "maim -u -f jpg -m 8 $out/maim.jpg"
command -v import >/dev/null && add import "import -window root -quality 75 $out/import.jpg"
command -v ffmpeg >/dev/null && add ffmpeg "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size $size -i $DISPLAY -frames:v 1 -pix_fmt yuvj420p -q:v 7 $out/ffmpeg.jpg"

hyperfine --style none --warmup 2 --runs "$runs" --export-csv "$out/times.csv" \
  "${commands[@]}" >/dev/null

tsv=$out/results-$size.tsv
printf 'tool\tmedian_ms\tratio\tpeak_kib\tbytes\n' > "$tsv"
base=""
for i in "${!names[@]}"; do
  median=$(awk -F, -v row=$((i + 2)) 'NR == row { printf "%.1f", $4 * 1000 }' "$out/times.csv")
  [[ -n $base ]] || base=$median
  peaks=()
  for _ in 1 2 3; do
    # shellcheck disable=SC2086
    peaks+=("$(/usr/bin/time -f %M ${commands[$i]} 2>&1 >/dev/null | tail -n 1)")
  done
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n 2p)
  bytes=$(stat -c %s "$out/${names[$i]}.jpg")
  ratio=$(awk -v a="$median" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
  printf '%s\t%s\t%s\t%s\t%s\n' "${names[$i]}" "$median" "$ratio" "$peak" "$bytes" >> "$tsv"
done
column -t -s $'\t' "$tsv"
bash scripts/plot-bench.sh "$tsv" "docs/bench-$size.svg" "Whole run at $size, median of $runs (ms)"
echo "Plot: docs/bench-$size.svg"
