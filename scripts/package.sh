#!/usr/bin/env bash
# Builds the packages, after scripts/build.sh and scripts/build-windows.sh:
# build/trevask_<version>_amd64.deb and build-windows/trevask/Trevask-<version>-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd build && cpack >/dev/null 2>&1)
(cd build-windows/trevask && cpack >/dev/null 2>&1)
ls -1 build/trevask_*.deb build-windows/trevask/Trevask-*-windows-x64.zip
