#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Trevask for Linux and
# for Windows, and runs every test: unit tests, the Linux program under Xvfb,
# on headless Wayland compositors (sway, weston, KDE's KWin) and on a
# headless GNOME Shell through the desktop portal, Trevask.exe under Wine;
# then the same tests under sanitizers, the fuzzers and static analysis; then
# builds the packages and tries the installed one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tests windows checks wayland gnome kde
# A sway that offers the standard image copy protocol, where one is at hand
# (Debian 12's own offers only wlroots' screen copy); without it, those
# tests say they are skipped.
if [[ -x ../shared/compositors/sway-1.11/bin/sway ]]; then
  TREVASK_TEST_SWAY=$(cd ../shared/compositors/sway-1.11 && pwd)
  export TREVASK_TEST_SWAY
fi
bash scripts/build-windows.sh
bash scripts/build.sh -DTREVASK_WINE_TESTS=ON
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
bash scripts/check.sh
bash scripts/package.sh
bash scripts/test-package.sh
