#!/usr/bin/env bash
# Builds both programs (as scripts/build.sh and scripts/build-windows.sh do)
# and packs them: build/trevask_<version>_amd64.deb and
# build-windows/trevask/Trevask-<version>-windows-x64.zip, with the winget
# and Scoop manifests for that zip beside it (scripts/windows-manifests.sh,
# which says how to give them the release's address). Only what is packed is
# built: the tests in build/ stay as they were configured.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f build/CMakeCache.txt ]]; then
  # What decides the program itself is set as build.sh sets it.
  cmake -S . -B build -U TREVASK_SANITIZE -U TREVASK_STATIC_LIBRARIES \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVASK_WARNINGS_AS_ERRORS=ON >/dev/null
else
  bash scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVASK_WARNINGS_AS_ERRORS=ON \
    -DTREVASK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build --parallel "$(nproc)" --target trevask manual copyright_file changelog >/dev/null
bash scripts/build-windows.sh >/dev/null
(cd build && cpack)
(cd build-windows/trevask && cpack)
ls -1 build/trevask_*.deb build-windows/trevask/Trevask-*-windows-x64.zip
bash scripts/windows-manifests.sh
