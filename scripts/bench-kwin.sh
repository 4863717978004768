#!/usr/bin/env bash
# Times whole runs of Trevask on KDE Plasma's compositor beside spectacle,
# KDE's own screenshot tool, and a bare ScreenShot2 client that writes the
# raw pixels (the tests' reference client), all reading the same screen of a
# headless KWin through KWin's screenshot interface, as the session's user:
#   bash scripts/bench-kwin.sh [WIDTHxHEIGHT] [ROUNDS]   (default 1920x1080, 11)
# Round by round, every tool once a round in turn, after two rounds to warm
# up. With REVISION=<git revision>, that revision too, built in a scratch
# work tree. Writes build/bench/results-kwin-WxH.tsv and prints it: median
# wall time, ratio of medians to Trevask's, median of the per-round ratios
# ("paired"), file size, and whether the file's bytes equal the reference
# encoder's (cjpeg -baseline) of the screen's pixels. Run as root: the
# session's user is nobody, as in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
rounds=${2:-11}
out=build/bench
mkdir -p "$out"

bash scripts/install-deps.sh kde spectacle
bash scripts/build.sh >/dev/null
cmake --build build --target trevask_kwin_bench >/dev/null
builds=()
if [[ -n ${REVISION:-} ]]; then
  source scripts/revision.sh
  build_revision "$REVISION"
  builds+=("trevask@$revision_name=$revision_program")
fi

tsv=$out/results-kwin-$size.tsv
echo "== KWin (headless, OpenGL on llvmpipe) at $size, $rounds rounds"
build/tests/trevask_kwin_bench "$size" "$rounds" "$PWD/build/trevask" "${builds[@]}" > "$tsv"
column -t -s $'\t' "$tsv"
