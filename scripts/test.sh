#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Trevask and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
