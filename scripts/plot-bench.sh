#!/usr/bin/env bash
# Draws a bar chart (SVG) of the medians in a results file of bench.sh:
#   plot-bench.sh RESULTS.tsv OUT.svg TITLE
set -euo pipefail
awk -F'\t' -v title="$3" '
  NR == 1 { next }
  { tool[++n] = $1; ms[n] = $2; ratio[n] = $3; if ($2 > max) max = $2 }
  END {
    bar = 28; gap = 12; left = 90; width = 460; top = 40
    height = top + n * (bar + gap) + 20
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"13\">\n", left + width + 130, height
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    printf "<text x=\"10\" y=\"24\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", title
    for (i = 1; i <= n; i++) {
      y = top + (i - 1) * (bar + gap)
      w = ms[i] / max * width
      colour = (i == 1) ? "#2f7d4a" : "#8a9bb0"
      printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8, y + bar * 0.7, tool[i]
      printf "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n", left, y, w, bar, colour
      printf "<text x=\"%.1f\" y=\"%d\">%s ms (%sx)</text>\n", left + w + 6, y + bar * 0.7, ms[i], ratio[i]
    }
    print "</svg>"
  }' "$1" > "$2"
