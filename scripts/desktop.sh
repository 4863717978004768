# Shell functions for a virtual screen, sourced by the scripts beside it.

# Starts Xvfb at SIZE (WIDTHxHEIGHT) on a free display; exports DISPLAY and
# sets XVFB_PID. The caller stops it (kill "$XVFB_PID").
start_xvfb() {
  local ready _ number
  exec {ready}< <(Xvfb -displayfd 1 -screen 0 "$1x24" -nolisten tcp -noreset 2>/dev/null & echo "pid $!"; wait)
  read -r _ XVFB_PID <&"$ready"
  read -r number <&"$ready"
  export DISPLAY=":$number"
}

# Ends those of the given processes that still run: the demo desktop's
# programs, its Xvfb. One that has already ended is no failure; a kill of a
# running one that fails is. Empty arguments are passed over.
end_processes() {
  local pid
  for pid in "$@"; do
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  done
}

# Whether the top-level window named NAME is on the screen with something
# black in it. The demo's programs draw in black on white: a window they have
# not drawn in yet holds only its white background (and, around a shaped
# one, the root's pattern).
drawn_in_black() {
  local dump size colors found=1
  dump=$(mktemp)
  if xwd -silent -name "$1" -out "$dump" 2>/dev/null; then
    # The pixels follow the header and its colour entries (12 bytes each);
    # the header's size and their number are its big-endian words 0 and 19.
    size=$(od -An -t u4 --endian=big -N 4 "$dump")
    colors=$(od -An -t u4 --endian=big -j 76 -N 4 "$dump")
    # grep reads it all: od must not lose its reader (pipefail).
    if od -An -v -t x4 -w4 -j $((size + colors * 12)) "$dump" |
      grep '^ *[0-9a-f][0-9a-f]000000$' >/dev/null; then
      found=0
    fi
  fi
  rm -f "$dump"
  return "$found"
}

# Puts a patterned background and three small X programs on the screen,
# scaled to its WIDTH and HEIGHT, and waits (a hundred looks at most) until
# each has drawn in its window. Sets DEMO_PIDS.
show_demo_desktop() {
  local width=$1 height=$2 unit=$(( $2 / 8 )) name _
  xsetroot -mod 16 16 -fg '#2f5d8a' -bg '#1b3a5c'
  DEMO_PIDS=()
  xlogo -geometry "$((unit * 3))x$((unit * 3))+$((width / 16))+$((unit * 2))" & DEMO_PIDS+=("$!")
  xclock -update 1 -geometry "$((unit * 3))x$((unit * 3))+$((width * 6 / 16))+$((unit * 2))" & DEMO_PIDS+=("$!")
  xeyes -geometry "$((unit * 4))x$((unit * 3))+$((width * 11 / 16))+$((unit * 2))" & DEMO_PIDS+=("$!")
  for name in xlogo xclock xeyes; do
    for _ in $(seq 100); do
      drawn_in_black "$name" && continue 2
      sleep 0.1
    done
    echo "$name did not draw its window" >&2
    return 1
  done
}
