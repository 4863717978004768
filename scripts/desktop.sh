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

# Puts a patterned background and three small X programs on the screen,
# scaled to its WIDTH and HEIGHT, and waits for them to be drawn. Sets
# DEMO_PIDS.
show_demo_desktop() {
  local width=$1 height=$2 unit=$(( $2 / 8 ))
  xsetroot -mod 16 16 -fg '#2f5d8a' -bg '#1b3a5c'
  DEMO_PIDS=()
  xlogo -geometry "$((unit * 3))x$((unit * 3))+$((width / 16))+$((unit * 2))" & DEMO_PIDS+=("$!")
  xclock -update 1 -geometry "$((unit * 3))x$((unit * 3))+$((width * 6 / 16))+$((unit * 2))" & DEMO_PIDS+=("$!")
  xeyes -geometry "$((unit * 4))x$((unit * 3))+$((width * 11 / 16))+$((unit * 2))" & DEMO_PIDS+=("$!")
  sleep 1
}
