#!/usr/bin/env bash
# The shell completions against the real program, on an Xvfb with two RandR
# monitors and a window shown:
#   completions_test.sh PROGRAM FOLDER       the completions in FOLDER
#   completions_test.sh PROGRAM --installed  those each shell finds by itself
#                                            (the installed package's)
# bash's completion, called as bash calls it, must offer exactly what the
# program takes where it takes it: the switches cli/arguments.cpp compares
# (a listing only as the first argument, where any other would be the file's
# name), file names only there, nothing for a value, the monitors and windows
# the program lists; none of them without a display, and none from a display
# that does not answer, within a fraction of the program's own wait; and it
# prints nothing. fish's offers the same switches, monitors and windows;
# zsh's parses and names the same switches.
set -euo pipefail
program=$1
where=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/desktop.sh"

fail() { echo "completions_test: $*" >&2; exit 1; }
words_of() { printf '%s\n' "$@" | sort | paste -sd ' '; }
for tool in zsh fish Xvfb xrandr xlogo timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed: bash scripts/install-deps.sh tests"
done
[[ -f /usr/share/bash-completion/bash_completion ]] ||
  fail "bash-completion is not installed: bash scripts/install-deps.sh tests"

# The program's own switches: the listings are those it takes only as the
# one argument.
arguments=$top/cli/arguments.cpp
mapfile -t switches < <(grep -o '"-[a-z]\+"' "$arguments" | tr -d '"' | sort -u)
mapfile -t listings < <(sed -n 's/.*arguments\.size() == 1 && arguments\[0\] == "\(-[a-z]*\)".*/\1/p' \
  "$arguments" | sort -u)
mapfile -t capture_switches < <(comm -23 <(printf '%s\n' "${switches[@]}") \
  <(printf '%s\n' "${listings[@]}"))
