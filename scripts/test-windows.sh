#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), cross-builds Trevask.exe and
# runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows
bash scripts/build-windows.sh
bash scripts/build.sh -DTREVASK_WINE_TESTS=ON
ctest --test-dir build --output-on-failure -R '^WineTest\.'
