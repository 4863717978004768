# bash completion for trevask                              -*- shell-script -*-
# shellcheck shell=bash

# Prints the lines that `trevask -monitors` or `trevask -windows` (the switch
# in $2) writes, without their carriage returns, from the program being
# completed ($1, as typed, so that a build's own program lists its own
# display). Prints nothing unless the listing succeeds within two seconds: a
# display that does not answer must not hold up the prompt, and the program
# itself would wait ten seconds for one.
_trevask_listing() {
  local listing
  listing=$(timeout 2 "$1" "$2" 2>/dev/null </dev/null) || return 0
  printf '%s\n' "${listing//$'\r'/}"
}

_trevask() {
  local cur prev words cword
  _init_completion || return

  local id fields values=()
  if ((cword == 1)); then
    # The first argument is always the file: a switch there would be taken
    # for its name, so only what stands in place of one is offered.
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '- -monitors -windows' -- "$cur")
    fi
    _filedir
    return
  fi
  # A listing is the one argument; anything after it would make it a file.
  [[ ${words[1]} == -monitors || ${words[1]} == -windows ]] && return

  case $prev in
    -quality | -delay | -region)
      # A number or a geometry: nothing to offer, and no file names.
      return
      ;;
    -monitor)
      # A monitor is taken by its number or its name, the first two fields.
      while read -ra fields; do
        if ((${#fields[@]} >= 2)); then values+=("${fields[0]}" "${fields[1]}"); fi
      done < <(_trevask_listing "$1" -monitors)
      ;;
    -window)
      # The focused window can be taken where the windows cannot be listed
      # (GNOME), so it is offered whatever the listing says.
      values=(active)
      while read -r id _; do
        if [[ -n $id ]]; then values+=("$id"); fi
      done < <(_trevask_listing "$1" -windows)
      ;;
    *)
      values=(-quality -adddate -monitor -all -region -window -pointer -delay)
      ;;
  esac
  local value
  for value in "${values[@]}"; do
    if [[ $value == "$cur"* ]]; then COMPREPLY+=("$value"); fi
  done
}
complete -F _trevask trevask
