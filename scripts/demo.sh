#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Trevask and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

echo "$ trevask"
./build/trevask
