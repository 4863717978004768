#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Trevask for Linux and
# for Windows, and runs every test: the unit tests, the Linux program under
# Xvfb, on headless Wayland compositors (sway, weston, KDE's KWin) and on a
# headless GNOME Shell through the desktop portal, Trevask.exe under Wine;
# the sanitizers, the fuzzers and static analysis; then builds the packages
# and tries the installed one. Prints what each stage cost at the end.
#
# Every test runs in the build with AddressSanitizer and
# UndefinedBehaviorSanitizer. The plain build, the program as it is shipped,
# runs the tests that need no desktop (the unit tests, X11 under Xvfb,
# Trevask.exe under Wine, and those the sanitizers cannot run: memcheck,
# faketime, an address-space limit), and takes one picture on each kind of
# desktop, compared byte for byte with the reference encoder's, through the
# sanitizer build's tests of those desktops.
#
# The work that only the end waits for (the static checks, the fuzzers, the
# other builds while the tests run) goes on beside the rest at the lowest
# priority, so that it takes only the time the tests leave idle.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
trap 'finish_stages $?' EXIT

# What needs no package of the install below can go on while it runs, where
# the machine has its tools already.
static_checks() {
  background_stage "format, layers, cppcheck" bash scripts/check.sh format layers cppcheck
  background_stage "fuzzers" bash scripts/check.sh fuzz
}
early_checks=false
if [[ -z $(bash scripts/install-deps.sh --missing checks) ]] && command -v cmake make >/dev/null; then
  early_checks=true
  TREVASK_PACKAGES_INSTALLED=1 static_checks
fi
stage "packages" bash scripts/install-deps.sh tests windows checks wayland gnome kde
# Installed: the scripts below need not look again.
export TREVASK_PACKAGES_INSTALLED=1
# Ninja builds the trees in about a tenth less processor time than make (its
# own dependency scanning against CMake's per-target steps). A folder made
# before keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
$early_checks || static_checks

# The plain build's program on each kind of desktop, through the sanitizer
# build's tests that compare its picture with the reference encoder's.
desktop_pictures_of_the_plain_program() {
  local tests=(WaylandCaptureTest.OneOutputAtEveryQuality
               ImageCopyTest.EveryQualityThroughTheStandardProtocol
               KwinCaptureTest.OneScreenAtEveryQualityAndNothingElseWritten
               GnomePortalCaptureTest.OneMonitorEveryWayItIsReached)
  local pattern log
  pattern="^($(IFS='|'; echo "${tests[*]//./\\.}"))\$"
  log=$(mktemp)
  TREVASK_TEST_PROGRAM=$PWD/build/trevask ctest --test-dir build-asan --output-on-failure \
    --parallel "$(nproc)" -R "$pattern" | tee "$log"
  # A test renamed would otherwise drop out unseen.
  grep -q " tests failed out of ${#tests[@]}\$" "$log" ||
    { echo "not all of ${tests[*]} ran" >&2; rm -f "$log"; return 1; }
  rm -f "$log"
}

# A sway that offers the standard image copy protocol, where one is at hand
# (Debian 12's own offers only wlroots' screen copy); without it, those
# tests say they are skipped.
if [[ -x ../shared/compositors/sway-1.11/bin/sway ]]; then
  TREVASK_TEST_SWAY=$(cd ../shared/compositors/sway-1.11 && pwd)
  export TREVASK_TEST_SWAY
fi
# Compositors that copy a single window (sway 1.12 and labwc, with grim 1.5
# to read one back), where they are at hand; without them, those tests say
# they are skipped.
if [[ -x ../shared/compositors/wlroots-0.20/bin/labwc ]]; then
  TREVASK_TEST_WLROOTS=$(cd ../shared/compositors/wlroots-0.20 && pwd)
  export TREVASK_TEST_WLROOTS
fi

stage "build: sanitizers" bash scripts/check.sh asan-build
# The sanitizer build's tests are the longest stage, and wait much of the
# time on servers; the other builds and clang-tidy use what they leave.
background_stage -n 10 "build: Windows" bash scripts/build-windows.sh
background_stage -n 10 "build: plain" \
  bash scripts/build.sh -DTREVASK_WINE_TESTS=ON -DTREVASK_DESKTOP_TESTS=OFF
background_stage "clang-tidy: Linux" bash scripts/check.sh tidy-linux
stage "tests: sanitizers" bash scripts/check.sh asan-tests

wait_stage "build: Windows"
# It reads the Windows build's compile database; the plain tests leave a
# processor idle much of the time.
TREVASK_WINDOWS_BUILT=1 background_stage "clang-tidy: Windows" bash scripts/check.sh tidy-windows
wait_stage "build: plain"
stage "tests: plain" ctest --test-dir build --output-on-failure --parallel "$(nproc)"
stage "tests: the plain program on each desktop" desktop_pictures_of_the_plain_program
stage "package" bash scripts/package.sh
stage "package checks" bash scripts/test-package.sh

wait_stage "format, layers, cppcheck"
wait_stage "fuzzers"
wait_stage "clang-tidy: Linux"
wait_stage "clang-tidy: Windows"
