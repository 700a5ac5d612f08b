#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and installs Quarn, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${QUARN_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=OFF
cmake --build "$build"
cmake --install "$build"
echo "Quarn is installed below /opt/Quarn and /var/opt/Quarn."

# The main job: compile a real C and C++ code base (Quarn's own sources) through
# the compiler hook, as MSBuild would, and show the hook's build summaries.
bash scripts/demo-build.sh "$build"
