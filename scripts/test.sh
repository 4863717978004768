#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Trevask for Linux and
# for Windows, and runs every test: unit tests, the Linux program under Xvfb,
# and Trevask.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows
bash scripts/build-windows.sh
bash scripts/build.sh -DTREVASK_WINE_TESTS=ON
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