((${#listings[@]} > 0 && ${#capture_switches[@]} > 0)) ||
  fail "no switches found in $arguments"

if [[ $where == --installed ]]; then
  zsh_file=$(zsh -f -c 'print -rl -- $^fpath/_trevask(N)' | head -n 1)
  fish_file=$(fish -c 'path filter -f $fish_complete_path/trevask.fish' | head -n 1)
  [[ -n $zsh_file ]] || fail "zsh finds no _trevask in its fpath"
  [[ -n $fish_file ]] || fail "fish finds no trevask.fish in its fish_complete_path"
else
  zsh_file=$where/_trevask
  fish_file=$where/trevask.fish
fi

# bash-completion's helpers, as an interactive bash has them: they are not
# written for errexit or nounset.
set +eu
source /usr/share/bash-completion/bash_completion
if [[ $where == --installed ]]; then
  _completion_loader trevask
else
  source "$where/trevask.bash"
fi
set -eu
bash_function=$(complete -p trevask 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[[ -n $bash_function && $bash_function != _minimal ]] ||
  fail "bash has no completion of its own for trevask: $(complete -p trevask 2>&1)"

work=$(mktemp -d)
cleanup() {
  # A stopped server would not see the signal that ends it.
  [[ -n ${XVFB_PID:-} ]] && kill -CONT "$XVFB_PID" 2>/dev/null
  end_processes "${logo_pid:-}" "${XVFB_PID:-}"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/files" "$work/files/decks"
touch "$work/files/desk.jpg" "$work/files/-odd.jpg"
cd "$work/files"

start_xvfb 640x480
xrandr --setmonitor left 320/80x480/120+0+0 screen >/dev/null
xrandr --setmonitor '*right' 320/80x240/60+320+120 none >/dev/null
xlogo -geometry 120x90+400+300 2>/dev/null &
logo_pid=$!
mapfile -t monitors < <(xrandr --listmonitors | sed -n 's/^ *[0-9]*: [+*]*\([^ ]*\) .*/\1/p')
((${#monitors[@]} == 2)) || fail "the X server has ${#monitors[@]} monitors, not 2"
# Each is offered by its name and by its number.
mapfile -t -O 2 monitors < <(seq 2)
# The window is there once the program lists it.
window=
for _ in $(seq 100); do
  window=$("$program" -windows | tr -d '\r' | awk '$3 == "xlogo" { print $1 }')
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "$program never listed xlogo's window"

# Completes the line (its words; the last one, empty after a trailing space,
# is the one completed) as bash calls the completion function, into
# `offered`, sorted; fails if the function printed anything.
bash_complete() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$program
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  set +eu
  { "$bash_function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
      "${COMP_WORDS[COMP_CWORD - 1]}"; } >"$work/out" 2>"$work/err"
  set -eu
  [[ ! -s $work/out && ! -s $work/err ]] ||
    fail "bash's completion of '$1' printed: $(cat "$work/out" "$work/err")"
  offered=$(words_of "${COMPREPLY[@]}")
}

# The same through fish's own completion of the line; fails if fish said
# anything on standard error.
fish_complete() {
  local line=$program${1#trevask}
  offered=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "$line" \
    2>"$work/err" | cut -f 1 | sort | paste -sd ' ')
  [[ ! -s $work/err ]] || fail "fish's completion of '$1' printed: $(cat "$work/err")"
}

# Each line: the shell, the line completed, what it must offer.
while IFS='|' read -r shell line expected; do
  "${shell}_complete" "$line"
  # shellcheck disable=SC2086 # the words expected, none of them a pattern
  expected=$(words_of $expected)
  [[ $offered == "$expected" ]] ||
    fail "$shell completes '$line' to '$offered', not '$expected'"
done <<EOF
bash|trevask -mon|-monitors
bash|trevask shot.jpg -mon|-monitor
bash|trevask -|- -odd.jpg ${listings[*]}
bash|trevask de|decks desk.jpg
bash|trevask shot.jpg |${capture_switches[*]}
bash|trevask shot.jpg -|${capture_switches[*]}
bash|trevask shot.jpg de|
bash|trevask shot.jpg -quality |
bash|trevask shot.jpg -delay |
bash|trevask shot.jpg -region |
bash|trevask -monitors |
bash|trevask -windows |
bash|trevask shot.jpg -monitor |${monitors[*]}
bash|trevask shot.jpg -adddate -monitor le|left
bash|trevask shot.jpg -window |active $window
fish|trevask -|- -odd.jpg ${listings[*]}
fish|trevask shot.jpg -|${capture_switches[*]}
fish|trevask shot.jpg -quality |
fish|trevask -monitors |
fish|trevask shot.jpg -monitor |${monitors[*]}
fish|trevask shot.jpg -window |active $window
EOF

# What the program cannot list is not offered: no display at all, and a
# display that does not answer, which the program itself would wait for ten
# seconds.
(
  unset DISPLAY WAYLAND_DISPLAY TREVASK_CAPTURE
  bash_complete "trevask shot.jpg -monitor "
  [[ -z $offered ]] || fail "with no display bash offers the monitors '$offered'"
  bash_complete "trevask shot.jpg -window "
  [[ $offered == active ]] || fail "with no display bash offers the windows '$offered'"
)
kill -STOP "$XVFB_PID"
start=$SECONDS
bash_complete "trevask shot.jpg -monitor "
took=$((SECONDS - start))
kill -CONT "$XVFB_PID"
[[ -z $offered ]] || fail "a display that does not answer gave the monitors '$offered'"
((took < 6)) || fail "a display that does not answer held the completion for $took s"

# zsh's: it parses, and what it describes as switches are the program's.
zsh -n "$zsh_file"
described=$(grep -o "^ *'-[a-z]*:" "$zsh_file" | tr -d " ':" | sort | paste -sd ' ')
[[ $described == "$(words_of - "${switches[@]}")" ]] ||
  fail "$zsh_file describes '$described', not the program's switches and -"
fish --no-execute "$fish_file"
echo "completions of $program: bash, fish and zsh as the program takes them ($where)"
