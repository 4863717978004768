# Shell functions that time whole commands side by side, sourced by the
# benchmark scripts: add NAME COMMAND [REFERENCE] to the list, then measure
# TSV REFERENCE with `runs` rounds, the commands' files written to
# `out`/NAME.* and compared with the command's own REFERENCE, else the one
# measure is given.
add() { names+=("$1"); commands+=("$2"); references+=("${3:-}"); }

# Times names[i]: commands[i], interleaved round by round, and writes the
# table to $1. Files are compared with $2.
measure() {
  local tsv=$1 reference=$2 n=${#names[@]} round k i started ended times=() base_median=""
  # Wall times in microseconds, from bash's own clock (no process of its own
  # to start): times[round * n + tool].
  local order
  for ((round = -2; round < runs; ++round)); do
    # A new order each round: a tool that always ran right after the same
    # other one would carry what that one leaves behind (a compositor still
    # busy, pages to write back) in every round.
    mapfile -t order < <(shuf -i "0-$((n - 1))")
    for ((k = 0; k < n; ++k)); do
      i=${order[k]}
      started=$EPOCHREALTIME
      eval "${commands[$i]}" >/dev/null 2>&1 || { echo "failed: ${commands[$i]}" >&2; exit 1; }
      ended=$EPOCHREALTIME
      ((round < 0)) || times[round * n + i]=$(( ${ended/./} - ${started/./} ))
    done
  done
  printf 'tool\tmedian_ms\tratio\tpaired\tpeak_kib\tbytes\tsame_bytes\n' > "$tsv"
  for ((i = 0; i < n; ++i)); do
    local median_us paired peaks=() peak file same=no
    median_us=$(for ((r = 0; r < runs; ++r)); do echo "${times[r * n + i]}"; done | median)
    paired=$(for ((r = 0; r < runs; ++r)); do
      awk -v a="${times[r * n + i]}" -v b="${times[r * n]}" 'BEGIN { print a / b }'
    done | median)
    [[ -n $base_median ]] || base_median=$median_us
    for _ in 1 2 3; do
      peaks+=("$(eval "/usr/bin/time -f %M ${commands[$i]}" 2>&1 >/dev/null | tail -n 1)")
    done
    peak=$(printf '%s\n' "${peaks[@]}" | median)
    file=$(ls "$out/${names[$i]}".* | head -n 1)
    cmp -s "$file" "${references[$i]:-$reference}" && same=yes
    awk -v tool="${names[$i]}" -v m="$median_us" -v b="$base_median" -v p="$paired" \
        -v peak="$peak" -v bytes="$(stat -c %s "$file")" -v same="$same" \
        'BEGIN { printf "%s\t%.1f\t%.2f\t%.2f\t%d\t%d\t%s\n", tool, m / 1000, m / b, p, peak, bytes, same }' >> "$tsv"
  done
  column -t -s $'\t' "$tsv"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

