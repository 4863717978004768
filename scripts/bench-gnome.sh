#!/usr/bin/env bash
# Times Trevask's GNOME path (the desktop portal) beside gnome-screenshot -f,
# both run as the session's user on the same headless GNOME Shell showing the
# same picture, with public tools only:
#   bash scripts/bench-gnome.sh [WIDTHxHEIGHT] [ROUNDS] [SESSIONS]
#                                            (default 1920x1080, 21, 3)
# Each session is fresh; the first call of each tool is timed apart (the
# first call that needs the portal starts its services; the sessions take
# turns at which tool goes first), then ROUNDS rounds, each tool once a
# round, the round's first tool taking turns. Beside them, the tests' own
# portal client makes the portal's call alone ("portal-call"): the floor
# under Trevask's time. Reports per tool: the first calls, session by
# session, the median warm call, the ratio of warm medians to
# gnome-screenshot's, the median of the per-round ratios to it ("paired"),
# and the median peak memory. Writes build/bench/results-gnome-WxH.tsv (and
# the raw times beside it) and prints the table. Needs the gnome group of
# scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
rounds=${2:-21}
sessions=${3:-3}
out=build/bench
mkdir -p "$out"

bash scripts/install-deps.sh gnome >/dev/null
bash scripts/build.sh >/dev/null
cmake --build build --target gnome_bench >/dev/null
raw=$out/gnome-$size.raw
rm -rf "$out/gnome"
build/tests/gnome_bench "$PWD/build/trevask" "$PWD/$out/gnome" "$sessions" "$rounds" "$size" > "$raw"

tsv=$out/results-gnome-$size.tsv
awk '
  function median(list, n,   i, j, t, v) {
    n = split(list, v, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  $2 == "first" { first[$3] = first[$3] sprintf("%s%.0f", first[$3] == "" ? "" : " / ", $4); next }
  { warm[$3] = warm[$3] " " $4; peak[$3] = peak[$3] " " $5; t[$1 " " $2 " " $3] = $4
    rounds[$1 " " $2] = 1 }
  END {
    base = median(warm["gnome-screenshot"])
    print "tool\tfirst_calls_ms\twarm_median_ms\tratio\tpaired\tpeak_kib"
    n = split("trevask gnome-screenshot portal-call", tools, " ")
    for (i = 1; i <= n; ++i) {
      tool = tools[i]
      paired = ""
      for (r in rounds) paired = paired " " t[r " " tool] / t[r " gnome-screenshot"]
      printf "%s\t%s\t%.1f\t%.2f\t%.2f\t%d\n", tool, first[tool], median(warm[tool]),
        median(warm[tool]) / base, median(paired), median(peak[tool])
    }
  }' "$raw" > "$tsv"
echo "== GNOME (headless GNOME Shell 43, one ${size} monitor): $sessions sessions, $rounds warm rounds each"
column -t -s $'\t' "$tsv"
