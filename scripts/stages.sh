# shellcheck shell=bash
# Shell functions that run a script's stages and time them, sourced by
# scripts/test.sh. Each stage's wall time, the processor time it and the
# processes it waited for took, and its result go into a table that
# print_stage_table prints; the script that sources this prints it when it
# ends, so that whoever reads the run sees what costs.
#
#   stage NAME COMMAND...             runs COMMAND now; its status is the stage's
#   background_stage [-n NICENESS] NAME COMMAND...
#                                     runs COMMAND beside the stages that follow,
#                                     at a lower priority (19, the lowest, unless
#                                     told), so that it takes only the processor
#                                     time they leave; its output is kept until
#                                     it is waited for
#   wait_stage NAME                   waits for a background stage, shows its
#                                     output, and returns its status
#   end_background_stages             stops those still running (on failure)
#   finish_stages STATUS              stops those still running, prints the
#                                     table and exits with STATUS: the script's
#                                     EXIT trap

STAGES_STARTED=$SECONDS
STAGES_FOLDER=$(mktemp -d)
STAGE_NAMES=()
declare -A STAGE_START STAGE_PID

# "1m2.345s" as whole milliseconds.
_stage_milliseconds() {
  local minutes=${1%%m*} seconds=${1#*m}
  seconds=${seconds%s}
  echo $((10#$minutes * 60000 + 10#${seconds%.*} * 1000 + 10#${seconds#*.}))
}

# Runs COMMAND in this subshell and writes its status and the processor time
# of this subshell's children (user and system) to FILE.
_stage_run() {
  local file=$1 status=0
  shift
  "$@" || status=$?
  # `times` speaks of the shell it runs in, so it runs in this one and not in
  # a subshell of it: a line for this shell, a line for its children.
  local user system milliseconds=0
  times >"$file.times"
  while read -r user system; do
    milliseconds=$((milliseconds + $(_stage_milliseconds "$user") + $(_stage_milliseconds "$system")))
  done <"$file.times"
  echo "$status $SECONDS $milliseconds" >"$file"
  return "$status"
}

_stage_begin() {
  STAGE_NAMES+=("$1")
  STAGE_START[$1]=$((SECONDS - STAGES_STARTED))
}

_stage_key() { echo "${1//[^A-Za-z0-9]/_}"; }

stage() {
  local name=$1 status=0
  shift
  _stage_begin "$name"
  echo "== $name"
  (_stage_run "$STAGES_FOLDER/$(_stage_key "$name").result" "$@") || status=$?
  return "$status"
}

background_stage() {
  local niceness=19 name key
  if [[ $1 == -n ]]; then
    niceness=$2
    shift 2
  fi
  name=$1
  shift
  key=$(_stage_key "$name")
  _stage_begin "$name"
  echo "== $name: started in the background"
  (
    renice -n "$niceness" -p "$BASHPID" >/dev/null
    _stage_run "$STAGES_FOLDER/$key.result" "$@"
  ) >"$STAGES_FOLDER/$key.log" 2>&1 &
  STAGE_PID[$name]=$!
}

wait_stage() {
  local name=$1 key status=0
  key=$(_stage_key "$name")
  wait "${STAGE_PID[$name]}" || status=$?
  unset "STAGE_PID[$name]"
  echo "== $name (ran in the background)"
  cat "$STAGES_FOLDER/$key.log"
  return "$status"
}

# Ends PID and every process under it.
_stage_end_tree() {
  local child
  for child in $(pgrep -P "$1"); do _stage_end_tree "$child"; done
  # One that has ended already needs nothing more; one that cannot be
  # stopped is said.
  if ! kill "$1" 2>/dev/null && [[ -e /proc/$1 ]]; then echo "cannot stop process $1" >&2; fi
}

end_background_stages() {
  local name
  for name in "${!STAGE_PID[@]}"; do
    _stage_end_tree "${STAGE_PID[$name]}"
    # Stopped on purpose, so its status says only that; the run's own status
    # is that of the failure that ended it.
    wait "${STAGE_PID[$name]}" 2>/dev/null || echo "== $name: stopped"
  done
}

# "m:ss" of a number of seconds.
_stage_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

print_stage_table() {
  local name key status ended milliseconds result wall
  echo
  printf '%-40s %7s %7s %9s  %s\n' stage start wall processor result
  for name in "${STAGE_NAMES[@]}"; do
    key=$(_stage_key "$name")
    if [[ -f $STAGES_FOLDER/$key.result ]]; then
      read -r status ended milliseconds <"$STAGES_FOLDER/$key.result"
      wall=$(_stage_clock $((ended - STAGES_STARTED - STAGE_START[$name])))
      result=$([[ $status == 0 ]] && echo passed || echo "failed ($status)")
      milliseconds=$(_stage_clock $((milliseconds / 1000)))
    else
      wall=- milliseconds=- result="did not end"
    fi
    printf '%-40s %7s %7s %9s  %s\n' "$name" "$(_stage_clock "${STAGE_START[$name]}")" "$wall" \
      "$milliseconds" "$result"
  done
  printf '%-40s %7s %7s\n' "the whole run" "" "$(_stage_clock $((SECONDS - STAGES_STARTED)))"
}

finish_stages() {
  end_background_stages
  print_stage_table
  exit "$1"
}
