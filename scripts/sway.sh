# Shell functions for a headless sway compositor, sourced by the scripts
# beside it. Needs root (sway itself runs as the user nobody) and the
# packages of install-deps.sh's wayland group.

# Starts sway with one output of SIZE (WIDTHxHEIGHT) showing PICTURE (a PPM
# file of that size, 8 bits a channel, put on the output pixel for pixel),
# and waits until the output shows it. Sets SWAY_PID and SWAY_FOLDER, and
# exports WAYLAND_DISPLAY as the socket's absolute path. The caller stops it
# with stop_sway. With FOLDER, the sway of that folder
# (bin/sway, and in lib/ the libraries newer than the system's) instead of
# the system's.
start_sway() {
  local size=$1 picture=$2 folder=${3:-} sway=sway libraries="" socket _ library name
  SWAY_FOLDER=$(mktemp -d /tmp/trevask-bench-sway.XXXXXX)
  mkdir -m 0700 "$SWAY_FOLDER/runtime"
  if [[ -n $folder ]]; then
    sway=$folder/bin/sway libraries=$SWAY_FOLDER/lib
    mkdir "$libraries"
    # Each library under its soname; a copy of the folder that lost its
    # symbolic links holds the target's name in a little file instead.
    for library in "$folder"/lib/*; do
      name=$(basename "$library")
      if [[ -f $library && $(stat -c %s "$library") -lt 256 && -f $folder/lib/$(cat "$library") ]]; then
        library=$folder/lib/$(cat "$library")
      fi
      ln -s "$library" "$libraries/$name"
    done
  fi
  cp "$picture" "$SWAY_FOLDER/picture.ppm"
  # "center" puts the picture's pixels one to one on the output's when the
  # sizes agree; "fill" would scale it through cairo.
  cat > "$SWAY_FOLDER/config" <<CONFIG
output HEADLESS-1 mode ${size} position 0 0 bg $SWAY_FOLDER/picture.ppm center
default_border none
CONFIG
  chown -R 65534:65534 "$SWAY_FOLDER"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH="$PATH" HOME="$SWAY_FOLDER" XDG_RUNTIME_DIR="$SWAY_FOLDER/runtime" \
    ${libraries:+LD_LIBRARY_PATH="$libraries"} \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 \
    "$sway" -c "$SWAY_FOLDER/config" >"$SWAY_FOLDER/sway.log" 2>&1 &
  SWAY_PID=$!
  for _ in $(seq 100); do
    socket=$(find "$SWAY_FOLDER/runtime" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)
    [[ -n $socket ]] && break
    sleep 0.1
  done
  [[ -n $socket ]] || { echo "sway did not start:" >&2; tail "$SWAY_FOLDER/sway.log" >&2; return 1; }
  export WAYLAND_DISPLAY=$socket
  # swaybg draws the picture a moment after the output appears: wait (a
  # hundred looks at most) until the output's pixels are the picture's, the
  # last bytes of both PPM files.
  local pixels=$(( ${size%x*} * ${size#*x} * 3 ))
  for _ in $(seq 100); do
    if cmp -s <(grim -t ppm - 2>/dev/null | tail -c "$pixels") \
      <(tail -c "$pixels" "$SWAY_FOLDER/picture.ppm"); then
      return 0
    fi
    sleep 0.1
  done
  echo "sway's output does not show the picture" >&2
  return 1
}

# Stops the compositor and whatever it started, and removes its folder.
# Safe under set -e: a process that has already ended is no failure.
stop_sway() {
  if [[ -n ${SWAY_PID:-} ]] && kill "$SWAY_PID" 2>/dev/null; then
    wait "$SWAY_PID" 2>/dev/null || (($? > 128))  # ended by the signal
  fi
  if [[ -n ${SWAY_FOLDER:-} ]]; then
    # swaybg, started by sway, names the folder's picture on its command line.
    pkill -u 65534 -f "$SWAY_FOLDER" 2>/dev/null || (($? == 1))  # none left
    rm -rf "$SWAY_FOLDER"
  fi
  SWAY_PID="" SWAY_FOLDER=""
}
