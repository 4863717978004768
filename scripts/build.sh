#!/usr/bin/env bash
# Configures and builds Trevask for this machine into build/ (warnings are
# errors). Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVASK_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
