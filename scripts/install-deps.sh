#!/usr/bin/env bash
# Installs the Debian packages Trevask needs. With no group named: what the
# program and its demo need, and nothing more. Safe to run again: it asks apt
# only for what is missing.
#   install-deps.sh [GROUP ...]            installs what is missing
#   install-deps.sh --missing GROUP ...    lists what is missing of those groups
#                                          alone (not the program's own), installs
#                                          nothing
# With TREVASK_PACKAGES_INSTALLED=1 it does nothing: the caller has installed
# every group already, in one go (scripts/test.sh), and may be installing
# them still.
set -euo pipefail

if [[ ${TREVASK_PACKAGES_INSTALLED:-} == 1 ]]; then exit 0; fi
list_only=false
if [[ ${1:-} == --missing ]]; then
  list_only=true
  shift
fi

packages=(
  g++ cmake make pkg-config
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xinerama0-dev libxcb-xfixes0-dev
  libxcb-composite0-dev
  libwayland-dev wayland-protocols plasma-wayland-protocols libsystemd-dev libpng-dev
  libjpeg62-turbo-dev nlohmann-json3-dev libpipewire-0.3-dev
  xvfb x11-xserver-utils x11-apps
)

# Groups named on the command line add more:
#   tests    the unit and program tests and the benchmarks (GoogleTest,
#            Google Benchmark, cjpeg for reference pictures, faketime,
#            valgrind, Xephyr for a server of screens joined by Xinerama,
#            openbox and picom for windows framed and composited on X),
#            Ninja, which builds them, the archives of the
#            one-file build, the shells whose completions are tested
#            (bash-completion, zsh, fish), and what the package checks use
#            (dpkg-dev, lintian, mandoc, unzip, and Debian's Python modules
#            that check the Windows manifests against their schemas)
#   windows  the cross build of Trevask.exe and its tests under Wine
#   checks   fuzzers, sanitizers and static analysis, and clang-format
#   wayland  the compositors the Wayland tests run: sway (with swaybg, grim and
#            Xwayland) and weston; the system libraries that a newer sway,
#            labwc and grim of their own folders need (TREVASK_TEST_SWAY,
#            TREVASK_TEST_WLROOTS); and a D-Bus daemon for private buses
#   gnome    a headless GNOME Shell with the desktop portal and its GNOME
#            back-end, for the portal back-end's tests, and gnome-screenshot
#            to time it against
#   kde      KDE Plasma's compositor, which the KDE tests run headless: KWin
#            with Xwayland, on a D-Bus daemon of their own
#   spectacle  KDE's screenshot tool, which the KWin benchmark times beside
#            Trevask (with Qt's Wayland platform plugin)
#   peers    the whole-run comparison on X: hyperfine and GNU time to time and
#            weigh the runs, the peers timed beside Trevask (scrot, maim,
#            ImageMagick, ffmpeg), and what paints the comparison's desktop
#            (ImageMagick's display, two photographs, the DejaVu fonts); and
#            for the window benchmark on sway, a terminal to take (foot) and
#            jq to read sway's tree
$list_only && packages=()
for group in "$@"; do
  case $group in
    tests) packages+=(libgtest-dev libgmock-dev libbenchmark-dev libjpeg-turbo-progs faketime valgrind
                      xserver-xephyr openbox picom
                      ninja-build
                      libxau-dev libxdmcp-dev libbsd-dev libmd-dev
                      bash-completion zsh fish
                      dpkg-dev groff-base mandoc unzip lintian
                      python3-jsonschema python3-yaml) ;;
    windows) packages+=(g++-mingw-w64-x86-64 nasm dpkg-dev wine wine64 libxml2-utils) ;;
    checks) packages+=(clang libclang-rt-14-dev clang-tidy clang-format cppcheck) ;;
    wayland) packages+=(sway swaybg grim xwayland weston x11-xserver-utils dbus-daemon
                        libjson-c5 libpcre2-8-0 libcairo2 libpango-1.0-0 libpangocairo-1.0-0
                        libxkbcommon0 libevdev2 xkb-data libxml2 libglib2.0-0 libpng16-16
                        libjpeg62-turbo) ;;
    gnome) packages+=(gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome xwayland dbus-daemon
                      pipewire wireplumber
                      libglib2.0-bin gnome-screenshot) ;;
    kde) packages+=(kwin-wayland xwayland dbus-daemon) ;;
    spectacle) packages+=(kde-spectacle qtwayland5) ;;
    peers) packages+=(hyperfine time scrot maim imagemagick ffmpeg x11-apps xvfb mate-backgrounds fonts-dejavu-core
                      foot jq) ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  # dpkg-query fails for a package it has never heard of: missing too.
  if ! status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) ||
    [[ $status != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if $list_only; then
  if ((${#missing[@]} > 0)); then echo "${missing[*]}"; fi
elif ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
