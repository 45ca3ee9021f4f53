#!/usr/bin/env bash
# Sets up everything and builds the staged tree: build/stage/bin/ostrel-code and build/stage/lib/ostrel-code/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)"
