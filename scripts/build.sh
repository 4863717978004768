#!/usr/bin/env bash
# Configures and builds Trevask for this machine into build/ (warnings are
# errors). Extra arguments go to the CMake configure step. Trevask's own
# options are reset to their defaults first, so an option holds only for the
# call that passes it and never lingers in the cache for a later one.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -U 'TREVASK_*' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTREVASK_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
