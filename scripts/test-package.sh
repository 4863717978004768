#!/usr/bin/env bash
# Checks the packages that scripts/package.sh built: lintian finds no error
# and no warning in the .deb, which depends on the system's libraries and
# holds the shell completions where each shell looks; it installs as a user
# would install it, and the installed program shows its usage screen and
# captures a screen under Xvfb; bash, zsh and fish find the installed
# completions, which complete what the installed program takes and lists;
# the installed manual page lints clean and the desktop entry names the
# installed program; the Windows zip holds what it should, and the winget and
# Scoop manifests made for it name it and validate.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh tests

deb=$(ls build/trevask_*_amd64.deb | head -n 1)
lintian --fail-on error,warning --display-info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libjpeg62-turbo libxcb1 libxcb-shm0 libxcb-randr0 libxcb-xinerama0 libxcb-composite0 \
  libwayland-client0 libsystemd0 libpng16-16; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" ||
    { echo "$deb does not depend on $library: $depends" >&2; exit 1; }
done
contents=$(dpkg-deb --contents "$deb")
for file in /usr/share/bash-completion/completions/trevask /usr/share/zsh/vendor-completions/_trevask \
  /usr/share/fish/vendor_completions.d/trevask.fish; do
  grep -q " \.$file\$" <<<"$contents" || { echo "$deb does not hold $file" >&2; exit 1; }
done
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --reinstall "./$deb" >/dev/null
[[ $(command -v trevask) == /usr/bin/trevask ]] || { echo "trevask is not on the PATH" >&2; exit 1; }
bash tests/packaging/completions_test.sh trevask --installed

expected=$(printf '\r\nOlbern Trevask 1.00\r\n\r\nUsage: Trevask <FileName> -quality <JPEG quality (1-100)> -adddate\r\n(All arguments except FileName are optional)\r\n\r\nExample: Trevask "D:\\Captures\\Desktop capture.jpg" -quality 95\r\n\r\n' | od -An -c)
actual=$(trevask | od -An -c)
[[ $actual == "$expected" ]] || { echo "the installed trevask printed another usage screen" >&2; exit 1; }

work=$(mktemp -d)
source scripts/desktop.sh
start_xvfb 640x480
trap 'end_processes "$XVFB_PID"; rm -rf "$work"' EXIT
xsetroot -solid '#c03020'
output=$(trevask "$work/shot.jpg" -quality 90)
[[ -z $output ]] || { echo "a successful capture printed: $output" >&2; exit 1; }
djpeg -pnm -outfile "$work/shot.ppm" "$work/shot.jpg" || { echo "the picture does not decode" >&2; exit 1; }
size=$(sed -n 2p "$work/shot.ppm")
[[ $size == "640 480" ]] || { echo "the picture is $size, not 640 480" >&2; exit 1; }

manual=/usr/share/man/man1/trevask.1.gz
zcat "$manual" | groff -ww -man -z
zcat "$manual" > "$work/trevask.1"
mandoc -T lint -W warning "$work/trevask.1"
[[ -f /usr/share/doc/trevask/README.md && -f /usr/share/doc/trevask/copyright ]]
# The licence names the protocol descriptions compiled in, with their notices.
for protocol in wlr-screencopy-unstable-v1 ext-image-copy-capture-v1 xdg-output-unstable-v1 \
  kde-output-order-v1; do
  grep -q "^$protocol" /usr/share/doc/trevask/copyright ||
    { echo "the copyright file does not name $protocol" >&2; exit 1; }
done
# KWin answers the installed program through the entry that names it.
entry=/usr/share/applications/trevask.desktop
grep -qx 'Exec=/usr/bin/trevask' "$entry" &&
  grep -qx 'X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2' "$entry" ||
  { echo "$entry does not let KWin answer /usr/bin/trevask" >&2; exit 1; }

zip=$(ls build-windows/trevask/Trevask-*-windows-x64.zip | head -n 1)
listing=$(unzip -l "$zip")
for file in Trevask.exe Trevaskw.exe README.md LICENSE; do
  grep -q "/$file\$" <<<"$listing" || { echo "$zip has no $file" >&2; exit 1; }
done
bash scripts/check-manifests.sh
echo "package checks passed: $deb, $zip"
