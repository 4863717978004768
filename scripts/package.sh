#!/usr/bin/env bash
# Builds both programs (as scripts/build.sh and scripts/build-windows.sh do)
# and packs them: build/trevask_<version>_amd64.deb and
# build-windows/trevask/Trevask-<version>-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
bash scripts/build-windows.sh >/dev/null
(cd build && cpack)
(cd build-windows/trevask && cpack)
ls -1 build/trevask_*.deb build-windows/trevask/Trevask-*-windows-x64.zip
